// The protocol object's one server call, with a stand-in in HttpRequest's place:
// what each request of the system asks of the transport, and what the call leaves when the
// stop flag cuts it short or a reply text tells of a failed connection.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pa/http_request.h"
#include "pa/http_request_testing.h"
#include "tests/support/protocol_rig.h"
// After the rig's header: the host's stand-in objects come before the protocol object's.
#include "protocol/pa_protocol_testing.h"
#include "runtime/worker_threads.h"

namespace {

struct Scripted {
    int result = kHttpNoReply;
    std::string reply;
    std::function<void()> during;  // runs inside the exchange
};

Scripted script;
std::vector<HttpExchangeRequest> sent;

int ScriptedExchange(const HttpExchangeRequest& request, std::string& reply,
                     const std::atomic<uint8_t>* /*stop*/, std::string* /*tlsFailure*/) {
    sent.push_back(request);
    if (script.during) script.during();
    reply = script.reply;
    return script.result;
}

class ServerCallTest : public ::testing::Test {
  protected:
    ServerCallTest() : rig_("127.0.0.1:9") {
        script = Scripted();
        sent.clear();
        ReplaceHttpRequestForTesting(&ScriptedExchange);
        rig_.Bare();
        rig_.recorder.Clear();
    }
    ~ServerCallTest() override { ReplaceHttpRequestForTesting(nullptr); }

    // The next exchange returns no reply with `reply` as its text, on an object whose records
    // are empty and which asks for no login.
    void NextExchangeWithoutReply(std::string reply) {
        rig_.recorder.Clear();
        ProtocolTesting::State(rig_.protocol()).needRegister = 0;
        ProtocolTesting::State(rig_.protocol()).needToken = 0;
        script.result = kHttpNoReply;
        script.reply = std::move(reply);
    }

    ProtocolRig rig_;
};

TEST_F(ServerCallTest, EveryRequestSaysHowItGoes) {
    const struct {
        const char* name;
        std::function<void(CPaProtocol&)> run;
        const char* path;
        HttpMethod method;
        bool tokenHeader;
        bool mayResend;  // and does not go ahead of the others
    } cases[] = {
        {"registration", [](CPaProtocol& p) { p.RegAppId("vkad", 5806); }, "/auth/regappid",
         HttpMethod::kPost, false, true},
        {"token", [](CPaProtocol& p) { p.GetToken("app", 12); }, "/auth/gettoken",
         HttpMethod::kPost, false, true},
        {"call stations", [](CPaProtocol& p) { p.QueryCallStations(); },
         "/manual/api/pa/call_stations", HttpMethod::kGet, true, true},
        {"subsystems", [](CPaProtocol& p) { p.QuerySubsystems(); }, "/manual/api/pa/subsystems",
         HttpMethod::kGet, true, true},
        {"zones", [](CPaProtocol& p) { p.QueryZones(); }, "/manual/api/pa/zones", HttpMethod::kGet,
         true, true},
        {"start-mic", [](CPaProtocol& p) { p.StartMic(3, {101}, {1}); }, "/manual/api/pa/start_mic",
         HttpMethod::kPost, true, false},
        {"stop-mic", [](CPaProtocol& p) { p.StopMic(3); }, "/manual/api/pa/stop_mic",
         HttpMethod::kDelete, true, false},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        sent.clear();
        script.result = kHttpReply;
        script.reply = "{\"success\":true}";
        entry.run(rig_.protocol());
        ASSERT_EQ(sent.size(), 1u);
        const HttpExchangeRequest& request = sent.front();
        EXPECT_EQ(request.url, rig_.serverUrl() + entry.path);
        EXPECT_EQ(request.method, entry.method);
        EXPECT_EQ(request.mayResend, entry.mayResend);
        EXPECT_EQ(request.aheadOfOthers, !entry.mayResend);
        EXPECT_EQ(request.headerLines.find("AccessTokenThird:") != std::string::npos,
                  entry.tokenHeader);
        EXPECT_EQ(request.tls, nullptr);
    }
}

TEST_F(ServerCallTest, ACallCutShortByTheStopFlagLeavesNothingBehind) {
    CPaProtocol& protocol = rig_.protocol();
    const struct {
        const char* name;
        std::function<void()> run;
        std::atomic<uint8_t>* stop;
    } cases[] = {
        {"registration", [&] { protocol.RegAppId("vkad", 5806); },
         &ProtocolTesting::State(protocol).rxflag},
        {"zones", [&] { protocol.QueryZones(); }, &ProtocolTesting::State(protocol).rxflag},
        {"stop-mic", [&] { protocol.StopMic(3); }, &ProtocolTesting::State(protocol).txflag},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        NextExchangeWithoutReply("");
        script.during = [stop = entry.stop] { *stop = 1; };
        entry.run();
        *entry.stop = 0;
        EXPECT_TRUE(rig_.recorder.Reports().empty());
        EXPECT_TRUE(rig_.recorder.Lines().empty());
        EXPECT_EQ(ProtocolTesting::State(protocol).needRegister, 0);
        EXPECT_EQ(ProtocolTesting::State(protocol).needToken, 0);
    }
}

// A start-mic on a worker thread of the object, as txprocess makes it; the thread publishes
// its control block first, and its exchange waits until the test holds that block's lock.
std::atomic<ThreadControl*> commandThreadControl{nullptr};
std::atomic<bool> commandInExchange{false};
std::atomic<bool> controlLockHeld{false};

void* StartMicOnAWorkerThread(void* self) {
    commandThreadControl = CurrentThreadControl();
    static_cast<CPaProtocol*>(self)->StartMic(3, {101}, {1});
    return nullptr;
}

// A failed microphone exchange asks for a new login before `idle` comes back and the service
// loop is woken: the loop reads `idle` before the flags, so when it is woken (or its own wait
// ends) and sees `idle` at 1, it also sees the login asked for. The wake takes the control
// block's lock, which the test holds: all that the command thread writes before the wake is
// written by the time `idle` reads 1 here, and nothing after it.
TEST_F(ServerCallTest, AFailedCommandAsksForALoginBeforeItWakesTheServiceLoop) {
    CPaProtocol& protocol = rig_.protocol();
    ProtocolTesting::State(protocol).needRegister = 0;
    ProtocolTesting::State(protocol).needToken = 0;
    ProtocolTesting::State(protocol).idle = 0;
    script.result = kHttpNoReply;
    script.during = [] {
        commandInExchange = true;
        WaitFor([] { return controlLockHeld.load(); }, std::chrono::seconds(30));
    };
    ProtocolTesting::StartLoop(protocol, &StartMicOnAWorkerThread);
    ASSERT_TRUE(WaitFor([] { return commandInExchange.load(); }, std::chrono::seconds(30)));
    ThreadControl* control = commandThreadControl;
    ASSERT_NE(control, nullptr);
    {
        std::lock_guard<std::mutex> lock(control->mutex);
        controlLockHeld = true;
        ASSERT_TRUE(WaitFor([&] { return ProtocolTesting::State(protocol).idle == 1; },
                            std::chrono::seconds(30)));
        EXPECT_EQ(ProtocolTesting::State(protocol).needRegister, 1);
        EXPECT_EQ(ProtocolTesting::State(protocol).needToken, 1);
    }
    protocol.StopThreads();
}

// Token renewals as fast as they go, beside a stream of start-mics: each renewal grants a new
// token, long and short in turn (the long ones outgrow a short string's room, so the text
// moves as it is written).
std::atomic<int> tokensGranted{0};
std::atomic<int> commandsSent{0};
std::atomic<int> commandsWithAnUnknownToken{0};

int RenewingExchange(const HttpExchangeRequest& request, std::string& reply,
                     const std::atomic<uint8_t>* /*stop*/, std::string* /*tlsFailure*/) {
    static const std::regex kGrantedToken(
        "Content-Type:application/json\r\nAccessTokenThird:tok-[0-9]+(-x{40})?\r\n");
    if (request.url.find("/auth/gettoken") != std::string::npos) {
        const int round = ++tokensGranted;
        const std::string token =
            "tok-" + std::to_string(round) + (round % 2 ? "-" + std::string(40, 'x') : "");
        reply = "{\"success\":true,\"token\":\"" + token + "\"}";
        return kHttpReply;
    }
    ++commandsSent;
    if (!std::regex_match(request.headerLines, kGrantedToken)) ++commandsWithAnUnknownToken;
    reply = R"({"success":true,"result":[{"id":1,"result":true}]})";
    return kHttpReply;
}

// The token that rxprocess renews is the one that every command of txprocess copies into its
// headers: each copy is taken under the lock the renewal writes it under, so every command
// carries one whole granted token (and a TSan build reports no race).
TEST_F(ServerCallTest, TokenRenewalsBesideAStreamOfCommandsGiveEachCommandAWholeToken) {
    constexpr int kRounds = 2000;
    ReplaceHttpRequestForTesting(&RenewingExchange);
    CPaProtocol& protocol = rig_.protocol();
    {
        std::lock_guard<std::mutex> lock(ProtocolTesting::State(protocol).stateMutex);
        ProtocolTesting::State(protocol).token = "tok-0";
    }
    std::thread renewals([&] {
        for (int round = 0; round < kRounds; ++round) protocol.GetToken("app-1", round);
    });
    for (int command = 0; command < kRounds; ++command) protocol.StartMic(3, {101}, {1});
    renewals.join();
    EXPECT_EQ(tokensGranted, kRounds);
    EXPECT_EQ(commandsSent, kRounds);
    EXPECT_EQ(commandsWithAnUnknownToken, 0);
}

// A reply that was there only when the exchange's bound ran out comes back as result 0 with
// its text: every request reports the link as down and sets the flags of a failed exchange,
// then reads the reply and does what it says. A caller that took result 0 for "no reply text"
// would log its empty-reply line and leave the server's answer unread.
TEST_F(ServerCallTest, AReplyThatCameAsTheBoundRanOutIsReportedAsDownAndStillActedOn) {
    CPaProtocol& protocol = rig_.protocol();
    const std::string stationList = "{\"success\":true,\"result\":[{\"id\":41}]}";
    const struct {
        const char* name;
        std::function<void()> run;
        std::string reply;
        uint8_t needRegister;  // afterwards; both flags are 0 before
        uint8_t needToken;
        std::function<bool()> actedOn;
    } cases[] = {
        {"registration", [&] { protocol.RegAppId("vkad", 5806); },
         "{\"success\":true,\"regappid\":\"app-9\"}", 0, 1,
         [&] {
             std::lock_guard<std::mutex> lock(ProtocolTesting::State(protocol).stateMutex);
             return ProtocolTesting::State(protocol).regAppId == "app-9";
         }},
        {"token", [&] { protocol.GetToken("app", 12); }, "{\"success\":true,\"token\":\"tok-9\"}",
         1, 0, [&] { return protocol.Token() == "tok-9"; }},
        {"call stations", [&] { protocol.QueryCallStations(); }, stationList, 1, 1,
         [&] {
             return ProtocolTesting::State(protocol).callStations.size() == 1 &&
                    ProtocolTesting::State(protocol).callStations[0].id == 41;
         }},
        {"start-mic", [&] { protocol.StartMic(3, {101}, {1}); }, "{\"success\":true}", 1, 1,
         [&] { return ProtocolTesting::State(protocol).startResult == 1; }},
        {"stop-mic", [&] { protocol.StopMic(3); }, "{\"success\":true}", 1, 1,
         [&] { return ProtocolTesting::State(protocol).stopResult == 1; }},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        NextExchangeWithoutReply(entry.reply);
        entry.run();
        EXPECT_EQ(rig_.recorder.Reports(), (std::vector<SinkReport>{{7, 1, 0}}));
        EXPECT_EQ(ProtocolTesting::State(protocol).needRegister, entry.needRegister);
        EXPECT_EQ(ProtocolTesting::State(protocol).needToken, entry.needToken);
        EXPECT_TRUE(entry.actedOn());
        for (const LogLine& line : rig_.recorder.Lines()) {
            EXPECT_EQ(line.text.find("_callback is NULL!"), std::string::npos) << line.text;
        }
    }
}

// The connect-failure text is a reply text like any other to the transport; it is the PA
// code that counts it as a failed connection, whoever wrote it.
TEST(ConnectFailureRule, IsReadFromTheReplyText) {
    EXPECT_EQ(ReplyTextResult(""), kHttpNoReply);
    EXPECT_EQ(ReplyTextResult("{\"success\":true}"), kHttpReply);
    EXPECT_EQ(ReplyTextResult("{\"connect failed, error code: 111\":111}"), kHttpConnectFailed);
    EXPECT_EQ(ReplyTextResult("{\"message\":\"connect failed, error code: none\"}"),
              kHttpConnectFailed);
}

}  // namespace
