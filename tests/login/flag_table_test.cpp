// Every flag write of the login and the directory polls, as one table: each operation with
// each outcome of its exchange, run on a protocol object without threads, with the flags,
// the link report and the log lines it leaves behind.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "protocol/pa_protocol_testing.h"
#include "tests/support/http_test_server.h"
#include "tests/support/protocol_rig.h"
#include "tests/support/refusing_address.h"

namespace {

// GBK: "失败理由：" and "代码：".
const std::string kReason = "\xCA\xA7\xB0\xDC\xC0\xED\xD3\xC9\xA3\xBA";
const std::string kCode = "\xB4\xFA\xC2\xEB\xA3\xBA";
// The same two bytes that end kReason and kCode, for the log lines that use the colon alone. These
// strings must stay above kCases: objects at namespace scope are built in the order of the file,
// and the table copies from them.
const std::string kColon = "\xA3\xBA";

// A new value needs a case in both InfoOf and RunOperation, and its rows in kCases. Neither switch
// has a default branch to catch it.
enum class Operation { kRegAppId, kGetToken, kCallStations, kSubsystems, kZones };

// The first three count as answers and report the link as 1, even when the reply is a refusal or
// cannot be parsed. The last two report it as 0.
enum class Outcome {
    kGranted,            // a reply with "success" true
    kRefused,            // a reply with "success" false
    kNotJson,            // a reply that does not parse
    kConnectionRefused,  // nobody listens
    kNoReply,            // the server answers with an empty body: the 8-second bound runs out
};

struct OperationInfo {
    const char* method;
    const char* path;
    const char* grantedBody;
    const char* refusedBody;
};

// Each granted list holds exactly one entry, which is where the "is 1" log lines and the list
// sizes of 1 come from. The return after the switch gives null pointers and is reached only by a
// value outside the enum.
OperationInfo InfoOf(Operation operation) {
    switch (operation) {
        case Operation::kRegAppId:
            return {"POST", "/auth/regappid", R"({"success":true,"regappid":"app-0001"})",
                    R"({"success":false,"code":7,"message":"name unknown"})"};
        case Operation::kGetToken:
            return {"POST", "/auth/gettoken", R"({"success":true,"token":"tok-0001"})",
                    R"({"success":false,"code":401,"message":"appid expired"})"};
        case Operation::kCallStations:
            return {"GET", "/manual/api/pa/call_stations",
                    R"({"success":true,"result":[{"id":11,"name":"desk","status":"idle"}]})",
                    R"({"success":false,"code":5,"message":"token expired"})"};
        case Operation::kSubsystems:
            return {"GET", "/manual/api/pa/subsystems",
                    R"({"success":true,"result":[{"id":21,"name":"north"}]})",
                    R"({"success":false,"code":5,"message":"token expired"})"};
        case Operation::kZones:
            return {"GET", "/manual/api/pa/zones",
                    R"({"success":true,"result":[{"id":31,"name_en":"hall","name_zh":"x"}]})",
                    R"({"success":false,"code":5,"message":"token expired"})"};
    }
    return {};
}

// Calls the operation directly on the test's thread, so flags, reports and log lines can be read
// as soon as it returns.
void RunOperation(CPaProtocol& protocol, Operation operation) {
    switch (operation) {
        case Operation::kRegAppId:
            protocol.RegAppId(ProtocolTesting::State(protocol).authName,
                              ProtocolTesting::State(protocol).userNum);
            break;
        case Operation::kGetToken:
            // The id passed here differs from the stored "app-old", which must still be there
            // afterwards: asking for a token does not store the id it was asked with.
            protocol.GetToken("app-0001", 1700000000);
            break;
        case Operation::kCallStations:
            protocol.QueryCallStations();
            break;
        case Operation::kSubsystems:
            protocol.QuerySubsystems();
            break;
        case Operation::kZones:
            protocol.QueryZones();
            break;
    }
}

// Rows are filled by position, so the order of the five numbers matters. RegGranted reads 1, 0, 0,
// 1, 1: registration was due and the token was not; afterwards the registration is settled, a
// token is due and the link is reported up.
struct FlagCase {
    const char* name;
    Operation operation;
    Outcome outcome;
    uint8_t needRegisterBefore, needTokenBefore;
    uint8_t needRegisterAfter, needTokenAfter;
    uint8_t link;  // value of the one link report
    std::vector<LogLine> lines;
};

// GoogleTest prints the parameter through this when a row fails; without it the struct would
// appear as a dump of its bytes.
std::ostream& operator<<(std::ostream& out, const FlagCase& c) {
    return out << c.name;
}

// Each expected line carries 7 as its first field, the same number that stands in "RTU[7]" and
// opens each expected report.
LogLine Line(unsigned level, std::string text) {
    return {7, level, std::move(text)};
}

// The transport's cause, said at the first exchange of a spell without replies.
LogLine RefusedOutage() {
    return Line(4,
                "RTU[7] link to the PA server down: connection refused (error 111); said once "
                "until it answers again");
}
// Expected for kNoReply as well, although the server does answer there: a reply with an empty body
// counts as none, and the exchange runs to its bound.
LogLine SilentOutage() {
    return Line(4,
                "RTU[7] link to the PA server down: no reply within the 8-second bound, or the "
                "transfer broke off; said once until it "
                "answers again");
}

// A refused connect uses this with an empty message and code 0, so both labels still appear, with
// nothing after the first and 0 after the second. The spelling "occured" is part of the text
// compared and must match the log.
LogLine RegRefusal(const std::string& message, int code) {
    return Line(1, "RTU[7] regappid occured error, " + kReason + message + ", " + kCode +
                       std::to_string(code));
}

LogLine TokenRefusal(const std::string& message, int code) {
    return Line(1, "RTU[7] gettoken occured error, " + kReason + message + ", " + kCode +
                       std::to_string(code));
}

using O = Operation;
using R = Outcome;

// Starting flags are chosen so that every write of a row shows: a flag the row sets to 0
// starts at 1, and one it sets to 1 starts at 0.
const FlagCase kCases[] = {
    {"RegGranted",
     O::kRegAppId,
     R::kGranted,
     1,
     0,
     0,
     1,
     1,
     {Line(1, "regappid success, regappid" + kColon + "<8 bytes, hidden>")}},
    {"RegRefused", O::kRegAppId, R::kRefused, 0, 0, 1, 1, 1, {RegRefusal("name unknown", 7)}},
    // A reply that does not parse is still an answer: the registration counts as done.
    {"RegNotJson", O::kRegAppId, R::kNotJson, 1, 0, 0, 1, 1, {}},
    // The connect-failure text parses and has no "success": a refusal without reason or code.
    {"RegConnectionRefused",
     O::kRegAppId,
     R::kConnectionRefused,
     0,
     0,
     1,
     1,
     0,
     {RefusedOutage(), RegRefusal("", 0)}},
    {"RegNoReply",
     O::kRegAppId,
     R::kNoReply,
     0,
     0,
     1,
     1,
     0,
     {SilentOutage(), Line(4, "appid_callback is NULL!")}},

    {"TokenGranted",
     O::kGetToken,
     R::kGranted,
     0,
     1,
     0,
     0,
     1,
     {Line(1, "success_tokenid" + kColon + "<8 bytes, hidden>")}},
    {"TokenRefused",
     O::kGetToken,
     R::kRefused,
     0,
     0,
     1,
     1,
     1,
     {TokenRefusal("appid expired", 401)}},
    {"TokenNotJson", O::kGetToken, R::kNotJson, 0, 1, 0, 0, 1, {}},
    {"TokenConnectionRefused",
     O::kGetToken,
     R::kConnectionRefused,
     0,
     0,
     1,
     1,
     0,
     {RefusedOutage(), TokenRefusal("", 0)}},
    {"TokenNoReply",
     O::kGetToken,
     R::kNoReply,
     0,
     0,
     1,
     1,
     0,
     {SilentOutage(), Line(4, "token_callback is NULL!")}},

    {"CallStationsGranted",
     O::kCallStations,
     R::kGranted,
     0,
     0,
     0,
     0,
     1,
     {Line(1, "Num of call_stations is 1")}},
    {"CallStationsRefused", O::kCallStations, R::kRefused, 0, 0, 1, 1, 1, {}},
    {"CallStationsNotJson", O::kCallStations, R::kNotJson, 0, 0, 0, 0, 1, {}},
    {"CallStationsConnectionRefused",
     O::kCallStations,
     R::kConnectionRefused,
     0,
     0,
     1,
     1,
     0,
     {RefusedOutage()}},
    {"CallStationsNoReply",
     O::kCallStations,
     R::kNoReply,
     0,
     0,
     1,
     1,
     0,
     {SilentOutage(), Line(4, "call_stations_callback is NULL!")}},

    {"SubsystemsGranted",
     O::kSubsystems,
     R::kGranted,
     0,
     0,
     0,
     0,
     1,
     {Line(1, "Num of subsystems is 1")}},
    {"SubsystemsRefused", O::kSubsystems, R::kRefused, 0, 0, 1, 1, 1, {}},
    {"SubsystemsNotJson", O::kSubsystems, R::kNotJson, 0, 0, 0, 0, 1, {}},
    {"SubsystemsConnectionRefused",
     O::kSubsystems,
     R::kConnectionRefused,
     0,
     0,
     1,
     1,
     0,
     {RefusedOutage()}},
    {"SubsystemsNoReply",
     O::kSubsystems,
     R::kNoReply,
     0,
     0,
     1,
     1,
     0,
     {SilentOutage(), Line(4, "subsystems_callback is NULL!")}},

    // The zone poll clears `needRegister` before anything else, so it starts at 1 here.
    {"ZonesGranted", O::kZones, R::kGranted, 1, 0, 0, 0, 1, {Line(1, "Num of zones id 1")}},
    {"ZonesRefused", O::kZones, R::kRefused, 1, 0, 1, 1, 1, {}},
    {"ZonesNotJson", O::kZones, R::kNotJson, 1, 0, 0, 0, 1, {}},
    {"ZonesConnectionRefused", O::kZones, R::kConnectionRefused, 1, 0, 1, 1, 0, {RefusedOutage()}},
    {"ZonesNoReply",
     O::kZones,
     R::kNoReply,
     1,
     0,
     1,
     1,
     0,
     {SilentOutage(), Line(4, "zones_callback is NULL!")}},
};

// Holds no state: each row makes its own servers and its own rig, so flags, log lines and the
// spell without replies cannot carry over from one row to the next.
class FlagTable : public testing::TestWithParam<FlagCase> {};

// Prepares the server for the row's outcome, plants known flags and old values, runs one operation
// and then compares everything it can leave behind. Reports and log lines are compared as whole
// lists, so an extra one fails the row just as a missing one does.
TEST_P(FlagTable, LeavesFlagsReportAndLogLines) {
    const FlagCase& c = GetParam();
    const OperationInfo info = InfoOf(c.operation);
    HttpTestServer server;
    RefusingAddress refusing;
    switch (c.outcome) {
        case Outcome::kGranted:
            server.Reply(info.method, info.path, 200, info.grantedBody);
            break;
        case Outcome::kRefused:
            server.Reply(info.method, info.path, 200, info.refusedBody);
            break;
        case Outcome::kNotJson:
            server.Reply(info.method, info.path, 200, "<html>busy</html>", "text/html");
            break;
        case Outcome::kNoReply:
            server.Reply(info.method, info.path, 200, "");
            break;
        // Nothing to prepare: the rig is pointed at the refusing address below, and the server
        // made for this row is not contacted.
        case Outcome::kConnectionRefused:
            break;
    }
    const bool refuses = c.outcome == Outcome::kConnectionRefused;
    ProtocolRig rig(refuses ? refusing.BaseAddress() : server.BaseAddress());
    CPaProtocol& protocol = rig.Bare();
    {
        // The lock covers only these two strings and ends with the block. It must not be held
        // across RunOperation: std::mutex is not recursive, so an operation that locks it on this
        // thread would hang.
        std::lock_guard<std::mutex> lock(ProtocolTesting::State(protocol).stateMutex);
        // Old values rather than empty ones, so that a failed operation that cleared them would be
        // told apart from one that left them alone.
        ProtocolTesting::State(protocol).regAppId = "app-old";
        ProtocolTesting::State(protocol).token = "tok-old";
    }
    ProtocolTesting::State(protocol).needRegister = c.needRegisterBefore;
    ProtocolTesting::State(protocol).needToken = c.needTokenBefore;

    RunOperation(protocol, c.operation);

    EXPECT_EQ(ProtocolTesting::State(protocol).needRegister, c.needRegisterAfter);
    EXPECT_EQ(ProtocolTesting::State(protocol).needToken, c.needTokenAfter);
    // The same for all rows: idle has to read 1 after a failed exchange as well as after a granted
    // one.
    EXPECT_EQ(ProtocolTesting::State(protocol).idle, 1);
    // Exactly one report per operation. A row that writes both flags still reports the link once.
    EXPECT_EQ(rig.recorder.Reports(), (std::vector<SinkReport>{{7, 1, c.link}}));
    EXPECT_EQ(rig.recorder.Lines(), c.lines);
    if (!refuses) {
        const auto requests = server.Requests();
        // One request and no second try, even for a refusal or for the empty reply that runs to
        // the bound. The check comes before the indexing because element 0 must exist.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, info.method);
        EXPECT_EQ(requests[0].path, info.path);
    }

    // The granted value is stored only when the server grants it.
    const bool granted = c.outcome == Outcome::kGranted;
    // The && binds tighter than the ?:, so the new value is expected only if both conditions hold;
    // in all other rows the planted value must survive. The token and list checks below are built
    // the same way.
    EXPECT_EQ(protocol.RegAppIdCopy(),
              granted && c.operation == Operation::kRegAppId ? "app-0001" : "app-old");
    EXPECT_EQ(protocol.Token(),
              granted && c.operation == Operation::kGetToken ? "tok-0001" : "tok-old");
    EXPECT_EQ(ProtocolTesting::State(protocol).callStations.size(),
              granted && c.operation == O::kCallStations ? 1u : 0u);
    EXPECT_EQ(ProtocolTesting::State(protocol).subsystems.size(),
              granted && c.operation == O::kSubsystems ? 1u : 0u);
    EXPECT_EQ(ProtocolTesting::State(protocol).zones.size(),
              granted && c.operation == O::kZones ? 1u : 0u);
}

// The row's name becomes part of the test's name, so it must be unique within kCases and made of
// letters and digits, without spaces.
INSTANTIATE_TEST_SUITE_P(EveryOperation, FlagTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FlagCase>& param) {
                             return std::string(param.param.name);
                         });

// A call-station poll whose exchange fails, then subsystem and zone polls that are answered:
// the zone poll withdraws the demand for registration, so only a new token is asked for.
TEST(FlagTableSequence, ZonePollAfterFailedCallStationPollLeavesOnlyTheTokenDue) {
    HttpTestServer server;
    RefusingAddress refusing;
    server.Reply("GET", "/manual/api/pa/subsystems", 200, InfoOf(O::kSubsystems).grantedBody);
    server.Reply("GET", "/manual/api/pa/zones", 200, InfoOf(O::kZones).grantedBody);
    ProtocolRig rig(server.BaseAddress());
    CPaProtocol& protocol = rig.Bare();
    // Both flags start at 0 so that the 1s seen after the failed poll can only come from that
    // poll.
    ProtocolTesting::State(protocol).needRegister = 0;
    ProtocolTesting::State(protocol).needToken = 0;

    // The rig takes one address, so the outage is played by swapping serverUrl between polls. The
    // servers themselves stay as they are.
    ProtocolTesting::State(protocol).serverUrl = refusing.BaseUrl();
    protocol.QueryCallStations();
    EXPECT_EQ(ProtocolTesting::State(protocol).needRegister, 1);
    EXPECT_EQ(ProtocolTesting::State(protocol).needToken, 1);
    ProtocolTesting::State(protocol).serverUrl = server.BaseUrl();
    protocol.QuerySubsystems();
    // An answered subsystem poll takes back neither flag, although the link is up again. The pair
    // goes from 1, 1 to 0, 1 only with the zone poll, which clears needRegister and leaves
    // needToken.
    EXPECT_EQ(ProtocolTesting::State(protocol).needRegister, 1);
    protocol.QueryZones();

    EXPECT_EQ(ProtocolTesting::State(protocol).needRegister, 0);
    EXPECT_EQ(ProtocolTesting::State(protocol).needToken, 1);
    // One report per poll and not per change: the second and third are equal and both are
    // expected.
    EXPECT_EQ(rig.recorder.Reports(), (std::vector<SinkReport>{{7, 1, 0}, {7, 1, 1}, {7, 1, 1}}));
    // The failed poll begins a spell without replies, and the next answer ends it.
    const std::vector<LogLine> lines = rig.recorder.Lines();
    // The outage, the recovery and one count for each answered poll. The failed call-station poll
    // adds no line besides the outage, and the recovery comes before the count of the poll that
    // brought it.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], RefusedOutage());
    EXPECT_EQ(lines[1].level, 4u);
    // The line contains a measured time, so only the text on either side of it is compared. A
    // search with rfind from position 0 can match only at the very start, which makes this a
    // prefix check.
    EXPECT_EQ(
        lines[1].text.rfind("RTU[7] link to the PA server up again after 1 exchange without a "
                            "reply in ",
                            0),
        0u)
        << lines[1].text;
    EXPECT_NE(lines[1].text.find(" s (the last: connection refused (error 111))"),
              std::string::npos)
        << lines[1].text;
    EXPECT_EQ(lines[2], Line(1, "Num of subsystems is 1"));
    EXPECT_EQ(lines[3], Line(1, "Num of zones id 1"));
}

// A zone poll that fails after two answered polls leaves both flags at 1.
TEST(FlagTableSequence, FailedZonePollAfterAnsweredPollsLeavesBothFlagsSet) {
    HttpTestServer server;
    RefusingAddress refusing;
    server.Reply("GET", "/manual/api/pa/call_stations", 200, InfoOf(O::kCallStations).grantedBody);
    server.Reply("GET", "/manual/api/pa/subsystems", 200, InfoOf(O::kSubsystems).grantedBody);
    ProtocolRig rig(server.BaseAddress());
    CPaProtocol& protocol = rig.Bare();
    ProtocolTesting::State(protocol).needRegister = 0;
    ProtocolTesting::State(protocol).needToken = 0;

    protocol.QueryCallStations();
    protocol.QuerySubsystems();
    // From here on the server is no longer reached, so the zone poll, for which it was given no
    // reply, meets a refused connect.
    ProtocolTesting::State(protocol).serverUrl = refusing.BaseUrl();
    protocol.QueryZones();

    EXPECT_EQ(ProtocolTesting::State(protocol).needRegister, 1);
    EXPECT_EQ(ProtocolTesting::State(protocol).needToken, 1);
    EXPECT_EQ(rig.recorder.Reports(), (std::vector<SinkReport>{{7, 1, 1}, {7, 1, 1}, {7, 1, 0}}));
}

}  // namespace
