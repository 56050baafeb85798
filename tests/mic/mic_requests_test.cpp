// The start-mic and stop-mic requests against a PA server on 127.0.0.1: the exact request on
// the wire, and what each kind of outcome leaves behind (link report, flags, log lines and
// the host's answer).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "protocol/pa_protocol_testing.h"
#include "tests/mic/mic_rig.h"
#include "tests/mic/mic_test_commands.h"
#include "tests/support/http_test_server.h"
#include "tests/support/refusing_address.h"

namespace {

constexpr char kStartPath[] = "/manual/api/pa/start_mic";
constexpr char kStopPath[] = "/manual/api/pa/stop_mic";
constexpr auto kWait = std::chrono::seconds(20);

// Puts RTU number 7 in front of each pair, which saves the tables from repeating it.
std::vector<LogLine> Lines(const std::vector<std::pair<unsigned, const char*>>& lines) {
    std::vector<LogLine> result;
    for (const auto& line : lines) result.push_back({7, line.first, line.second});
    return result;
}

// ---------------------------------------------------------------------------------------
// The request on the wire.

struct WireCase {
    const char* name;
    // Selects StopMic and the DELETE path. The subsystem and zone lists are not passed on then, so
    // stop rows leave them empty.
    bool stop;
    int32_t callStationId;
    std::vector<int32_t> subsystemIds;
    std::vector<uint16_t> zoneIds;
    // Includes the newline that ends the body, which also counts towards Content-Length.
    std::string body;
    std::vector<LogLine> lines;  // written while the body is built
};

TEST(MicRequestOnTheWire, TableOfBodies) {
    // A part with nothing to send is left out of the object and logged, not sent as 0 or as an
    // empty list. When all parts are missing the body is null. The limit of "missing" differs: a
    // call-station id of 0 or below is dropped, whereas a subsystem id of 0 is sent. Subsystem ids
    // are written as unsigned 32-bit numbers, so -1 becomes 4294967295.
    const WireCase cases[] = {
        {"the example",
         false,
         3,
         {101, 102},
         {1, 4},
         "{\"call_station_id\":3,\"subsystem_ids\":[101,102],\"zone_ids\":[1,4]}\n",
         {}},
        {"nothing at all is the null body",
         false,
         0,
         {},
         {},
         "null\n",
         Lines({{3, "call_station_id <= 0"},
                {4, "subsystems_ids is NULL!"},
                {4, "zone_ids is NULL!"}})},
        {"a subsystem the server never listed goes as id 0",
         false,
         5,
         {0},
         {16},
         "{\"call_station_id\":5,\"subsystem_ids\":[0],\"zone_ids\":[16]}\n",
         {}},
        {"repeated ids stay",
         false,
         5,
         {0, 0, 7},
         {1, 2},
         "{\"call_station_id\":5,\"subsystem_ids\":[0,0,7],\"zone_ids\":[1,2]}\n",
         {}},
        {"subsystem ids go unsigned",
         false,
         5,
         {-1},
         {2},
         "{\"call_station_id\":5,\"subsystem_ids\":[4294967295],\"zone_ids\":[2]}\n",
         {}},
        {"negative call station",
         false,
         -4,
         {101},
         {3},
         "{\"subsystem_ids\":[101],\"zone_ids\":[3]}\n",
         Lines({{3, "call_station_id <= 0"}})},
        {"no subsystems",
         false,
         2,
         {},
         {1, 16},
         "{\"call_station_id\":2,\"zone_ids\":[1,16]}\n",
         Lines({{4, "subsystems_ids is NULL!"}})},
        {"no zones",
         false,
         2,
         {103},
         {},
         "{\"call_station_id\":2,\"subsystem_ids\":[103]}\n",
         Lines({{4, "zone_ids is NULL!"}})},
        {"stop", true, 7, {}, {}, "{\"call_station_id\":7}\n", {}},
        {"stop without a call station",
         true,
         0,
         {},
         {},
         "null\n",
         Lines({{3, "call_station_id <= 0"}})},
    };
    for (const WireCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server and rig for each row, so that the request list and the log hold this row's
        // exchange alone.
        HttpTestServer server;
        server.Reply("POST", kStartPath, 200, "{\"success\":true}");
        server.Reply("DELETE", kStopPath, 200, "{\"success\":true}");
        MicRig rig(server.BaseAddress());
        if (c.stop) {
            rig.protocol().StopMic(c.callStationId);
        } else {
            rig.protocol().StartMic(c.callStationId, c.subsystemIds, c.zoneIds);
        }

        // Read without waiting: StartMic and StopMic are called on the test's own thread and must
        // have finished the exchange when they return.
        const std::vector<RecordedRequest> requests = server.Requests();
        ASSERT_EQ(requests.size(), 1u);
        const RecordedRequest& request = requests[0];
        EXPECT_EQ(request.method, c.stop ? "DELETE" : "POST");
        EXPECT_EQ(request.target, c.stop ? kStopPath : kStartPath);
        EXPECT_EQ(request.body, c.body);
        // For the null body this is 5: four letters and the newline.
        EXPECT_EQ(request.Header("Content-Length"), std::to_string(c.body.size()));
        EXPECT_EQ(request.Header("Content-Type"), "application/json");
        EXPECT_EQ(request.Header("AccessTokenThird"), kTestToken);

        std::vector<LogLine> lines = rig.Lines();
        // pop_back on an empty vector is undefined, so the test stops here if nothing was logged.
        ASSERT_FALSE(lines.empty());
        lines.pop_back();  // the answer line
        EXPECT_EQ(lines, c.lines);
    }
}

TEST(MicRequestOnTheWire, TheTokenOfTheMomentIsSentAndNeverLogged) {
    HttpTestServer server;
    server.Reply("POST", kStartPath, 200, "{\"success\":false}");
    server.Reply("DELETE", kStopPath, 200, "{\"success\":false}");
    MicRig rig(server.BaseAddress());
    const std::string longToken(300, 'k');  // longer than any fixed header buffer would take
    for (const std::string& token : {std::string("first"), std::string("second"), longToken}) {
        SCOPED_TRACE(token.size());
        {
            std::lock_guard<std::mutex> lock(ProtocolTesting::State(rig.protocol()).stateMutex);
            ProtocolTesting::State(rig.protocol()).token = token;
        }
        server.ClearRequests();
        rig.protocol().StartMic(1, {1}, {1});
        rig.protocol().StopMic(1);
        const std::vector<RecordedRequest> requests = server.Requests();
        ASSERT_EQ(requests.size(), 2u);
        for (const RecordedRequest& request : requests) {
            EXPECT_EQ(request.Header("AccessTokenThird"), token);
        }
    }
    for (const LogLine& line : rig.Lines()) {
        EXPECT_EQ(line.text.find("first"), std::string::npos);
        EXPECT_EQ(line.text.find("second"), std::string::npos);
        EXPECT_EQ(line.text.find("kkkk"), std::string::npos);
    }
}

// ---------------------------------------------------------------------------------------
// Outcomes, through the command thread so that the host's answer is part of them.

enum class Reply { kBody, kEmptyBody, kRefusedConnection };

// One way for an exchange to end, used for a start as well as a stop. Status and body are what the
// server replies, so they play no part when the connection is refused.
struct OutcomeCase {
    const char* name;
    Reply reply;
    int status;
    const char* body;
    // The expected link report: 1 as soon as a reply with a body arrives, even an error status or
    // text that does not parse, and 0 when there is none.
    uint8_t link;
    // Both flags go to 1 in the rows where the link is reported as 0 and stay 0 otherwise.
    uint8_t flagsAfter;  // needRegister and needToken, both 0 before
    std::vector<std::pair<unsigned, const char*>> startLines;
    std::vector<std::pair<unsigned, const char*>> stopLines;
    // 1 if "success" is the boolean true or if at least one element of the "result" array is an
    // object whose own "result" is the boolean true; otherwise 0.
    uint8_t answer;
};

constexpr char kStartSuccess[] = "RTU[7] Rx startmic Answer success!";
constexpr char kStartFailure[] = "RTU[7] Rx startmic Answer failure!";
constexpr char kStopSuccess[] = "RTU[7] Rx stopmic  Answer success!";
constexpr char kStopFailure[] = "RTU[7] Rx stopmic  Answer failure!";
constexpr char kRefusedOutage[] =
    "RTU[7] link to the PA server down: connection refused (error 111); said once until it "
    "answers again";
constexpr char kSilentOutage[] =
    "RTU[7] link to the PA server down: no reply within the 8-second bound, or the transfer broke "
    "off; said once until it answers again";

const OutcomeCase kOutcomes[] = {
    {"Success",
     Reply::kBody,
     200,
     "{\"success\":true,\"code\":0,\"message\":\"ok\"}",
     1,
     0,
     {{1, kStartSuccess}},
     {{1, kStopSuccess}},
     1},
    {"SuccessWithElementsNoneTrue",
     Reply::kBody,
     200,
     "{\"success\":true,\"result\":[{\"id\":1,\"result\":false,\"reason\":\"busy\"},"
     "{\"id\":2,\"result\":false}]}",
     1,
     0,
     {{1, kStartSuccess}, {1, "Num of startmic_callback_information is 2"}},
     {{1, kStopSuccess}, {1, "stop_mic"}},
     1},
    {"SuccessWithEmptyList",
     Reply::kBody,
     200,
     "{\"success\":true,\"result\":[]}",
     1,
     0,
     {{1, kStartSuccess}, {1, "Num of startmic_callback_information is 0"}},
     {{1, kStopSuccess}, {1, "stop_mic"}},
     1},
    {"Refusal",
     Reply::kBody,
     200,
     "{\"success\":false,\"code\":7,\"message\":\"busy\"}",
     1,
     0,
     {{4, kStartFailure},
      {4, "RTU[7] startmic refused by the PA server: code 7, message \"busy\""}},
     {{4, kStopFailure}, {4, "RTU[7] stopmic refused by the PA server: code 7, message \"busy\""}},
     0},
    // The server's words, byte for byte, also where they hold a format's percent sign.
    {"RefusalWithoutCode",
     Reply::kBody,
     409,
     "{\"success\":false,\"message\":\"already talking 100%\"}",
     1,
     0,
     {{4, kStartFailure},
      {4, "RTU[7] startmic refused by the PA server: code 0, message \"already talking 100%\""}},
     {{4, kStopFailure},
      {4, "RTU[7] stopmic refused by the PA server: code 0, message \"already talking 100%\""}},
     0},
    {"RefusalWithNoElementTrue",
     Reply::kBody,
     200,
     "{\"success\":false,\"result\":[{\"id\":1,\"result\":false}]}",
     1,
     0,
     {{4, kStartFailure}, {1, "Num of startmic_callback_information is 1"}},
     {{4, kStopFailure}, {1, "stop_mic"}},
     0},
    {"RefusalWithOneElementTrue",
     Reply::kBody,
     200,
     "{\"success\":false,\"result\":[{\"id\":1,\"result\":false},{\"id\":2,\"result\":true}]}",
     1,
     0,
     {{4, kStartFailure}, {1, "Num of startmic_callback_information is 2"}},
     {{4, kStopFailure}, {1, "stop_mic"}},
     1},
    {"ServerErrorStatusWithSuccessBody",
     Reply::kBody,
     500,
     "{\"success\":true}",
     1,
     0,
     {{1, kStartSuccess}},
     {{1, kStopSuccess}},
     1},
    {"ReplyThatDoesNotParse", Reply::kBody, 200, "<html><body>busy</body></html>", 1, 0, {}, {}, 0},
    {"ReplyWithAComment", Reply::kBody, 200, "// yes\n{\"success\":true}", 1, 0, {}, {}, 0},
    {"RootIsAnArray",
     Reply::kBody,
     200,
     "[{\"success\":true,\"result\":[{\"result\":true}]}]",
     1,
     0,
     {{4, kStartFailure}},
     {{4, kStopFailure}},
     0},
    {"SuccessIsAString",
     Reply::kBody,
     200,
     "{\"success\":\"true\"}",
     1,
     0,
     {{4, kStartFailure}},
     {{4, kStopFailure}},
     0},
    {"ElementsThatAreNotObjects",
     Reply::kBody,
     200,
     "{\"success\":false,\"result\":[true,1,\"result\",null,[{\"result\":true}]]}",
     1,
     0,
     {{4, kStartFailure}, {1, "Num of startmic_callback_information is 5"}},
     {{4, kStopFailure}, {1, "stop_mic"}},
     0},
    {"ElementResultIsAString",
     Reply::kBody,
     200,
     "{\"success\":false,\"result\":[{\"result\":\"true\"}]}",
     1,
     0,
     {{4, kStartFailure}, {1, "Num of startmic_callback_information is 1"}},
     {{4, kStopFailure}, {1, "stop_mic"}},
     0},
    {"ResultIsAnObject",
     Reply::kBody,
     200,
     "{\"success\":false,\"result\":{\"result\":true}}",
     1,
     0,
     {{4, kStartFailure}},
     {{4, kStopFailure}},
     0},
    // The connect-failure text reads as a refusal without code or message: no server spoke,
    // so no server's refusal is said, but the transport's cause once.
    {"RefusedConnection",
     Reply::kRefusedConnection,
     0,
     "",
     0,
     1,
     {{4, kRefusedOutage}, {4, kStartFailure}},
     {{4, kRefusedOutage}, {4, kStopFailure}},
     0},
    // Waits out the 8-second bound: a reply without a body is no reply.
    {"NoReply",
     Reply::kEmptyBody,
     204,
     "",
     0,
     1,
     {{4, kSilentOutage}, {4, "startmic_callback is NULL!"}},
     {{4, kSilentOutage}, {4, "stopmic_callback is NULL!"}},
     0},
};

// GoogleTest finds this function through the namespace of its argument, so it has to stay beside
// OutcomeCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const OutcomeCase& c, std::ostream* out) {
    *out << c.name;
}

// The first part of the parameter is true for a stop and false for a start, the second is the row.
class MicOutcome : public testing::TestWithParam<std::tuple<bool, OutcomeCase>> {};

TEST_P(MicOutcome, LinkReportFlagsLogAndAnswer) {
    const bool stop = std::get<0>(GetParam());
    const OutcomeCase& c = std::get<1>(GetParam());

    HttpTestServer server;
    std::atomic<int> idleDuringExchange{-1};
    RefusingAddress refusing;
    MicRig rig(c.reply == Reply::kRefusedConnection ? refusing.BaseAddress()
                                                    : server.BaseAddress());
    CPaProtocol& protocol = rig.protocol();
    server.Handle(stop ? "DELETE" : "POST", stop ? kStopPath : kStartPath,
                  [&](const httplib::Request&, httplib::Response& response) {
                      idleDuringExchange = ProtocolTesting::State(protocol).idle;
                      response.status = c.status;
                      if (c.reply == Reply::kBody) response.set_content(c.body, "text/plain");
                  });
    ProtocolTesting::State(protocol).needRegister = 0;
    ProtocolTesting::State(protocol).needToken = 0;
    rig.queue.Push(stop ? StopCommand(1) : StartCommand(1, 0x0003, 0x3));
    rig.StartCommandThread();

    ASSERT_TRUE(rig.WaitForPops(1, 20));
    const std::vector<SinkReport> reports = rig.Reports();
    EXPECT_EQ(reports, (std::vector<SinkReport>{{7, 1, c.link}, {7, 2, c.answer}}));
    EXPECT_EQ(ProtocolTesting::State(protocol).needRegister, c.flagsAfter);
    EXPECT_EQ(ProtocolTesting::State(protocol).needToken, c.flagsAfter);
    EXPECT_EQ(ProtocolTesting::State(protocol).idle, 1);
    EXPECT_EQ(stop ? ProtocolTesting::State(protocol).stopResult
                   : ProtocolTesting::State(protocol).startResult,
              c.answer);
    EXPECT_EQ(rig.Lines(), Lines(stop ? c.stopLines : c.startLines));
    if (c.reply != Reply::kRefusedConnection) {
        // The service loop was held back while the exchange was under way.
        EXPECT_EQ(idleDuringExchange, 0);
        EXPECT_EQ(server.RequestCount(), 1u);
    }
}

// GoogleTest accepts letters, digits and underscores in these names and needs them to be unique.
// That is why the rows have names without spaces, and why the prefix separates StartRefusal from
// StopRefusal.
std::string OutcomeName(const testing::TestParamInfo<MicOutcome::ParamType>& info) {
    return std::string(std::get<0>(info.param) ? "Stop" : "Start") + std::get<1>(info.param).name;
}

// Combine pairs both values of the flag with each row, so a new row in the table is tested for a
// start and a stop without further changes.
INSTANTIATE_TEST_SUITE_P(StartAndStop, MicOutcome,
                         testing::Combine(testing::Bool(), testing::ValuesIn(kOutcomes)),
                         OutcomeName);

}  // namespace
