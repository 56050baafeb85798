/*
 * Carries out control commands given as words. Run checks the words, acts on the fault table,
 * logins, microphones or listener callbacks, and reports a ControlOutcome; RunHttp wraps it with a
 * method check and turns the outcome into a status and JSON reply. State gathers the figures that
 * the "state" command returns.
 */
#include "tools/pa-sim/sim_control.h"

#include <sstream>
#include <utility>

#include "tools/pa-sim/envelope.h"
#include "tools/pa-sim/numbers.h"

namespace {

constexpr const char kCommands[] =
    "commands: fault PATH FAULT, down [SECONDS], up, revoke, reset, state, quit, help";

ControlOutcome Failed(const std::string& message) {
    return ControlOutcome{false, message, {}};
}

}  // namespace

std::vector<std::string> SplitWords(const std::string& line) {
    std::istringstream stream(line);
    std::vector<std::string> words;
    std::string word;
    while (stream >> word) words.push_back(word);
    return words;
}

// The three stores are kept by reference and must outlive this object.
SimControl::SimControl(FaultTable& faults, LoginRegistry& logins, MicDesk& desk,
                       ListenerControl listener)
    : faults_(faults), logins_(logins), desk_(desk), listener_(std::move(listener)) {}

ControlOutcome SimControl::SetFault(const std::vector<std::string>& words) {
    if (words.size() != 3) return Failed("fault wants a path and a fault: fault zones refuse");
    // Left empty for "all", which FaultTable::Set takes as every endpoint.
    std::optional<Endpoint> endpoint;
    if (words[1] != "all") {
        endpoint = EndpointByName(words[1]);
        if (!endpoint) return Failed("unknown path \"" + words[1] + "\"");
    }
    Fault fault;
    std::string error;
    // Parsed before the table is touched, so a bad fault leaves the current one in force.
    if (!ParseFault(words[2], fault, error)) return Failed(error);
    faults_.Set(endpoint, fault);
    return ControlOutcome{true,
                          (endpoint ? InfoOf(*endpoint).name : "every path") +
                              std::string(" now answers ") + DescribeFault(fault),
                          {}};
}

// Words are checked before anything is changed, so a refused command has no effect.
ControlOutcome SimControl::Run(const std::vector<std::string>& words) {
    if (words.empty() || words[0] == "help") return ControlOutcome{true, kCommands, {}};
    const std::string& command = words[0];
    if (command == "fault") return SetFault(words);
    if (command == "down") {
        if (words.size() > 2) return Failed("down takes at most one value: down 5");
        // Stays empty for a plain "down", which sets no time for coming back; "down 0" is refused
        // rather than read as that.
        std::optional<double> seconds;
        if (words.size() == 2) {
            double value = 0;
            if (!ParseSeconds(words[1], value) || value <= 0) {
                return Failed("down wants seconds above 0, not \"" + words[1] + "\"");
            }
            seconds = value;
        }
        return ControlOutcome{true, listener_.down(seconds), {}};
    }
    // From here on no command takes a value. The check comes before the name is known to be valid,
    // so "foo bar" is answered with "foo takes no value" and only "foo" alone with "unknown
    // command".
    if (words.size() > 1) return Failed(command + " takes no value");
    if (command == "up") return ControlOutcome{true, listener_.up(), {}};
    if (command == "quit") return ControlOutcome{true, listener_.quit(), {}};
    if (command == "revoke") {
        logins_.RevokeTokens();
        return ControlOutcome{true, "every token granted so far is refused from now on", {}};
    }
    if (command == "reset") {
        // No endpoint and a default Fault clear every path in one call.
        faults_.Set(std::nullopt, Fault{});
        logins_.Reset();
        desk_.Reset();
        if (connections_ != nullptr) connections_->Restart();
        return ControlOutcome{true, "no faults, no logins, no talking", {}};
    }
    if (command == "state") return ControlOutcome{true, "state", State()};
    return Failed("unknown command \"" + command + "\"; " + kCommands);
}

ControlReply SimControl::RunHttp(const std::string& method, const std::vector<std::string>& words) {
    // No words at all count as "help". An unknown command does not read, so by GET it gets 405 and
    // only by POST the 400 from Run.
    const bool reads = words.empty() || words[0] == "state" || words[0] == "help";
    const char* wanted = reads ? "GET" : "POST";
    // HEAD is let through where GET is wanted, but not for commands that change something.
    if (method != wanted && !(reads && method == "HEAD")) {
        const std::string message = std::string("use ") + wanted;
        return ControlReply{405, WriteCompact(Refused(kCodeMethodNotAllowed, message)), message};
    }
    const ControlOutcome outcome = Run(words);
    Json::Value reply = outcome.ok ? Accepted() : Refused(kCodeBadRequest, outcome.message);
    if (outcome.ok) reply["message"] = outcome.message;
    // Only "state" fills this; for other commands it is null and the reply keeps the "result" that
    // Accepted or Refused gave it.
    if (!outcome.state.isNull()) reply["result"] = outcome.state;
    return ControlReply{outcome.ok ? 200 : 400, WriteCompact(reply), outcome.message};
}

// The parts are read one after another with no lock around them all, so under load they may stem
// from slightly different moments.
Json::Value SimControl::State() const {
    Json::Value state(Json::objectValue);
    Json::Value faults(Json::objectValue);
    const auto snapshot = faults_.Snapshot();
    for (const EndpointInfo& info : AllEndpoints()) {
        // Indexed by the endpoint's numeric value, so the snapshot needs an entry for each
        // endpoint in AllEndpoints.
        faults[info.name] = DescribeFault(snapshot[static_cast<std::size_t>(info.endpoint)]);
    }
    state["faults"] = faults;
    state["application_ids"] = static_cast<Json::UInt64>(logins_.AppIdCount());
    state["live_tokens"] = static_cast<Json::UInt64>(logins_.LiveTokenCount(SimClock::now()));
    state["talking"] = desk_.Talking();
    if (connections_ != nullptr) state["connections"] = connections_->State();
    return state;
}
