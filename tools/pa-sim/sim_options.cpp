/*
 * Turns the program's arguments into a SimOptions, or into one error line. ParseSimOptions pulls
 * one flag per loop turn from ArgumentReader, checks its value and stores it in a local
 * SimOptions. Rules that involve two flags wait until the loop is over, because flags may come in
 * any order, and only then is the result copied to the caller. The public parsers share one
 * convention: on false, `error` is set and the other outputs keep their old values.
 */
#include "tools/pa-sim/sim_options.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>

#include "tools/pa-sim/numbers.h"

namespace {

// The limits are repeated as literal digits in the error texts of ParseSimOptions (365 * 24 * 3600
// is the 31536000 named there), so change both together. The limits on values stored as int also
// keep those later casts from losing anything.
constexpr long long kMaxTokenLifetime = 365LL * 24 * 3600;
constexpr double kMaxStartDown = 24.0 * 3600;
constexpr long long kMaxKeepAliveRequests = 1000000;
constexpr long long kMaxKeepAliveIdle = 3600;
constexpr long long kMaxWorkerThreads = 4096;
constexpr long long kMaxListenBacklog = 65535;

// Splits "--name=value"; a flag given as "--name" takes the next argument as its value.
class ArgumentReader {
  public:
    // Keeps a reference, not a copy: the vector must outlive the reader, so don't pass a
    // temporary.
    explicit ArgumentReader(const std::vector<std::string>& args) : args_(args) {}

    // Steps to the next argument and overwrites the state of the previous one. `index_` then
    // already points past the flag, which is where Value() looks for a separate value.
    bool Next() {
        if (index_ >= args_.size()) return false;
        const std::string& arg = args_[index_++];
        const std::size_t equals = arg.find('=');
        // Only arguments that start with "--" are split, and at their first '='.
        // "--fault=all=delay=2" gives the flag "--fault" and the value "all=delay=2", while "-h=1"
        // stays whole and ends up as an unknown argument.
        inlineValue_ = arg.rfind("--", 0) == 0 && equals != std::string::npos;
        flag_ = inlineValue_ ? arg.substr(0, equals) : arg;
        value_ = inlineValue_ ? arg.substr(equals + 1) : std::string();
        return true;
    }

    const std::string& Flag() const { return flag_; }
    bool HasInlineValue() const { return inlineValue_; }

    // Call this at most once per flag: without an inline value, each call consumes another
    // argument. An inline value may be empty, as in "--directory=", so callers that need text
    // check for that themselves.
    bool Value(std::string& out, std::string& error) {
        if (inlineValue_) {
            out = value_;
            return true;
        }
        if (index_ >= args_.size()) {
            error = flag_ + " needs a value";
            return false;
        }
        // The next argument is taken as it stands, even when it begins with a dash. That lets
        // "--user-num -5" work, and it also means "--auth-name --help" sets the name to "--help".
        out = args_[index_++];
        return true;
    }

  private:
    const std::vector<std::string>& args_;
    std::size_t index_ = 0;
    std::string flag_;
    std::string value_;
    bool inlineValue_ = false;
};

// Matches the exact lower-case words; on false `out` is left alone.
bool ParseTimestamps(const std::string& text, TimestampStyle& out) {
    if (text == "clock") {
        out = TimestampStyle::Clock;
    } else if (text == "elapsed") {
        out = TimestampStyle::Elapsed;
    } else if (text == "none") {
        out = TimestampStyle::None;
    } else {
        return false;
    }
    return true;
}

}  // namespace

// Takes address literals only and resolves nothing, so "localhost" gives false.
bool IsLoopbackAddress(const std::string& host) {
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 &&
           std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
}

bool ParseListenAddress(const std::string& text, std::string& host, int& port, std::string& error) {
    const std::string form =
        "--listen wants HOST:PORT with an IP address, such as "
        "127.0.0.1:8086 or [::1]:8086, not \"" +
        text + "\"";
    std::string address;
    std::string portText;
    if (!text.empty() && text[0] == '[') {
        // For "[::1]:8086" `close` is 4: the address is the 3 characters from index 1, "::1", and
        // the port starts at index 6. The brackets are dropped, so `host` receives the bare
        // address.
        const std::size_t close = text.find("]:");
        if (close == std::string::npos) {
            error = form;
            return false;
        }
        address = text.substr(1, close - 1);
        portText = text.substr(close + 2);
        in6_addr v6{};
        if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) {
            error = form;
            return false;
        }
    } else {
        // An IPv6 address without brackets fails here: "::1:8086" splits at the last colon into
        // "::1" and "8086", and "::1" is not an IPv4 address.
        const std::size_t colon = text.rfind(':');
        if (colon == std::string::npos) {
            error = form;
            return false;
        }
        address = text.substr(0, colon);
        portText = text.substr(colon + 1);
        in_addr v4{};
        if (inet_pton(AF_INET, address.c_str(), &v4) != 1) {
            error = form;
            return false;
        }
    }
    long long number = 0;
    // The range test alone would let a sign through, as in "+80" or "-0", so the first character
    // is checked too. Port 0 is valid and asks for any free port.
    if (!ParseWholeInteger(portText, number) || number < 0 || number > 65535 ||
        portText[0] == '+' || portText[0] == '-') {
        error = form;
        return false;
    }
    host = address;
    port = static_cast<int>(number);
    return true;
}

bool ParseFaultAssignment(const std::string& text, FaultAssignment& out, std::string& error) {
    // Only the first '=' separates path from fault, because the fault may hold more of them:
    // "all=delay=2" is the path "all" with the fault "delay=2".
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) {
        error =
            "--fault wants PATH=FAULT, such as zones=refuse or all=delay=2, not \"" + text + "\"";
        return false;
    }
    const std::string path = text.substr(0, equals);
    FaultAssignment assignment;
    // For "all" the endpoint stays empty, which means every path. An unknown name must therefore
    // be an error; left empty, a typing mistake would hit all paths.
    if (path != "all") {
        assignment.endpoint = EndpointByName(path);
        if (!assignment.endpoint) {
            error = "--fault: unknown path \"" + path +
                    "\" (all, regappid, gettoken, call_stations, subsystems, zones, "
                    "start_mic, stop_mic)";
            return false;
        }
    }
    std::string why;
    if (!ParseFault(text.substr(equals + 1), assignment.fault, why)) {
        error = "--fault " + text + ": " + why;
        return false;
    }
    out = assignment;
    return true;
}

bool ParseSimOptions(const std::vector<std::string>& args, SimOptions& out, std::string& error) {
    // Collects into a local so that a bad argument late in the list leaves `out` untouched. A
    // repeated flag overwrites its earlier value, except --fault, which adds to a list. --help
    // does not end the parsing, so a later bad argument still fails.
    SimOptions options;
    ArgumentReader reader(args);
    while (reader.Next()) {
        const std::string flag = reader.Flag();
        std::string value;
        const auto takesValue = [&] { return reader.Value(value, error); };
        const auto noValue = [&] {
            // Even "--help=" is refused: the '=' alone counts as an inline value, though the value
            // is empty.
            if (!reader.HasInlineValue()) return true;
            error = flag + " takes no value";
            return false;
        };
        // A whole number from 1 to `most`, which the error text names as `wants`.
        const auto takesCount = [&](long long most, const char* wants, long long& count) {
            if (!takesValue()) return false;
            // `count` may have been written even when the range test fails, so callers pass a
            // local and copy it into the options only on true.
            if (ParseWholeInteger(value, count) && count >= 1 && count <= most) return true;
            error = flag + " wants " + wants + ", not \"" + value + "\"";
            return false;
        };
        if (flag == "--help" || flag == "-h") {
            if (!noValue()) return false;
            options.help = true;
        } else if (flag == "--version") {
            if (!noValue()) return false;
            options.version = true;
        } else if (flag == "--allow-remote") {
            if (!noValue()) return false;
            options.allowRemote = true;
        } else if (flag == "--no-stdin") {
            if (!noValue()) return false;
            options.readStdin = false;
        } else if (flag == "--listen") {
            if (!takesValue() || !ParseListenAddress(value, options.host, options.port, error)) {
                return false;
            }
        } else if (flag == "--directory") {
            if (!takesValue()) return false;
            // An empty path in the options means the shipped example, so "--directory=" would
            // otherwise quietly select that instead of reporting the mistake.
            if (value.empty()) {
                error = "--directory needs a file name";
                return false;
            }
            options.directoryPath = value;
        } else if (flag == "--auth-name") {
            if (!takesValue()) return false;
            options.authName = value;
        } else if (flag == "--user-num") {
            long long number = 0;
            if (!takesValue()) return false;
            // Checked while still a long long, before the cast to int. Zero and negative numbers
            // are allowed here, unlike in the flags that use takesCount.
            if (!ParseWholeInteger(value, number) || number < INT32_MIN || number > INT32_MAX) {
                error = "--user-num wants a whole number, not \"" + value + "\"";
                return false;
            }
            options.userNum = static_cast<int>(number);
        } else if (flag == "--token-lifetime") {
            long long seconds = 0;
            if (!takesCount(kMaxTokenLifetime, "whole seconds from 1 to 31536000", seconds)) {
                return false;
            }
            options.tokenLifetimeSeconds = seconds;
        } else if (flag == "--fault") {
            FaultAssignment assignment;
            if (!takesValue() || !ParseFaultAssignment(value, assignment, error)) return false;
            // Entries keep the order of the command line, and repeats for the same path are all
            // kept.
            options.faults.push_back(assignment);
        } else if (flag == "--start-down") {
            double seconds = 0;
            if (!takesValue()) return false;
            if (!ParseSeconds(value, seconds) || seconds <= 0 || seconds > kMaxStartDown) {
                error = "--start-down wants seconds above 0 (at most 86400), not \"" + value + "\"";
                return false;
            }
            options.startDownSeconds = seconds;
        } else if (flag == "--timestamps") {
            if (!takesValue()) return false;
            if (!ParseTimestamps(value, options.timestamps)) {
                error = "--timestamps wants clock, elapsed or none, not \"" + value + "\"";
                return false;
            }
        } else if (flag == "--keep-alive") {
            long long requests = 0;
            if (!takesCount(kMaxKeepAliveRequests, "requests per connection from 1 to 1000000",
                            requests)) {
                return false;
            }
            options.keepAliveRequests = static_cast<int>(requests);
        } else if (flag == "--keep-alive-idle") {
            long long seconds = 0;
            if (!takesCount(kMaxKeepAliveIdle, "whole seconds from 1 to 3600", seconds)) {
                return false;
            }
            options.keepAliveIdleSeconds = static_cast<int>(seconds);
        } else if (flag == "--threads") {
            long long threads = 0;
            if (!takesCount(kMaxWorkerThreads, "a number from 1 to 4096", threads)) return false;
            options.workerThreads = static_cast<int>(threads);
        } else if (flag == "--backlog") {
            long long backlog = 0;
            if (!takesCount(kMaxListenBacklog, "a number from 1 to 65535", backlog)) return false;
            options.listenBacklog = static_cast<int>(backlog);
        } else if (flag == "--record-grants") {
            if (!takesValue()) return false;
            // An empty name would mean that grants are not recorded, the same as leaving the flag
            // out.
            if (value.empty()) {
                error = "--record-grants needs a file name";
                return false;
            }
            options.grantsFile = value;
        } else if (flag == "--tls-cert" || flag == "--tls-key" || flag == "--tls-client-ca") {
            if (!takesValue()) return false;
            if (value.empty()) {
                error = flag + " needs a file name";
                return false;
            }
            // Picks the field to fill by reference. The last branch stands for --tls-client-ca
            // only because the enclosing condition admits just three flags; a fourth needs a
            // branch of its own.
            std::string& file = flag == "--tls-cert"  ? options.tls.certificateFile
                                : flag == "--tls-key" ? options.tls.keyFile
                                                      : options.tls.clientCaFile;
            file = value;
        } else {
            // Positional arguments land here too, since none are accepted. For "--foo=1" the
            // message names only "--foo".
            error = "unknown argument \"" + flag + "\" (see --help)";
            return false;
        }
    }
    // True when exactly one of the two is set. This looks at the names only; the files are not
    // opened here.
    if (options.tls.certificateFile.empty() != options.tls.keyFile.empty()) {
        error = "--tls-cert and --tls-key go together";
        return false;
    }
    // Testing the certificate is enough: the check above has made sure that the key is present or
    // absent along with it.
    if (!options.tls.clientCaFile.empty() && options.tls.certificateFile.empty()) {
        error = "--tls-client-ca needs --tls-cert and --tls-key";
        return false;
    }
    if (!options.allowRemote && !IsLoopbackAddress(options.host)) {
        error = "refusing to listen on " + options.host +
                ", which is not a loopback address; add --allow-remote to do so";
        return false;
    }
    out = options;
    return true;
}

// The defaults and limits in this text are typed by hand, not taken from SimOptions or the
// constants above, so a changed default must be changed here as well.
std::string SimUsage() {
    // The text begins right after the opening parenthesis, so no blank line is printed first. A
    // closing parenthesis directly followed by a double quote would end the literal early.
    return R"(Usage: pa-sim [options]
A stand-in PA server for commissioning and tests: the seven paths of the PA server's
HTTP/JSON interface, with logins, tokens, a directory and microphones, and faults on demand.

Options:
  --listen HOST:PORT     address to listen on (default 127.0.0.1:8086; port 0: any free port)
  --allow-remote         allow an address that is not a loopback address
  --directory FILE       call stations, subsystems and zones (default: the shipped example)
  --auth-name NAME       the "authName" that registration accepts (default vkad)
  --user-num N           the "userNum" that registration accepts (default 5806)
  --token-lifetime S     seconds that a token stays valid (default 3600)
  --fault PATH=FAULT     inject a fault from the start (repeatable); PATH is all, regappid,
                         gettoken, call_stations, subsystems, zones, start_mic or stop_mic
  --start-down S         refuse connections for S seconds after start, then listen
  --timestamps STYLE     clock (default), elapsed or none, at the start of every line
  --record-grants FILE   append every granted application id and token to FILE (for tests)
  --keep-alive N         let a connection carry up to N requests (default 1: every
                         connection is closed after its reply)
  --keep-alive-idle S    close a kept connection after S seconds without a request (default 5)
  --threads N            serve up to N connections at once (default 32); a kept
                         connection holds its thread until it closes
  --backlog N            let the system hold up to N connections not yet accepted
                         (default 4096, at most net.core.somaxconn)
  --no-stdin             do not read control commands from standard input
  --tls-cert FILE        serve HTTPS with this PEM certificate (chain), with --tls-key
  --tls-key FILE         the PEM private key of --tls-cert (not encrypted)
  --tls-client-ca FILE   ask for a client certificate and accept only those this PEM
                         authority signed
  --version              the version and the library versions it was built with
  --help                 this text

FAULT: MODE[,times=N] with MODE one of ok, refuse[=CODE], empty, garbage, status500,
silent, close, delay=SECONDS, huge, deep, gzip; with times=N only the next N requests of
the path get it.

Control at run time, as POST requests to the same address (GET for state and help), or as
lines on standard input:
  /sim/fault/PATH/FAULT     fault PATH FAULT      set a fault
  /sim/down[/S]             down [S]              stop listening (for S seconds)
                            up                    listen again
  /sim/revoke               revoke                every granted token stops counting
  /sim/reset                reset                 no faults, no logins, no talking, and
                                                  the connection counts start afresh
  /sim/state                state                 faults, logins, talks, connections as JSON
  /sim/quit                 quit                  end the simulator

Exit codes: 0 done, 1 unexpected failure, 2 bad argument, 3 bad directory file,
4 cannot listen (such as a port in use), 5 TLS certificate, key or authority unusable.
)";
}
