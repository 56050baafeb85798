// The `rxprocess` thread on a protocol object that the host created and initialised: the
// order and bytes of its requests, its schedule on a test clock, what it does after failures
// and refusals, and that it ends promptly and survives replies of any shape.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/http_test_server.h"
#include "tests/support/protocol_rig.h"
#include "tests/support/raw_tcp_server.h"
#include "tests/support/refusing_address.h"
// After the rig's header: the host's stand-in objects come before the protocol object's.
#include "protocol/pa_protocol_testing.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The start of the test clock, in seconds. The time stamps and the timeKey of the token request
// are compared with it exactly.
constexpr int32_t kStart = 1700000000;
constexpr char kRegPath[] = "/auth/regappid";
constexpr char kTokenPath[] = "/auth/gettoken";
constexpr char kCallStationsPath[] = "/manual/api/pa/call_stations";
constexpr char kSubsystemsPath[] = "/manual/api/pa/subsystems";
constexpr char kZonesPath[] = "/manual/api/pa/zones";

// GBK: "失败理由：", "代码：" and "：".
const std::string kReason = "\xCA\xA7\xB0\xDC\xC0\xED\xD3\xC9\xA3\xBA";
const std::string kCode = "\xB4\xFA\xC2\xEB\xA3\xBA";
const std::string kColon = "\xA3\xBA";

// Both granted values, app-0001 and tok-0001, are 8 bytes long, which is where the "<8 bytes,
// hidden>" in the expected log lines comes from.
const std::string kRegGranted = R"({"success":true,"regappid":"app-0001"})";
const std::string kTokenGranted = R"({"success":true,"token":"tok-0001"})";
// One list serves all three polls. Its single element is the 1 in the "Num of ..." lines.
const std::string kListOfOne = R"({"success":true,"result":[{"id":11,"name":"one"}]})";

// The 7 is the RTU number of the rig's object, the same one that the reports carry and that the
// texts show as RTU[7].
LogLine Line(unsigned level, std::string text) {
    return {7, level, std::move(text)};
}

// The lines of the service loop: without Init's start-up lines (level 3).
std::vector<LogLine> LoopLines(const HostRecorder& recorder) {
    std::vector<LogLine> lines;
    for (const LogLine& line : recorder.Lines()) {
        if (line.level != 3) lines.push_back(line);
    }
    return lines;
}

bool HasLine(const HostRecorder& recorder, const std::string& text) {
    for (const LogLine& line : recorder.Lines()) {
        if (line.text == text) return true;
    }
    return false;
}

// Compares the whole text, so a line that merely contains the text is not counted.
size_t CountLines(const HostRecorder& recorder, const std::string& text) {
    size_t count = 0;
    for (const LogLine& line : recorder.Lines()) count += line.text == text ? 1 : 0;
    return count;
}

std::vector<std::string> Paths(const HttpTestServer& server) {
    std::vector<std::string> paths;
    for (const RecordedRequest& request : server.Requests()) paths.push_back(request.path);
    return paths;
}

// A later Reply for the same method and path replaces the one set here. Tests call this first and
// then spoil one exchange, or call it again to bring a spoilt server back to order.
void ServeWorkingSystem(HttpTestServer& server) {
    server.Reply("POST", kRegPath, 200, kRegGranted);
    server.Reply("POST", kTokenPath, 200, kTokenGranted);
    server.Reply("GET", kCallStationsPath, 200, kListOfOne);
    server.Reply("GET", kSubsystemsPath, 200, kListOfOne);
    server.Reply("GET", kZonesPath, 200, kListOfOne);
}

// Waits for the end of the n-th poll cycle: the n-th count line of the zone poll.
bool WaitForPollCycles(const HostRecorder& recorder, size_t cycles) {
    // The count runs from the start of the recording, so a test that has seen one cycle passes 2
    // to wait for the next. The zone poll comes last in a cycle, so its line means that the other
    // polls are over.
    return WaitFor([&] { return CountLines(recorder, "Num of zones id 1") >= cycles; },
                   seconds(10));
}

// A cycle in which everything is due sends its requests in this order. The registration comes
// first because the token request carries the regappid, and the polls carry the token.
const std::vector<std::string> kLoginAndPolls = {kRegPath, kTokenPath, kCallStationsPath,
                                                 kSubsystemsPath, kZonesPath};
const std::vector<std::string> kPolls = {kCallStationsPath, kSubsystemsPath, kZonesPath};

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ServiceLoop, StartUpRegistersFetchesTokenAndPollsThenPollsAgainNineClockSecondsLater) {
    const std::string body =
        R"({"success":true,"regappid":"app-0001","token":"tok-0001","result":[{"id":11}]})";
    RawTcpServer server(RawTcpServer::Answer(
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
    SetTestClock(kStart);
    ProtocolRig rig(server.BaseAddress());
    CPaProtocol& protocol = rig.Start();
    ASSERT_TRUE(server.WaitForRequests(5, seconds(10)));
    ASSERT_TRUE(WaitFor([&] { return rig.recorder.Reports().size() >= 5; }, seconds(5)));

    const std::string host = "Host: " + server.BaseAddress() + "\r\n";
    const std::string plain = "Content-Type:application/json\r\n\r\n";
    const std::string withToken =
        "Content-Type:application/json\r\nAccessTokenThird:tok-0001\r\n\r\n";
    const std::string regBody = "{\"authName\":\"vkad\",\"userNum\":5806}\n";
    const std::string tokenBody = "{\"appid\":\"app-0001\",\"timeKey\":1700000000}\n";
    const std::vector<std::string> firstCycle = {
        "POST /auth/regappid HTTP/1.1\r\n" + host +
            "Content-Length: " + std::to_string(regBody.size()) + "\r\n" + plain + regBody,
        "POST /auth/gettoken HTTP/1.1\r\n" + host +
            "Content-Length: " + std::to_string(tokenBody.size()) + "\r\n" + plain + tokenBody,
        "GET /manual/api/pa/call_stations HTTP/1.1\r\n" + host + "Content-Length: 0\r\n" +
            withToken,
        "GET /manual/api/pa/subsystems HTTP/1.1\r\n" + host + "Content-Length: 0\r\n" + withToken,
        "GET /manual/api/pa/zones HTTP/1.1\r\n" + host + "Content-Length: 0\r\n" + withToken,
    };
    EXPECT_EQ(server.Received(), firstCycle);
    EXPECT_EQ(rig.recorder.Reports(), std::vector<SinkReport>(5, {7, 1, 1}));
    EXPECT_EQ(
        LoopLines(rig.recorder),
        (std::vector<LogLine>{Line(1, "regappid success, regappid" + kColon + "<8 bytes, hidden>"),
                              Line(1, "success_tokenid" + kColon + "<8 bytes, hidden>"),
                              Line(1, "Num of call_stations is 1"),
                              Line(1, "Num of subsystems is 1"), Line(1, "Num of zones id 1")}));
    for (const LogLine& line : rig.recorder.Lines()) {
        EXPECT_EQ(line.text.find("app-0001"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("tok-0001"), std::string::npos) << line.text;
    }
    EXPECT_EQ(ProtocolTesting::State(protocol).lastRegTime, kStart);
    EXPECT_EQ(ProtocolTesting::State(protocol).lastTokenTime, kStart);
    EXPECT_EQ(ProtocolTesting::State(protocol).lastPollTime, kStart);

    // Eight clock seconds are not more than 8: nothing is due.
    SetTestClock(kStart + 8);
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_EQ(server.ConnectionCount(), 5u);

    // Nine are: one poll cycle, and no login.
    SetTestClock(kStart + 9);
    ASSERT_TRUE(server.WaitForRequests(8, seconds(10)));
    std::this_thread::sleep_for(milliseconds(300));
    const auto received = server.Received();
    ASSERT_EQ(received.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(received.begin() + 5, received.end()),
              std::vector<std::string>(firstCycle.begin() + 2, firstCycle.end()));
    EXPECT_TRUE(WaitFor([&] { return ProtocolTesting::State(protocol).lastPollTime == kStart + 9; },
                        seconds(5)));
    EXPECT_EQ(ProtocolTesting::State(protocol).lastRegTime, kStart);
    EXPECT_EQ(ProtocolTesting::State(protocol).lastTokenTime, kStart);
}

TEST(ServiceLoop, RefusedConnectionsRetryTheRegistrationEveryCycleAndNothingElse) {
    RefusingAddress refusing;
    SetTestClock(kStart);
    ProtocolRig rig(refusing.BaseAddress());
    CPaProtocol& protocol = rig.Start();
    ASSERT_TRUE(WaitFor([&] { return rig.recorder.Reports().size() >= 5; }, seconds(10)));
    ProtocolTesting::State(protocol).rxflag =
        1;  // let the loop end its turn before the record is read
    std::this_thread::sleep_for(milliseconds(300));

    const auto reports = rig.recorder.Reports();
    EXPECT_EQ(reports, std::vector<SinkReport>(reports.size(), {7, 1, 0}));
    const LogLine refusal =
        Line(1, "RTU[7] regappid occured error, " + kReason + ", " + kCode + "0");
    // Each attempt keeps its line; the cause is said once, at the first.
    std::vector<LogLine> wanted(reports.size(), refusal);
    wanted.insert(wanted.begin(), Line(4,
                                       "RTU[7] link to the PA server down: connection refused "
                                       "(error 111); said once until it answers again"));
    EXPECT_EQ(LoopLines(rig.recorder), wanted);
    EXPECT_EQ(ProtocolTesting::State(protocol).needRegister, 1);
    EXPECT_EQ(ProtocolTesting::State(protocol).needToken, 1);
    EXPECT_EQ(ProtocolTesting::State(protocol).lastRegTime, 0);
    EXPECT_EQ(ProtocolTesting::State(protocol).lastTokenTime, 0);
    EXPECT_EQ(ProtocolTesting::State(protocol).lastPollTime, 0);
}

TEST(ServiceLoop, IdleAtZeroHoldsBackEveryExchangeAndDuePollsRunAsSoonAsItReturns) {
    HttpTestServer server;
    ServeWorkingSystem(server);
    SetTestClock(kStart);
    ProtocolRig rig(server.BaseAddress());
    CPaProtocol& protocol = rig.Start();
    ASSERT_TRUE(WaitForPollCycles(rig.recorder, 1));

    ProtocolTesting::State(protocol).idle = 0;
    std::this_thread::sleep_for(milliseconds(200));  // the turn under way ends
    // Thirty seconds pass, and a failed exchange on the command thread asks for a new login.
    AdvanceTestClock(30);
    ProtocolTesting::State(protocol).needRegister = 1;
    std::this_thread::sleep_for(milliseconds(1000));
    EXPECT_EQ(Paths(server), kLoginAndPolls);
    EXPECT_EQ(ProtocolTesting::State(protocol).lastPollTime, kStart);

    ProtocolTesting::State(protocol).idle = 1;
    ASSERT_TRUE(WaitForPollCycles(rig.recorder, 2));
    EXPECT_EQ(Paths(server), Concat(kLoginAndPolls, kLoginAndPolls));
    EXPECT_EQ(ProtocolTesting::State(protocol).lastRegTime, kStart + 30);
    EXPECT_EQ(ProtocolTesting::State(protocol).lastPollTime, kStart + 30);
}

// A poll cycle counts from its start: one whose polls take five clock seconds is followed by
// the next nine clock seconds after it began, not nine after it ended.
TEST(ServiceLoop, PollCyclesBeginNineClockSecondsApartHoweverLongTheirPollsTake) {
    HttpTestServer server;
    ServeWorkingSystem(server);
    server.Handle("GET", kSubsystemsPath, [](const httplib::Request&, httplib::Response& reply) {
        AdvanceTestClock(5);
        reply.set_content(kListOfOne, "application/json");
    });
    SetTestClock(kStart);
    ProtocolRig rig(server.BaseAddress());
    CPaProtocol& protocol = rig.Start();
    ASSERT_TRUE(
        WaitFor([&] { return ProtocolTesting::State(protocol).lastPollTime != 0; }, seconds(10)));
    EXPECT_EQ(ProtocolTesting::State(protocol).lastPollTime, kStart);

    SetTestClock(kStart + 9);
    ASSERT_TRUE(server.WaitForRequests(kLoginAndPolls.size() + kPolls.size(), seconds(10)));
    EXPECT_EQ(Paths(server), Concat(kLoginAndPolls, kPolls));
    EXPECT_TRUE(WaitFor([&] { return ProtocolTesting::State(protocol).lastPollTime == kStart + 9; },
                        seconds(5)));
}

TEST(ServiceLoop, ClockSetBackMakesEveryStepDueInTheNextCycle) {
    HttpTestServer server;
    ServeWorkingSystem(server);
    SetTestClock(kStart);
    ProtocolRig rig(server.BaseAddress());
    CPaProtocol& protocol = rig.Start();
    ASSERT_TRUE(WaitForPollCycles(rig.recorder, 1));

    SetTestClock(kStart - 1000);
    ASSERT_TRUE(WaitForPollCycles(rig.recorder, 2));
    EXPECT_EQ(Paths(server), Concat(kLoginAndPolls, kLoginAndPolls));
    EXPECT_EQ(server.RequestsTo(kTokenPath).at(1).body,
              "{\"appid\":\"app-0001\",\"timeKey\":" + std::to_string(kStart - 1000) + "}\n");
    EXPECT_EQ(ProtocolTesting::State(protocol).lastRegTime, kStart - 1000);
    EXPECT_EQ(ProtocolTesting::State(protocol).lastTokenTime, kStart - 1000);
    EXPECT_EQ(ProtocolTesting::State(protocol).lastPollTime, kStart - 1000);
}

TEST(ServiceLoop, PeriodsRunOutOnlyWhenMoreThanTheirSecondsHavePassed) {
    HttpTestServer server;
    ServeWorkingSystem(server);
    SetTestClock(kStart);
    RigOptions options;
    options.registrationPeriod = 200;
    options.tokenPeriod = 60;
    ProtocolRig rig(server.BaseAddress(), options);
    CPaProtocol& protocol = rig.Start();
    ASSERT_TRUE(WaitForPollCycles(rig.recorder, 1));

    struct Step {
        int32_t offset;                     // clock seconds after the start
        std::vector<std::string> requests;  // what the next cycles send
    };
    const Step steps[] = {
        {60, kPolls},                         // token: 60 is not more than 60
        {61, {kTokenPath}},                   // token due; polls: 1 second only
        {200, Concat({kTokenPath}, kPolls)},  // registration: not more than 200
        {201, {kRegPath, kTokenPath}},        // registration asks for a new token
    };
    std::vector<std::string> expected = kLoginAndPolls;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.offset);
        SetTestClock(kStart + step.offset);
        expected = Concat(expected, step.requests);
        ASSERT_TRUE(server.WaitForRequests(expected.size(), seconds(10)));
        std::this_thread::sleep_for(milliseconds(400));
        EXPECT_EQ(Paths(server), expected);
    }
    EXPECT_EQ(ProtocolTesting::State(protocol).lastRegTime, kStart + 201);
    EXPECT_EQ(ProtocolTesting::State(protocol).lastTokenTime, kStart + 201);
    EXPECT_EQ(ProtocolTesting::State(protocol).lastPollTime, kStart + 200);
}

struct TokenTroubleCase {
    const char* name;
    std::string tokenReply;
    LogLine line;  // logged after each token request
};

// Lets the test framework print the case by its name and not as raw bytes.
std::ostream& operator<<(std::ostream& out, const TokenTroubleCase& c) {
    return out << c.name;
}

class TokenTrouble : public testing::TestWithParam<TokenTroubleCase> {};

// A refused token, or one refused for its characters, sends every next cycle back to the
// registration; no poll is made and the token's time stamp stays as it was.
TEST_P(TokenTrouble, SendsEveryCycleBackToRegistration) {
    HttpTestServer server;
    ServeWorkingSystem(server);
    server.Reply("POST", kTokenPath, 200, GetParam().tokenReply);
    SetTestClock(kStart);
    ProtocolRig rig(server.BaseAddress());
    CPaProtocol& protocol = rig.Start();
    ASSERT_TRUE(server.WaitForRequestsTo(kTokenPath, 3, seconds(10)));
    ProtocolTesting::State(protocol).rxflag = 1;
    std::this_thread::sleep_for(milliseconds(300));

    const auto requests = server.Requests();
    for (size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests[i].path, i % 2 == 0 ? kRegPath : kTokenPath);
        EXPECT_FALSE(requests[i].HasHeader("X-Injected"));
    }
    const auto lines = LoopLines(rig.recorder);
    ASSERT_GE(lines.size(), 4u);
    for (size_t i = 0; i + 1 < lines.size(); i += 2) {
        EXPECT_EQ(lines[i], Line(1, "regappid success, regappid" + kColon + "<8 bytes, hidden>"));
        EXPECT_EQ(lines[i + 1], GetParam().line);
    }
    EXPECT_EQ(ProtocolTesting::State(protocol).lastTokenTime, 0);
    EXPECT_EQ(ProtocolTesting::State(protocol).lastPollTime, 0);
    EXPECT_EQ(protocol.Token(), "");
}

// In the raw string the \r\n is a JSON escape and becomes a real line break only when the reply is
// parsed. Sent on in a header, such a token would start a header of its own, X-Injected.
const TokenTroubleCase kTokenTroubles[] = {
    {"Refused", R"({"success":false,"code":401,"message":"appid expired"})",
     Line(1, "RTU[7] gettoken occured error, " + kReason + "appid expired, " + kCode + "401")},
    {"HeaderBreakingToken", R"({"success":true,"token":"tok\r\nX-Injected: 1"})",
     Line(4, "RTU[7] gettoken: the granted token holds control characters and was refused")},
};

// The name given here ends the test's full name, so it must be unique within the list and hold no
// spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Replies, TokenTrouble, testing::ValuesIn(kTokenTroubles),
                         [](const testing::TestParamInfo<TokenTroubleCase>& param) {
                             return std::string(param.param.name);
                         });

// Waits out the 8-second bound once. The zone poll withdraws the demand for registration
// that the call-station poll made, so the next cycle asks for a token only.
TEST(ServiceLoopSlow, UnansweredCallStationPollIsFollowedByATokenRequestOnly) {
    HttpTestServer server;
    ServeWorkingSystem(server);
    server.Reply("GET", kCallStationsPath, 200, "");
    SetTestClock(kStart);
    ProtocolRig rig(server.BaseAddress());
    CPaProtocol& protocol = rig.Start();
    ASSERT_TRUE(server.WaitForRequests(6, seconds(20)));
    ASSERT_TRUE(
        WaitFor([&] { return ProtocolTesting::State(protocol).needToken == 0; }, seconds(5)));
    std::this_thread::sleep_for(milliseconds(300));

    EXPECT_EQ(Paths(server), Concat(kLoginAndPolls, {kTokenPath}));
    EXPECT_EQ(rig.recorder.Reports(),
              (std::vector<SinkReport>{
                  {7, 1, 1}, {7, 1, 1}, {7, 1, 0}, {7, 1, 1}, {7, 1, 1}, {7, 1, 1}}));
    EXPECT_TRUE(HasLine(rig.recorder, "call_stations_callback is NULL!"));
    EXPECT_EQ(ProtocolTesting::State(protocol).needRegister, 0);
    EXPECT_EQ(ProtocolTesting::State(protocol).lastRegTime, kStart);
    EXPECT_EQ(ProtocolTesting::State(protocol).lastPollTime, kStart);
}

// A sink whose first reports throw, then forward to the recorder.
class FailingSink final : public CHostSink {
  public:
    // The next sink is borrowed and must outlive this one.
    FailingSink(CHostSink* next, int failures) : next_(next), failures_(failures) {}
    void Report(uint16_t rtuNumber, uint16_t kind, uint8_t value) override {
        // The count is tested before it is lowered: with 2, the first two reports throw and the
        // third is the first to be forwarded.
        if (failures_-- > 0) throw std::runtime_error("sink is not ready");
        next_->Report(rtuNumber, kind, value);
    }

  private:
    CHostSink* next_;
    std::atomic<int> failures_;
};

// No exception leaves the thread: a cycle that meets one ends, and the next starts over.
TEST(ServiceLoop, ACycleEndedByAnExceptionIsFollowedByTheNextCycle) {
    HttpTestServer server;
    ServeWorkingSystem(server);
    SetTestClock(kStart);
    ProtocolRig rig(server.BaseAddress());
    CPaProtocol& protocol = rig.Bare();
    FailingSink sink(rig.recorder.Sink(), 2);
    ProtocolTesting::State(protocol).sink = &sink;
    ProtocolTesting::StartLoop(protocol, &CPaProtocol::RxProcess);
    ASSERT_TRUE(WaitForPollCycles(rig.recorder, 1));
    ProtocolTesting::State(protocol).rxflag = 1;
    std::this_thread::sleep_for(milliseconds(300));

    const LogLine ended =
        Line(4, "RTU[7] rxprocess: a service cycle ended early on an internal error");
    const LogLine registered = Line(1, "regappid success, regappid" + kColon + "<8 bytes, hidden>");
    EXPECT_EQ(
        LoopLines(rig.recorder),
        (std::vector<LogLine>{ended, ended, registered,
                              Line(1, "success_tokenid" + kColon + "<8 bytes, hidden>"),
                              Line(1, "Num of call_stations is 1"),
                              Line(1, "Num of subsystems is 1"), Line(1, "Num of zones id 1")}));
    EXPECT_EQ(Paths(server), Concat({kRegPath, kRegPath}, kLoginAndPolls));
}

struct StallCase {
    const char* name;
    const char* method;
    const char* path;  // this exchange is never answered
};

std::ostream& operator<<(std::ostream& out, const StallCase& c) {
    return out << c.name;
}

class PromptStop : public testing::TestWithParam<StallCase> {};

// However many exchanges the cycle under way still has, the object goes away within about
// a second, and an exchange cut short leaves no report or line behind.
TEST_P(PromptStop, DestroyingTheObjectEndsTheCycleUnderWay) {
    HttpTestServer server;
    ServeWorkingSystem(server);
    server.Reply(GetParam().method, GetParam().path, 200, "");
    SetTestClock(kStart);
    ProtocolRig rig(server.BaseAddress());
    rig.Start();
    ASSERT_TRUE(server.WaitForRequestsTo(GetParam().path, 1, seconds(10)));
    // Gives the client time to get from sending the request to waiting for the answer, which is
    // the state that the destruction has to break off.
    std::this_thread::sleep_for(milliseconds(200));
    const size_t reportsBefore = rig.recorder.Reports().size();

    // An exchange left to its own bound would take 8 s, so staying under 2 s shows that the wait
    // was broken off.
    EXPECT_LT(rig.Destroy(), milliseconds(2000));
    EXPECT_EQ(rig.recorder.Reports().size(), reportsBefore);
    for (const LogLine& line : rig.recorder.Lines()) {
        // This is the ending of the line that an unanswered poll logs when its time runs out. An
        // exchange cut short by the destruction must not be taken for one.
        EXPECT_EQ(line.text.find("callback is NULL!"), std::string::npos) << line.text;
    }
}

// One case for each exchange of a full cycle, so the stop is tried at every point where the loop
// can be waiting for the server.
const StallCase kStalls[] = {
    {"InRegistration", "POST", kRegPath},
    {"InTokenRequest", "POST", kTokenPath},
    {"InCallStationPoll", "GET", kCallStationsPath},
    {"InSubsystemPoll", "GET", kSubsystemsPath},
    {"InZonePoll", "GET", kZonesPath},
};

INSTANTIATE_TEST_SUITE_P(Stalls, PromptStop, testing::ValuesIn(kStalls),
                         [](const testing::TestParamInfo<StallCase>& param) {
                             return std::string(param.param.name);
                         });

struct ShapeCase {
    const char* name;
    std::string body;  // the answer to every request
};

std::ostream& operator<<(std::ostream& out, const ShapeCase& c) {
    return out << c.name;
}

class WrongShape : public testing::TestWithParam<ShapeCase> {};

// Replies that parse but hold other types than the server's never stop the loop: once the
// server answers properly again, the loop logs in and polls.
TEST_P(WrongShape, LeavesTheLoopRunning) {
    HttpTestServer server;
    for (const char* path : {kRegPath, kTokenPath})
        server.Reply("POST", path, 200, GetParam().body);
    for (const char* path : {kCallStationsPath, kSubsystemsPath, kZonesPath}) {
        server.Reply("GET", path, 200, GetParam().body);
    }
    SetTestClock(kStart);
    ProtocolRig rig(server.BaseAddress());
    CPaProtocol& protocol = rig.Start();
    ASSERT_TRUE(server.WaitForRequests(3, seconds(10)));
    std::this_thread::sleep_for(milliseconds(300));

    ServeWorkingSystem(server);
    ProtocolTesting::State(protocol).needRegister = 1;
    AdvanceTestClock(10);
    EXPECT_TRUE(WaitFor([&] { return HasLine(rig.recorder, "Num of zones id 1"); }, seconds(10)));
    for (const LogLine& line : rig.recorder.Lines()) {
        EXPECT_EQ(line.text.find("internal error"), std::string::npos) << line.text;
    }
}

// Well-formed JSON nested 100000 levels deep. A parser that calls itself for each level without a
// limit would run out of stack on it.
const std::string kDeepArray = std::string(100000, '[') + std::string(100000, ']');

// Built after kDeepArray, which its last entries copy: objects in one source file are initialised
// in the order of their definition. The ids 4294967296 (2^32) and -2147483649 (one below the
// smallest value) do not fit a signed 32-bit integer.
const ShapeCase kShapes[] = {
    {"TopLevelArrayOfNumbers", "[1,2,3]"},
    {"TopLevelArrayOfEnvelopes",
     R"([{"success":true,"regappid":"a","token":"t","result":[{"id":1}]}])"},
    {"SuccessAsText", R"({"success":"true","regappid":"a","token":"t","result":[{"id":1}]})"},
    {"MembersOfOtherTypes",
     R"({"success":true,"code":{"a":1},"message":["m"],"regappid":5,"token":{"t":1},"result":{"id":1}})"},
    {"ElementsOfOtherTypes",
     R"({"success":true,"regappid":"a","token":"t","result":[1,"two",null,[3],true,{"id":"12"},)"
     R"({"id":4294967296},{"id":-2147483649},{"id":1.5},{"id":true},)"
     R"({"id":2,"name":7,"status":[],"name_en":{},"name_zh":false}]})"},
    {"ResultAsText", R"({"success":true,"regappid":"a","token":"t","result":"list"})"},
    {"NumbersOutOfEveryRange",
     R"({"success":1.5,"code":1e300,"message":-0.0,"result":[{"id":1e300}]})"},
    {"NestedTooDeep", kDeepArray},
    {"ResultNestedTooDeep",
     R"({"success":true,"regappid":"a","token":"t","result":)" + kDeepArray + "}"},
};

INSTANTIATE_TEST_SUITE_P(Replies, WrongShape, testing::ValuesIn(kShapes),
                         [](const testing::TestParamInfo<ShapeCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
