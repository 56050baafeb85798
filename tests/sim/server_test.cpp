// The simulator's server in this process, on a free loopback port: the exchanges and every
// fault as a client sees them on the wire, the control paths, going down and up.

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "raw_client.h"
#include "tools/pa-sim/api.h"
#include "tools/pa-sim/sim_control.h"
#include "tools/pa-sim/sim_controller.h"
#include "tools/pa-sim/sim_server.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The ids, names and order in this JSON file are spelled out in the expected replies below, for
// example subsystems 101 to 104, so editing the example directory means editing those strings too.
const std::string kExample = std::string(PA_SOURCE_DIR) + "/cfg/pa-sim-directory.json";
// Header blocks are built by joining text, so a block has to end with its own CRLF; without it the
// next header would run into this one.
const std::string kJsonHeader = "Content-Type:application/json\r\n";

// Uses EXPECT because gtest's ASSERT macros return from the function without a value, which does
// not compile where a Directory must be returned. After a failed load the test goes on with
// whatever the directory holds then, and later mismatches may follow from that.
Directory ExampleDirectory() {
    Directory directory;
    std::string error;
    EXPECT_TRUE(LoadDirectory(kExample, directory, error)) << error;
    return directory;
}

// The whole simulator as main wires it, with its log in a temporary file.
class SimRig {
  public:
    // `keepAliveRequests` and `idleSeconds` as the options --keep-alive and --keep-alive-idle.
    explicit SimRig(int keepAliveRequests = 1, int idleSeconds = 5)
        : logins_(LoginSettings{"vkad", 5806, std::chrono::seconds(3600)}),
          desk_(ExampleDirectory()),
          api_(logins_, desk_),
          logFile_(std::tmpfile()),
          log_(TimestampStyle::None, logFile_),
          server_(api_, faults_, logins_, log_,
                  [this](const std::string& method, const std::vector<std::string>& words) {
                      // `control_` is declared after `server_`, so it does not exist yet when this
                      // lambda is made. That holds up only because nothing calls the lambda before
                      // the constructor body starts the server.
                      return control_.RunHttp(method, words);
                  }),
          controller_(server_, log_, "127.0.0.1", 0),
          control_(faults_, logins_, desk_,
                   ListenerControl{
                       [this](std::optional<double> s) { return controller_.RequestDown(s); },
                       [this] { return controller_.RequestUp(); },
                       [this] { return controller_.RequestQuit(); }}) {
        // Set before Begin so that no login can be granted unrecorded. The lock is needed because
        // grants are made while the server handles requests, and the test thread reads the list
        // through Grants().
        logins_.SetGrantObserver([this](const char*, const std::string& value) {
            std::lock_guard<std::mutex> lock(grantsMutex_);
            grants_.push_back(value);
        });
        // Has to come before Begin, so that the first connection accepted already follows the
        // limits this test asked for.
        server_.UseKeepAlive(keepAliveRequests, idleSeconds);
        std::string announcement;
        std::string error;
        bool inUse = false;
        // Called here and not on the runner thread: the listener is up and Port() is usable by the
        // time the constructor returns, so tests can send at once without polling.
        EXPECT_TRUE(controller_.Begin(0, announcement, error, inUse)) << error;
        runner_ = std::thread([this] { controller_.Run(); });
    }

    // The order matters. Run() returns only after the quit request, a std::thread that is still
    // joinable at destruction ends the process, and the log file may be closed only when the
    // runner can no longer write to it.
    ~SimRig() {
        controller_.RequestQuit();
        runner_.join();
        std::fclose(logFile_);
    }

    int Port() const { return controller_.Port(); }
    FaultTable& Faults() { return faults_; }
    ConnectionTally& Connections() { return server_.Connections(); }
    SimController& Controller() { return controller_; }

    // Opens a new connection for the one request. `limit` is how long the client waits for the
    // server to finish; when it runs out, the exchange comes back with `closed` false and whatever
    // had arrived by then.
    RawExchange Send(const std::string& method, const std::string& path,
                     const std::string& headers = "", const std::string& body = "",
                     milliseconds limit = milliseconds(3000)) {
        return SendRaw(Port(), HttpRequestText(method, path, headers, body), limit);
    }

    // Registers and fetches a token the way the plug-in does.
    std::string Login() {
        // The name and number must match the LoginSettings in the constructor. The reply's
        // `regappid` is then the `appid` of the token request, so one call makes two grants. A
        // refusal at either step shows up as an empty string here, not as a failure.
        const std::string appId =
            Member(ReplyBody(Send("POST", "/auth/regappid", kJsonHeader,
                                  "{\"authName\":\"vkad\",\"userNum\":5806}\n")
                                 .received),
                   "regappid");
        return Member(ReplyBody(Send("POST", "/auth/gettoken", kJsonHeader,
                                     "{\"appid\":\"" + appId + "\",\"timeKey\":1700000000}\n")
                                    .received),
                      "token");
    }

    std::string Log() const {
        // Opening the descriptor through /proc gives a separate file offset, so reading does not
        // move the position at which the log is being written, and it works although a tmpfile has
        // no name. Only text already flushed from the stream is seen.
        std::ifstream file("/proc/self/fd/" + std::to_string(fileno(logFile_)));
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // Waits until the log holds `part` at least `times` times.
    bool WaitForLog(const std::string& part, milliseconds limit, int times = 1) const {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            const std::string log = Log();
            // The whole log is counted afresh on each round, from its beginning: lines written
            // before the call count too. To wait for a second occurrence of a line, ask for
            // `times` = 2.
            int found = 0;
            for (std::size_t at = log.find(part); at != std::string::npos;
                 at = log.find(part, at + 1)) {
                ++found;
            }
            // Tested before the deadline, so the log is searched at least once however short the
            // limit is.
            if (found >= times) return true;
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(milliseconds(10));
        }
    }

    std::vector<std::string> Grants() {
        // Hands out a copy made under the lock, so the caller can walk through it while further
        // grants are being recorded.
        std::lock_guard<std::mutex> lock(grantsMutex_);
        return grants_;
    }

    // A boolean comes back as text, which is why callers compare `success` with "true". A member
    // that is absent reads as an empty string, since jsoncpp turns null into that.
    static std::string Member(const std::string& json, const char* key) {
        Json::Value value;
        EXPECT_TRUE(ParseRequestBody(json, value)) << json;
        return value[key].asString();
    }

  private:
    // Members are built in this order and destroyed in reverse, whatever the initializer list
    // says. Objects that others refer to come first: the logins and the desk before the API, the
    // file before the log, the log before the server, the server before the controller. Moving one
    // can hand a constructor something not yet built.
    LoginRegistry logins_;
    MicDesk desk_;
    FaultTable faults_;
    SimApi api_;
    std::FILE* logFile_;
    SimLog log_;
    SimServer server_;
    SimController controller_;
    SimControl control_;
    std::thread runner_;
    std::mutex grantsMutex_;
    std::vector<std::string> grants_;
};

std::string StatusLine(const std::string& reply) {
    // Without a CRLF, find() gives npos and the whole text is returned, so an empty reply yields
    // an empty status line and the comparison fails plainly.
    return reply.substr(0, reply.find("\r\n"));
}

std::string TokenHeaders(const std::string& token) {
    // An empty token still sends the header, only without a value. The 401 test uses this to tell
    // an empty header from an absent one.
    return kJsonHeader + "AccessTokenThird:" + token + "\r\n";
}

TEST(SimServer, ThePlugInsExchangesFromLoginToStopMic) {
    SimRig rig;
    const std::string token = rig.Login();
    // The same 64 reappears in the log check below, where the token is replaced by its length as
    // "<hidden 64>".
    ASSERT_EQ(token.size(), 64u);
    const RawExchange subsystems =
        rig.Send("GET", "/manual/api/pa/subsystems", TokenHeaders(token));
    EXPECT_EQ(StatusLine(subsystems.received), "HTTP/1.1 200 OK");
    EXPECT_EQ(ReplyBody(subsystems.received),
              R"({"code":200,"message":"ok","result":[{"id":101,"name":"Station PA"},)"
              R"({"id":102,"name":"Platform PA"},{"id":103,"name":"Tunnel PA"},)"
              R"({"id":104,"name":"Depot PA"}],"success":true})");
    EXPECT_TRUE(subsystems.closed) << "one request per connection";

    const std::string start =
        "{\"call_station_id\":301,\"subsystem_ids\":[101,102],\"zone_ids\":[1,4]}\n";
    EXPECT_EQ(
        ReplyBody(
            rig.Send("POST", "/manual/api/pa/start_mic", TokenHeaders(token), start).received),
        R"({"code":200,"message":"ok","result":[{"id":1,"reason":"ok","result":true},)"
        R"({"id":4,"reason":"ok","result":true}],"success":true})");
    // The same request again while station 301 still holds its zones. It must come before the stop
    // request, which frees zones 1 and 4.
    EXPECT_EQ(
        ReplyBody(
            rig.Send("POST", "/manual/api/pa/start_mic", TokenHeaders(token), start).received),
        R"({"code":409,"message":"call station 301 is already talking","success":false})");
    // The stop request is a DELETE whose JSON body must be read.
    EXPECT_EQ(ReplyBody(rig.Send("DELETE", "/manual/api/pa/stop_mic", TokenHeaders(token),
                                 "{\"call_station_id\":301}\n")
                            .received),
              R"({"code":200,"message":"ok","result":[{"id":1,"reason":"released","result":true},)"
              R"({"id":4,"reason":"released","result":true}],"success":true})");

    // The client can have its reply before the server has written the log line, so the snapshot
    // below is taken only once the line is there.
    ASSERT_TRUE(rig.WaitForLog("DELETE /manual/api/pa/stop_mic", milliseconds(1000)));
    const std::string log = rig.Log();
    // The body is 23 characters of JSON and a newline, hence Content-Length 24. The newline is
    // logged as a backslash and an n, which keeps one exchange on one line.
    EXPECT_NE(log.find("DELETE /manual/api/pa/stop_mic [AccessTokenThird: <hidden 64>] "
                       "[Content-Length: 24] [Content-Type: application/json] [Host: "
                       "127.0.0.1] body={\"call_station_id\":301}\\n -> 200 {"),
              std::string::npos)
        << log;
    // The single Login above accounts for both values. Replies are logged as well as requests, so
    // this also covers the replies that first handed the values out.
    const std::vector<std::string> grants = rig.Grants();
    ASSERT_EQ(grants.size(), 2u);
    for (const std::string& grant : grants) EXPECT_EQ(log.find(grant), std::string::npos);
}

TEST(SimServer, TokenPathsRefuseAMissingOrUnknownTokenWith401) {
    SimRig rig;
    for (const char* path : {"/manual/api/pa/call_stations", "/manual/api/pa/zones"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(
            ReplyBody(rig.Send("GET", path).received),
            R"({"code":401,"message":"AccessTokenThird is missing or empty","success":false})");
        EXPECT_EQ(ReplyBody(rig.Send("GET", path, TokenHeaders("nope")).received),
                  R"({"code":401,"message":"token is not valid","success":false})");
    }
    // The body is a valid stop request, so the refusal can only come from the empty token.
    EXPECT_EQ(ReplyBody(rig.Send("DELETE", "/manual/api/pa/stop_mic", TokenHeaders(""),
                                 "{\"call_station_id\":301}\n")
                            .received),
              R"({"code":401,"message":"AccessTokenThird is missing or empty","success":false})");
}

TEST(SimServer, WrongMethodsAndUnknownPathsAreAnsweredInTheEnvelope) {
    SimRig rig;
    // Here the HTTP status itself carries the error, unlike an injected refusal, which travels
    // inside an HTTP 200.
    const RawExchange wrong = rig.Send("GET", "/auth/regappid");
    EXPECT_EQ(StatusLine(wrong.received), "HTTP/1.1 405 Method Not Allowed");
    // The CRLF on both sides makes this match a complete header line and not part of another one.
    EXPECT_NE(wrong.received.find("\r\nAllow: POST\r\n"), std::string::npos);
    EXPECT_EQ(ReplyBody(wrong.received), R"({"code":405,"message":"use POST","success":false})");
    const RawExchange missing = rig.Send("GET", "/manual/api/pa/nothing");
    EXPECT_EQ(StatusLine(missing.received), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(ReplyBody(missing.received),
              R"({"code":404,"message":"no such path","success":false})");
}

struct AnsweredFault {
    // In the notation ParseFault reads, the same as in the /sim/fault control path.
    const char* fault;
    std::string reply;  // every byte of it
};

TEST(SimServer, AnsweringFaultsSendExactlyTheseBytes) {
    // The replies are compared byte for byte, so header order counts, and each length must be
    // changed along with its body: the garbage page is 50 characters and a newline, so 51. The
    // first body needs the raw-string delimiter x because its text contains a closing parenthesis
    // followed by a quote, which would end a plain raw string.
    const std::string head = "Connection: close\r\nContent-Length: ";
    const AnsweredFault cases[] = {
        {"refuse=401",
         "HTTP/1.1 200 OK\r\n" + head +
             "83\r\nContent-Type: application/json;charset=UTF-8\r\n\r\n"
             R"x({"code":401,"message":"refused by the simulator (fault injection)","success":false})x"},
        {"empty", "HTTP/1.1 200 OK\r\n" + head +
                      "0\r\nContent-Type: application/json;charset=UTF-8\r\n\r\n"},
        {"garbage", "HTTP/1.1 200 OK\r\n" + head +
                        "51\r\nContent-Type: text/html\r\n\r\n"
                        "<html><body><h1>502 Bad Gateway</h1></body></html>\n"},
        {"status500", "HTTP/1.1 500 Internal Server Error\r\n" + head +
                          "62\r\nContent-Type: application/json;charset=UTF-8\r\n\r\n"
                          R"({"code":500,"message":"internal server error","success":false})"},
    };
    SimRig rig;
    for (const AnsweredFault& expected : cases) {
        SCOPED_TRACE(expected.fault);
        Fault fault;
        std::string error;
        ASSERT_TRUE(ParseFault(expected.fault, fault, error));
        // Replaces the fault of the previous round on the same endpoint, so one rig serves all
        // cases. The request is a valid registration, which means that any odd reply is the
        // fault's doing.
        rig.Faults().Set(Endpoint::RegAppId, fault);
        const RawExchange exchange = rig.Send("POST", "/auth/regappid", kJsonHeader,
                                              "{\"authName\":\"vkad\",\"userNum\":5806}\n");
        EXPECT_EQ(exchange.received, expected.reply);
        EXPECT_TRUE(exchange.closed);
    }
}

TEST(SimServer, CloseEndsTheConnectionWithoutAByte) {
    SimRig rig;
    rig.Faults().Set(Endpoint::Zones, Fault{FaultKind::Close, 0, 0, 0});
    const auto start = Clock::now();
    // Sent without a token on a path that needs one: no 401 comes back, so the fault takes effect
    // ahead of the token check.
    const RawExchange exchange = rig.Send("GET", "/manual/api/pa/zones");
    EXPECT_TRUE(exchange.connected);
    EXPECT_TRUE(exchange.closed);
    EXPECT_EQ(exchange.received, "");
    // Well under the 3 s limit of Send, so a client that merely ran out of time cannot pass for a
    // closed connection.
    EXPECT_LT(Clock::now() - start, milliseconds(1000));
    EXPECT_TRUE(
        rig.WaitForLog("GET /manual/api/pa/zones [Content-Length: 0] [Host: 127.0.0.1] "
                       "no body -> closed without a reply [fault close]\n",
                       milliseconds(1000)))
        << rig.Log();
}

TEST(SimServer, SilentNeverAnswersAndGoingDownEndsTheWaitAtOnce) {
    SimRig rig;
    // With no endpoint named, the fault applies to both paths tried here. Its last field, the
    // number of requests it lasts for, is 0 and the second request is still met with silence, so 0
    // does not mean "used up".
    rig.Faults().Set(std::nullopt, Fault{FaultKind::Silent, 0, 0, 0});
    // The client gives up after 1.2 s; `closed` staying false shows that the server had not ended
    // the connection by then.
    const RawExchange first = rig.Send("GET", "/manual/api/pa/zones", "", "", milliseconds(1200));
    EXPECT_TRUE(first.connected);
    EXPECT_FALSE(first.closed);
    EXPECT_EQ(first.received, "");

    RawExchange second;
    // Send blocks until the connection ends, so it needs a thread of its own while this one takes
    // the server down.
    std::thread client([&] {
        second = rig.Send("POST", "/auth/regappid", kJsonHeader, "{}", milliseconds(5000));
    });
    // Makes sure the request has reached the server. Going down earlier could refuse the
    // connection, and the test would no longer show a waiting request being ended.
    ASSERT_TRUE(rig.WaitForLog("POST /auth/regappid", milliseconds(2000)));
    const auto down = Clock::now();
    rig.Controller().RequestDown(std::nullopt);
    // `second` is written by the client thread without a lock, so it may be read only after the
    // join.
    client.join();
    EXPECT_TRUE(second.closed);
    EXPECT_EQ(second.received, "");
    EXPECT_LT(Clock::now() - down, milliseconds(2000)) << "long before the client's 5 s";
}

TEST(SimServer, DelayAnswersAfterThePause) {
    SimRig rig;
    // The last two fields are the pause in seconds and the number of requests it applies to: 0.4
    // s, once. That gives the lower bound of 400 ms below.
    rig.Faults().Set(Endpoint::RegAppId, Fault{FaultKind::Delay, 0, 0.4, 1});
    const auto start = Clock::now();
    RawExchange exchange = rig.Send("POST", "/auth/regappid", kJsonHeader,
                                    "{\"authName\":\"vkad\",\"userNum\":5806}\n");
    EXPECT_GE(Clock::now() - start, milliseconds(400));
    EXPECT_EQ(SimRig::Member(ReplyBody(exchange.received), "success"), "true");
    exchange = rig.Send("POST", "/auth/regappid", kJsonHeader, "{}");
    EXPECT_EQ(ReplyBody(exchange.received),
              R"({"code":400,"message":"authName is missing","success":false})");
    // The newline directly after the reply is part of the search: a request hit by a fault has a
    // "[fault ...]" note there, as the close test shows.
    ASSERT_TRUE(
        rig.WaitForLog("body={} -> 200 {\"code\":400,\"message\":\"authName is missing\","
                       "\"success\":false}\n",
                       milliseconds(1000)))
        << "times=1 delays only one request: " << rig.Log();
}

TEST(SimServer, ControlPathsSetFaultsAndReportState) {
    SimRig rig;
    RawExchange exchange = rig.Send("POST", "/sim/fault/zones/garbage,times=2");
    EXPECT_EQ(ReplyBody(exchange.received),
              R"({"code":200,"message":"zones now answers garbage,times=2","success":true})");
    // The state still says times=2: neither setting a fault nor asking for the state uses up one
    // of its requests.
    exchange = rig.Send("GET", "/sim/state");
    EXPECT_EQ(ReplyBody(exchange.received),
              R"({"code":200,"message":"state","result":{"application_ids":0,"faults":{)"
              R"("call_stations":"ok","gettoken":"ok","regappid":"ok","start_mic":"ok",)"
              R"("stop_mic":"ok","subsystems":"ok","zones":"garbage,times=2"},"live_tokens":0,)"
              R"("talking":[]},"success":true})");
    exchange = rig.Send("GET", "/sim/revoke");
    EXPECT_EQ(StatusLine(exchange.received), "HTTP/1.1 405 Method Not Allowed");
    EXPECT_EQ(ReplyBody(exchange.received), R"({"code":405,"message":"use POST","success":false})");
    // An endpoint name that does not exist is an HTTP 400, while a wrong method on a control path
    // is a 405.
    exchange = rig.Send("POST", "/sim/fault/tones/ok");
    EXPECT_EQ(StatusLine(exchange.received), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(ReplyBody(exchange.received),
              R"({"code":400,"message":"unknown path \"tones\"","success":false})");
    exchange = rig.Send("POST", "/sim/reset");
    EXPECT_EQ(ReplyBody(exchange.received),
              R"({"code":200,"message":"no faults, no logins, no talking","success":true})");
}

TEST(SimServer, RevokeMakesTheNextTokenRequestNecessary) {
    SimRig rig;
    const std::string token = rig.Login();
    const std::string path = "/manual/api/pa/call_stations";
    EXPECT_EQ(
        SimRig::Member(ReplyBody(rig.Send("GET", path, TokenHeaders(token)).received), "success"),
        "true");
    rig.Send("POST", "/sim/revoke");
    // The message differs from the "token is not valid" given for an unknown token, so a revoked
    // token is still recognised as one that was once issued.
    EXPECT_EQ(ReplyBody(rig.Send("GET", path, TokenHeaders(token)).received),
              R"({"code":401,"message":"token was revoked","success":false})");
    const std::string fresh = rig.Login();
    EXPECT_EQ(
        SimRig::Member(ReplyBody(rig.Send("GET", path, TokenHeaders(fresh)).received), "success"),
        "true");
}

TEST(SimServer, DownRefusesConnectionsUntilUpOrTheTimeIsOver) {
    SimRig rig;
    // Kept because the listener first took whatever port was free; coming up again has to reuse
    // that number, or clients would not find the server.
    const int port = rig.Port();
    EXPECT_TRUE(rig.Send("POST", "/sim/down").connected);
    // The reply to /sim/down goes out before the listener closes, so a probe sent straight away
    // could still connect. The log line marks the moment from which connections are refused.
    ASSERT_TRUE(rig.WaitForLog("pa-sim: down on 127.0.0.1:" + std::to_string(port) +
                                   " until \"up\" (connections are refused)",
                               milliseconds(2000)));
    EXPECT_FALSE(rig.Send("GET", "/sim/state").connected);
    // Goes through the controller because a server that is down cannot receive a control request.
    rig.Controller().RequestUp();
    ASSERT_TRUE(rig.WaitForLog("pa-sim: listening on http://127.0.0.1:" + std::to_string(port),
                               milliseconds(2000)));
    EXPECT_EQ(rig.Port(), port);
    EXPECT_TRUE(rig.Send("GET", "/sim/state").closed);

    rig.Send("POST", "/sim/down/0.5");
    ASSERT_TRUE(rig.WaitForLog("for 0.5 s (connections are refused)", milliseconds(2000)));
    // Has to run within the half second the server stays down, so nothing slow belongs between the
    // log check and this line.
    EXPECT_FALSE(rig.Send("GET", "/sim/state").connected);
    // The log is not cleared, so the line caused by RequestUp above still matches; asking for two
    // occurrences shows a later one.
    EXPECT_TRUE(rig.WaitForLog("pa-sim: listening on http://127.0.0.1:" + std::to_string(port),
                               milliseconds(3000), 2))
        << "up again by itself";
    EXPECT_TRUE(rig.Send("GET", "/sim/state").connected);
}

// A control POST without a body and without a length, as "curl -X POST URL" sends it, is
// answered at once, not after the connection's read time-out (5 s) with a 400.
TEST(SimServer, AControlPostWithoutALengthIsAnsweredAtOnce) {
    SimRig rig;
    // The down request comes last because the server refuses connections after it. The elements
    // are std::string so that the request text can be joined with +.
    for (const std::string path : {"/sim/reset", "/sim/revoke", "/sim/down/0.5"}) {
        SCOPED_TRACE(path);
        // Bypasses Send, whose requests carry a Content-Length even when the body is empty. The 3
        // s limit is shorter than the read time-out, so a server that waited for a body would fail
        // here.
        const RawExchange reply =
            SendRaw(rig.Port(), "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                    milliseconds(3000));
        EXPECT_EQ(StatusLine(reply.received), "HTTP/1.1 200 OK");
    }
    // Waiting for down and then for up keeps the next request from reaching the listener while it
    // is closing.
    EXPECT_TRUE(rig.WaitForLog("for 0.5 s (connections are refused)", milliseconds(2000)));
    // A body that is announced is still read, so that it does not pass for the next request.
    EXPECT_TRUE(rig.WaitForLog("pa-sim: listening on http://127.0.0.1:", milliseconds(3000)));
    const RawExchange withBody = SendRaw(
        rig.Port(), HttpRequestText("POST", "/sim/reset", "", "ignored"), milliseconds(3000));
    EXPECT_EQ(StatusLine(withBody.received), "HTTP/1.1 200 OK");
    EXPECT_TRUE(rig.WaitForLog("body=ignored", milliseconds(2000)));
}

// Waits until the tally shows no open connection.
bool WaitUntilNoneOpen(ConnectionTally& tally, milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // Polled because the server ends its side on its own threads, possibly after the client
    // already has its reply.
    while (tally.Open() != 0) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return true;
}

// A client that keeps its connection, as libcurl does between requests.
int KeptRequests(int port, int count) {
    // One client object makes all the requests and reconnects when the server has closed the
    // connection. It is destroyed on return, which closes a connection that is still open and lets
    // the tally reach zero.
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    int answered = 0;
    // An httplib result is true when a reply arrived, whatever its status.
    for (int i = 0; i < count; ++i) answered += client.Get("/sim/state") ? 1 : 0;
    return answered;
}

TEST(SimServer, EveryConnectionIsClosedAfterOneReplyUnlessKeepAliveAllowsMore) {
    struct Case {
        int keepAliveRequests;
        uint64_t accepted;  // for five requests of a client that would keep its connection
    };
    // Five requests at n per connection need 5/n connections, rounded up: 5 for n = 1, 2 for n = 3
    // (three requests, then two) and 1 for n = 100.
    for (const Case& c : {Case{1, 5}, Case{3, 2}, Case{100, 1}}) {
        SCOPED_TRACE(c.keepAliveRequests);
        // A new rig for each case, so its tally starts at zero.
        SimRig rig(c.keepAliveRequests);
        EXPECT_EQ(KeptRequests(rig.Port(), 5), 5);
        EXPECT_TRUE(WaitUntilNoneOpen(rig.Connections(), milliseconds(2000)));
        EXPECT_EQ(rig.Connections().Accepted(), c.accepted);
        // A connection the server closed may still be winding down as the next one comes.
        EXPECT_LE(rig.Connections().MostOpen(), c.accepted == 1 ? 1u : 2u);
        // Done only once no connection is open, which is why the highest number can be expected to
        // read 0 right after it.
        rig.Connections().Restart();
        EXPECT_EQ(rig.Connections().Accepted(), 0u);
        EXPECT_EQ(rig.Connections().MostOpen(), 0u);
    }
}

TEST(SimServer, ConnectionsOpenAtOnceAreCounted) {
    // An idle time of 30 s keeps the earlier connections from expiring while the later ones are
    // opened.
    SimRig rig(100, 30);
    std::vector<std::unique_ptr<httplib::Client>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<httplib::Client>("127.0.0.1", rig.Port()));
        clients.back()->set_keep_alive(true);
        // The reply proves that the server has accepted and counted this connection, so the totals
        // below need no waiting.
        EXPECT_TRUE(clients.back()->Get("/sim/state"));
    }
    EXPECT_EQ(rig.Connections().Open(), 4u);
    EXPECT_EQ(rig.Connections().MostOpen(), 4u);
    const Json::Value state = rig.Connections().State();
    EXPECT_EQ(state["accepted"].asUInt64(), 4u);
    EXPECT_EQ(state["open"].asUInt64(), 4u);
    EXPECT_EQ(state["most_open"].asUInt64(), 4u);
    // Destroying the clients closes their sockets. `Open` falls to 0, while `MostOpen` is a
    // high-water mark and stays at 4.
    clients.clear();
    EXPECT_TRUE(WaitUntilNoneOpen(rig.Connections(), milliseconds(2000)));
    EXPECT_EQ(rig.Connections().MostOpen(), 4u);
}

TEST(SimServer, AKeptConnectionIsClosedAfterItsIdleTime) {
    SimRig rig(100, 1);
    httplib::Client client("127.0.0.1", rig.Port());
    client.set_keep_alive(true);
    EXPECT_TRUE(client.Get("/sim/state"));
    EXPECT_EQ(rig.Connections().Open(), 1u);
    // The client is still alive and never closes its side, so only the server's one-second idle
    // limit can bring the count to zero.
    EXPECT_TRUE(WaitUntilNoneOpen(rig.Connections(), milliseconds(3000)));
}

TEST(SimServer, GoingDownEndsKeptConnectionsAtOnce) {
    SimRig rig(100, 60);
    httplib::Client client("127.0.0.1", rig.Port());
    client.set_keep_alive(true);
    EXPECT_TRUE(client.Get("/sim/state"));
    ASSERT_EQ(rig.Connections().Open(), 1u);
    const auto down = Clock::now();
    rig.Controller().RequestDown(std::nullopt);
    ASSERT_TRUE(rig.WaitForLog("until \"up\" (connections are refused)", milliseconds(5000)));
    // Its server's threads end as the library lets them, which two busy cores can stretch to
    // seconds; the idle time they would otherwise wait for is a minute.
    EXPECT_LT(Clock::now() - down, milliseconds(20000)) << "long before the 60 s idle time";
    // Read without polling: the down line may be logged only after the kept connections have
    // ended, and this check would catch the reverse order.
    EXPECT_EQ(rig.Connections().Open(), 0u);
}

TEST(SimServer, APortInUseIsReportedAsSuch) {
    // The socket takes a port of the kernel's choosing, since `sin_port` is left at 0, and
    // getsockname then reads back which one. It has to stay open until Start has been tried.
    const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t length = sizeof address;
    getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);

    // Put together by hand because SimRig expects its start to succeed on a free port. No request
    // ever arrives, so an empty directory and a null control handler are enough.
    LoginRegistry logins{LoginSettings{}};
    MicDesk desk{Directory{}};
    FaultTable faults;
    SimApi api(logins, desk);
    SimLog log(TimestampStyle::None, stderr);
    SimServer server(api, faults, logins, log, nullptr);
    std::string error;
    bool inUse = false;
    EXPECT_FALSE(server.Start("127.0.0.1", port, error, inUse));
    EXPECT_TRUE(inUse);
    EXPECT_EQ(error, "port " + std::to_string(port) + " on 127.0.0.1 is in use");
    close(holder);
}

}  // namespace
