// The three directory polls on a protocol object without threads: the requests they send,
// the lists they keep, the index tables they fill and never empty, and replies of every shape.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/pa_protocol_testing.h"
#include "tests/support/http_test_server.h"
#include "tests/support/protocol_rig.h"
#include "tests/support/raw_tcp_server.h"

namespace {

// Builds an expected log line; the leading 7 is the same first value that the expected sink
// reports start with.
LogLine Line(unsigned level, std::string text) {
    return {7, level, std::move(text)};
}

// Picks the poll, so that one test body can serve all three. A new value needs a case in InfoOf,
// RunPoll and ListIds; Kept and IndexOf decide by comparison instead and would treat it like the
// zones: 16 entries and an empty index.
enum class Poll { kCallStations, kSubsystems, kZones };

struct PollInfo {
    const char* path;
    const char* countPrefix;  // the count line without its number
};

PollInfo InfoOf(Poll poll) {
    switch (poll) {
        case Poll::kCallStations:
            return {"/manual/api/pa/call_stations", "Num of call_stations is "};
        case Poll::kSubsystems:
            return {"/manual/api/pa/subsystems", "Num of subsystems is "};
        case Poll::kZones:
            // The tests compare these texts whole with the recorded lines, so "zones id" has to
            // stay exactly as the poll logs it.
            return {"/manual/api/pa/zones", "Num of zones id "};
    }
    // Reached only by a value outside the enumerators; both pointers are then null.
    return {};
}

void RunPoll(CPaProtocol& protocol, Poll poll) {
    switch (poll) {
        case Poll::kCallStations:
            protocol.QueryCallStations();
            break;
        case Poll::kSubsystems:
            protocol.QuerySubsystems();
            break;
        case Poll::kZones:
            protocol.QueryZones();
            break;
    }
}

std::vector<int32_t> ListIds(CPaProtocol& protocol, Poll poll) {
    std::vector<int32_t> ids;
    switch (poll) {
        case Poll::kCallStations:
            for (const auto& entry : ProtocolTesting::State(protocol).callStations)
                ids.push_back(entry.id);
            break;
        case Poll::kSubsystems:
            for (const auto& entry : ProtocolTesting::State(protocol).subsystems)
                ids.push_back(entry.id);
            break;
        case Poll::kZones:
            for (const auto& entry : ProtocolTesting::State(protocol).zones)
                ids.push_back(entry.id);
            break;
    }
    return ids;
}

// The poll's index as position -> id (the zone poll has none).
std::map<uint32_t, int32_t> IndexOf(CPaProtocol& protocol, Poll poll) {
    std::lock_guard<std::mutex> lock(ProtocolTesting::State(protocol).stateMutex);
    std::map<uint32_t, int32_t> index;
    if (poll == Poll::kCallStations) {
        for (const auto& [position, id] : ProtocolTesting::State(protocol).callStationIndex)
            index[position] = id;
    } else if (poll == Poll::kSubsystems) {
        index = ProtocolTesting::State(protocol).subsystemIndex;
    }
    return index;
}

// A "result" array of `count` elements with the ids first, first + 1, ...
std::string ListReply(int count, int first) {
    // Each element carries the fields of all three record kinds, so one reply suits whichever poll
    // asks. ListReply(2, 900) lists ids 900 and 901 with the names n0 and n1; a count of 0 gives
    // an empty array, which is still a valid result.
    std::string result;
    for (int i = 0; i < count; ++i) {
        if (i > 0) result += ",";
        result += "{\"id\":" + std::to_string(first + i) + ",\"name\":\"n" + std::to_string(i) +
                  "\",\"status\":\"idle\",\"name_en\":\"e\",\"name_zh\":\"z\"}";
    }
    return "{\"success\":true,\"code\":0,\"message\":\"\",\"result\":[" + result + "]}";
}

// The ids that ListReply lists for the same arguments, in the same order: Ids(3, 200) is 200, 201,
// 202.
std::vector<int32_t> Ids(int count, int first) {
    std::vector<int32_t> ids;
    for (int i = 0; i < count; ++i) ids.push_back(first + i);
    return ids;
}

// Numbers the ids from position 0: Positions(Ids(3, 200)) maps 0 to 200, 1 to 201 and 2 to 202.
std::map<uint32_t, int32_t> Positions(std::vector<int32_t> ids) {
    std::map<uint32_t, int32_t> index;
    for (size_t i = 0; i < ids.size(); ++i) index[static_cast<uint32_t>(i)] = ids[i];
    return index;
}

// The entries a list keeps: those its index is built from (zones: one per bit of the mask).
std::vector<int32_t> Kept(std::vector<int32_t> ids, Poll poll) {
    const size_t kept = poll == Poll::kCallStations ? 8 : poll == Poll::kSubsystems ? 32 : 16;
    // Only a longer list is cut, because resize would pad a shorter one with zeros. Twenty zones
    // become the first 16; five stay five.
    if (ids.size() > kept) ids.resize(kept);
    return ids;
}

struct ListCase {
    const char* name;
    Poll poll;
    std::vector<int> listSizes;  // one poll per entry; poll r lists ids 100 * r + 0, 1, ...
    // The index expected after the last poll; empty for the zone cases, as IndexOf has nothing to
    // read for them.
    std::map<uint32_t, int32_t> index;
};

// GoogleTest prints a parameter through this operator; without it a failure would show the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const ListCase& c) {
    return out << c.name;
}

// Where both maps have a position, `low` wins, so the newer list goes first. Merging ids 200 to
// 202 over ids 100 to 104 gives 200, 201, 202, 103, 104 at positions 0 to 4.
std::map<uint32_t, int32_t> Merge(std::map<uint32_t, int32_t> low,
                                  const std::map<uint32_t, int32_t>& high) {
    std::map<uint32_t, int32_t> merged = high;
    for (const auto& [position, id] : low) merged[position] = id;
    return merged;
}

// In the cases with two polls the first lists ids from 100 and the second from 200, with fewer
// than 100 entries each. The ranges never overlap, so each id in the index tells which poll wrote
// it.
const ListCase kListCases[] = {
    // Only eight call stations become reachable, however many the server lists.
    {"TenCallStations", Poll::kCallStations, {10}, Positions(Ids(8, 100))},
    // A shorter list updates the positions it reaches; the rest keep the earlier ids.
    {"ThreeCallStationsAfterFive",
     Poll::kCallStations,
     {5, 3},
     Merge(Positions(Ids(3, 200)), Positions(Ids(5, 100)))},
    {"NoCallStationsAfterFive", Poll::kCallStations, {5, 0}, Positions(Ids(5, 100))},
    // One position per bit of the subsystem mask.
    {"FortySubsystems", Poll::kSubsystems, {40}, Positions(Ids(32, 100))},
    {"TwoSubsystemsAfterFour",
     Poll::kSubsystems,
     {4, 2},
     Merge(Positions(Ids(2, 200)), Positions(Ids(4, 100)))},
    {"NoSubsystemsAfterFour", Poll::kSubsystems, {4, 0}, Positions(Ids(4, 100))},
    {"FiveZonesTwice", Poll::kZones, {5, 5}, {}},
    {"TwentyZones", Poll::kZones, {20}, {}},
    {"FiveThousandCallStations", Poll::kCallStations, {5000}, Positions(Ids(8, 100))},
    {"NoZonesAfterFive", Poll::kZones, {5, 0}, {}},
};

class DirectoryList : public testing::TestWithParam<ListCase> {};

TEST_P(DirectoryList, HoldsTheLatestListAndAnIndexThatIsNeverEmptied) {
    const ListCase& c = GetParam();
    const PollInfo info = InfoOf(c.poll);
    HttpTestServer server;
    ProtocolRig rig(server.BaseAddress());
    CPaProtocol& protocol = rig.Bare();
    ProtocolTesting::State(protocol).needRegister = 0;
    ProtocolTesting::State(protocol).needToken = 0;

    std::vector<LogLine> lines;
    for (size_t round = 0; round < c.listSizes.size(); ++round) {
        const int first = 100 * static_cast<int>(round + 1);
        server.Reply("GET", info.path, 200, ListReply(c.listSizes[round], first));
        RunPoll(protocol, c.poll);
        // The count line has the full count; the list only what the system uses.
        EXPECT_EQ(ListIds(protocol, c.poll), Kept(Ids(c.listSizes[round], first), c.poll));
        lines.push_back(Line(1, info.countPrefix + std::to_string(c.listSizes[round])));
    }

    EXPECT_EQ(IndexOf(protocol, c.poll), c.index);
    EXPECT_EQ(rig.recorder.Lines(), lines);
    EXPECT_EQ(rig.recorder.Reports(), std::vector<SinkReport>(c.listSizes.size(), {7, 1, 1}));
    EXPECT_EQ(ProtocolTesting::State(protocol).needRegister, 0);
    EXPECT_EQ(ProtocolTesting::State(protocol).needToken, 0);
}

INSTANTIATE_TEST_SUITE_P(Polls, DirectoryList, testing::ValuesIn(kListCases),
                         [](const testing::TestParamInfo<ListCase>& param) {
                             // GoogleTest accepts only letters, digits and underscores in this
                             // suffix and needs it to be unique within the suite, so the case
                             // names have to keep to that.
                             return std::string(param.param.name);
                         });

TEST(DirectoryRecords, KeepEveryFieldInReplyOrder) {
    HttpTestServer server;
    server.Reply("GET", "/manual/api/pa/call_stations", 200,
                 R"({"success":true,"result":[{"id":3,"name":"Desk A","status":"busy"},)"
                 R"({"id":1,"name":"Desk B","status":"idle"}]})");
    server.Reply("GET", "/manual/api/pa/subsystems", 200,
                 R"({"success":true,"result":[{"id":42,"name":"North wing"}]})");
    server.Reply("GET", "/manual/api/pa/zones", 200,
                 "{\"success\":true,\"result\":[{\"id\":9,\"name_en\":\"Hall\","
                 "\"name_zh\":\"\xB4\xF3\xCC\xFC\"}]}");
    ProtocolRig rig(server.BaseAddress());
    CPaProtocol& protocol = rig.Bare();

    protocol.QueryCallStations();
    protocol.QuerySubsystems();
    protocol.QueryZones();

    ASSERT_EQ(ProtocolTesting::State(protocol).callStations.size(), 2u);
    EXPECT_EQ(ProtocolTesting::State(protocol).callStations[0].id, 3);
    EXPECT_EQ(ProtocolTesting::State(protocol).callStations[0].name, "Desk A");
    EXPECT_EQ(ProtocolTesting::State(protocol).callStations[0].status, "busy");
    EXPECT_EQ(ProtocolTesting::State(protocol).callStations[1].id, 1);
    EXPECT_EQ(ProtocolTesting::State(protocol).callStations[1].name, "Desk B");
    EXPECT_EQ(ProtocolTesting::State(protocol).callStations[1].status, "idle");
    ASSERT_EQ(ProtocolTesting::State(protocol).subsystems.size(), 1u);
    EXPECT_EQ(ProtocolTesting::State(protocol).subsystems[0].id, 42);
    EXPECT_EQ(ProtocolTesting::State(protocol).subsystems[0].name, "North wing");
    ASSERT_EQ(ProtocolTesting::State(protocol).zones.size(), 1u);
    EXPECT_EQ(ProtocolTesting::State(protocol).zones[0].id, 9);
    EXPECT_EQ(ProtocolTesting::State(protocol).zones[0].name_en, "Hall");
    EXPECT_EQ(ProtocolTesting::State(protocol).zones[0].name_zh, "\xB4\xF3\xCC\xFC");
}

// One odd reply, sent after a good one that listed two entries.
struct ShapeCase {
    const char* name;
    Poll poll;
    std::string reply;
    // None differs from an empty vector: none expects the old list and no count line, while an
    // empty vector would expect an emptied list and a count of 0.
    std::optional<std::vector<int32_t>> ids;  // the list afterwards; none: unchanged
    bool refusal;                             // "success" false or missing: both flags 1
};

std::ostream& operator<<(std::ostream& out, const ShapeCase& c) {
    return out << c.name;
}

// An id that is missing or unusable reads as 0, and its element still counts. Only a boolean true
// at the top level is a success: the text "true" and an object wrapped in an array both count as
// refusals. ElementsOfOtherTypes has ten elements, so its count line expects 10, while the
// expected list is cut to the first eight.
const ShapeCase kShapeCases[] = {
    {"ElementWithoutId", Poll::kCallStations, R"({"success":true,"result":[{"name":"x"}]})",
     std::vector<int32_t>{0}, false},
    // A refusal does not stop the poll: the list is still taken.
    {"RefusalWithList", Poll::kCallStations, R"({"success":false,"result":[{"id":7}]})",
     std::vector<int32_t>{7}, true},
    {"ZoneRefusalWithList", Poll::kZones, R"({"success":false,"result":[{"id":7},{"id":8}]})",
     std::vector<int32_t>{7, 8}, true},
    {"ResultAnObject", Poll::kCallStations, R"({"success":true,"result":{"id":1}})", std::nullopt,
     false},
    {"ResultMissing", Poll::kSubsystems, R"({"success":true})", std::nullopt, false},
    {"ResultNull", Poll::kZones, R"({"success":true,"result":null})", std::nullopt, false},
    {"ResultText", Poll::kSubsystems, R"({"success":true,"result":"1,2"})", std::nullopt, false},
    {"TopLevelArray", Poll::kCallStations, R"([{"success":true,"result":[{"id":1}]}])",
     std::nullopt, true},
    {"SuccessAsText", Poll::kSubsystems, R"({"success":"true","result":[{"id":5}]})",
     std::vector<int32_t>{5}, true},
    // Elements and ids of other types read as missing ids; only 32-bit integers count.
    {"ElementsOfOtherTypes", Poll::kCallStations,
     R"({"success":true,"result":[1,"two",null,[3],{"id":"12"},{"id":4294967296},)"
     R"({"id":-2147483649},{"id":{"v":1}},{"id":-2147483648,"name":7,"status":["x"]},)"
     R"({"id":2147483647}]})",
     std::vector<int32_t>{0, 0, 0, 0, 0, 0, 0, 0, -2147483648, 2147483647}, false},
    {"SubsystemElementsOfOtherTypes", Poll::kSubsystems,
     R"({"success":true,"result":[false,{"id":"7","name":{}},{"id":8,"name":null}]})",
     std::vector<int32_t>{0, 0, 8}, false},
};

class DirectoryReply : public testing::TestWithParam<ShapeCase> {};

TEST_P(DirectoryReply, OfAnyShapeNeverThrowsAndChangesTheListOnlyForAResultArray) {
    const ShapeCase& c = GetParam();
    const PollInfo info = InfoOf(c.poll);
    HttpTestServer server;
    ProtocolRig rig(server.BaseAddress());
    CPaProtocol& protocol = rig.Bare();
    ProtocolTesting::State(protocol).needRegister = 0;
    ProtocolTesting::State(protocol).needToken = 0;
    server.Reply("GET", info.path, 200, ListReply(2, 900));
    RunPoll(protocol, c.poll);
    const auto indexBefore = IndexOf(protocol, c.poll);
    rig.recorder.Clear();

    server.Reply("GET", info.path, 200, c.reply);
    RunPoll(protocol, c.poll);

    const std::vector<int32_t> ids = c.ids ? *c.ids : Ids(2, 900);
    EXPECT_EQ(ListIds(protocol, c.poll), Kept(ids, c.poll));
    if (c.poll == Poll::kZones) {
        EXPECT_TRUE(IndexOf(protocol, c.poll).empty());
    } else {
        const size_t bound = c.poll == Poll::kCallStations ? 8 : 32;
        auto index = indexBefore;
        for (size_t i = 0; c.ids && i < ids.size() && i < bound; ++i) {
            index[static_cast<uint32_t>(i)] = ids[i];
        }
        EXPECT_EQ(IndexOf(protocol, c.poll), index);
    }
    const std::vector<LogLine> lines =
        c.ids ? std::vector<LogLine>{Line(1, info.countPrefix + std::to_string(c.ids->size()))}
              : std::vector<LogLine>{};
    EXPECT_EQ(rig.recorder.Lines(), lines);
    EXPECT_EQ(rig.recorder.Reports(), (std::vector<SinkReport>{{7, 1, 1}}));
    EXPECT_EQ(ProtocolTesting::State(protocol).needRegister, c.refusal ? 1 : 0);
    EXPECT_EQ(ProtocolTesting::State(protocol).needToken, c.refusal ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Replies, DirectoryReply, testing::ValuesIn(kShapeCases),
                         [](const testing::TestParamInfo<ShapeCase>& param) {
                             return std::string(param.param.name);
                         });

struct WireCase {
    const char* name;
    Poll poll;
    std::string token;
};

std::ostream& operator<<(std::ostream& out, const WireCase& c) {
    return out << c.name;
}

const WireCase kWireCases[] = {
    {"CallStations", Poll::kCallStations, "tk-7f3a"},
    {"Subsystems", Poll::kSubsystems, "tk-7f3a"},
    {"Zones", Poll::kZones, "tk-7f3a"},
    // 50 bytes of fixed text and 77 of token filled the host's 128-byte buffer exactly; the
    // header text grows, so a longer token is sent whole as well.
    {"TokenOf77", Poll::kCallStations, std::string(77, 'k')},
    {"TokenOf300", Poll::kSubsystems, std::string(300, 'k')},
};

class DirectoryRequest : public testing::TestWithParam<WireCase> {};

TEST_P(DirectoryRequest, IsAGetWithTheTokenHeaderAndAnEmptyBody) {
    const WireCase& c = GetParam();
    RawTcpServer server(
        RawTcpServer::Answer("HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n{\"success\":true}"));
    ProtocolRig rig(server.BaseAddress());
    CPaProtocol& protocol = rig.Bare();
    {
        std::lock_guard<std::mutex> lock(ProtocolTesting::State(protocol).stateMutex);
        ProtocolTesting::State(protocol).token = c.token;
    }

    RunPoll(protocol, c.poll);

    const std::string headers =
        "Content-Type:application/json\r\nAccessTokenThird:" + c.token + "\r\n";
    EXPECT_EQ(ProtocolTesting::State(protocol).requestHeaders, headers);
    const auto received = server.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], std::string("GET ") + InfoOf(c.poll).path +
                               " HTTP/1.1\r\nHost: " + server.BaseAddress() +
                               "\r\nContent-Length: 0\r\n" + headers + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Polls, DirectoryRequest, testing::ValuesIn(kWireCases),
                         [](const testing::TestParamInfo<WireCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
