// Microphones: the per-zone answer of start_mic, the call station that already talks, and
// what stop_mic frees.

#include "tools/pa-sim/mic_desk.h"

#include <gtest/gtest.h>

#include "tools/pa-sim/envelope.h"

namespace {

// A text that does not parse fails the running test but still returns a value, so the checks after
// it run too. The bare text "null" parses into a null value, which is how a test hands the desk a
// request with no members at all.
Json::Value Body(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream stream(text);
    EXPECT_TRUE(Json::parseFromStream(builder, stream, &value, &errors)) << errors;
    return value;
}

// Two call stations are needed so that one can hold a zone while the other asks for it. The zone
// ids 1 and 4 are deliberately not consecutive, and 9 stays free as an id that no list knows. The
// Chinese names are spelled as UTF-8 bytes, so they do not depend on the encoding of this source
// file.
Directory SmallDirectory() {
    Directory directory;
    directory.callStations = {{301, "Control room", "idle"}, {302, "Platform", "idle"}};
    directory.subsystems = {{101, "Station PA"}, {102, "Platform PA"}};
    directory.zones = {{1, "Platform 1", "\xE4\xB8\x80"}, {4, "Ticket hall", "\xE5\x8E\x85"}};
    return directory;
}

class MicDeskTest : public testing::Test {
  protected:
    // Replies are compared as compact text. JsonCpp keeps object members sorted by key, so "code"
    // comes before "message", "result" and "success" whatever order the desk set them in.
    std::string Start(const std::string& body) { return WriteCompact(desk_.StartMic(Body(body))); }
    std::string Stop(const std::string& body) { return WriteCompact(desk_.StopMic(Body(body))); }

    // GoogleTest builds a new fixture for each test, so a talk started in one test cannot keep a
    // zone busy in the next.
    MicDesk desk_{SmallDirectory()};
};

TEST_F(MicDeskTest, StartAnswersEveryListedZone) {
    EXPECT_EQ(Start(R"({"call_station_id":301,"subsystem_ids":[101,102],"zone_ids":[1,4]})"),
              R"({"code":200,"message":"ok","result":[{"id":1,"reason":"ok","result":true},)"
              R"({"id":4,"reason":"ok","result":true}],"success":true})");
    EXPECT_EQ(WriteCompact(desk_.Talking()),
              R"([{"call_station_id":301,"subsystem_ids":[101,102],"zone_ids":[1,4]}])");
    // The list keeps the directory's order, so index 0 is call station 301. Its "idle" from the
    // directory gives way to "talking", while 302, which started nothing, keeps its own status.
    EXPECT_EQ(desk_.CallStations()[0]["status"].asString(), "talking");
    EXPECT_EQ(desk_.CallStations()[1]["status"].asString(), "idle");
}

TEST_F(MicDeskTest, UnknownBusyAndRepeatedZonesAreRefusedOneByOne) {
    // Call station 302 takes zone 4 first, so that the request of 301 below finds it in use.
    Start(R"({"call_station_id":302,"subsystem_ids":[101],"zone_ids":[4]})");
    // The list 1, 1, 4, 9 meets four outcomes in turn: opened, repeated, held by 302, unknown. The
    // answers keep the order of the request, and the repeated id gets an entry of its own. One
    // opened zone is enough for code 200, so a caller has to read the entries to learn which zones
    // are live.
    EXPECT_EQ(Start(R"({"call_station_id":301,"subsystem_ids":[101],"zone_ids":[1,1,4,9]})"),
              R"({"code":200,"message":"ok","result":[)"
              R"({"id":1,"reason":"ok","result":true},)"
              R"({"id":1,"reason":"zone 1 is listed twice","result":false},)"
              R"({"id":4,"reason":"zone 4 is in use by call station 302","result":false},)"
              R"({"id":9,"reason":"zone 9 is not known","result":false}],"success":true})");
}

TEST_F(MicDeskTest, NoZoneOpenedIsARefusalThatStillListsTheZones) {
    EXPECT_EQ(Start(R"({"call_station_id":301,"subsystem_ids":[101],"zone_ids":[9]})"),
              R"({"code":409,"message":"no zone could be opened","result":[)"
              R"({"id":9,"reason":"zone 9 is not known","result":false}],"success":false})");
    // A start that opened nothing must not leave a talk behind, or call station 301 would count as
    // talking without holding a zone.
    EXPECT_EQ(WriteCompact(desk_.Talking()), "[]");
}

TEST_F(MicDeskTest, ACallStationThatTalksIsRefusedUntilItStops) {
    const std::string body = R"({"call_station_id":301,"subsystem_ids":[101],"zone_ids":[1]})";
    Start(body);
    // The same request again is refused because of the call station, not because zone 1 is busy:
    // the reply has no "result" list.
    EXPECT_EQ(Start(body),
              R"({"code":409,"message":"call station 301 is already talking","success":false})");
    EXPECT_EQ(Stop(R"({"call_station_id":301})"),
              R"({"code":200,"message":"ok","result":[{"id":1,"reason":"released","result":true}],)"
              R"("success":true})");
    EXPECT_EQ(Stop(R"({"call_station_id":301})"),
              R"({"code":409,"message":"call station 301 is not talking","success":false})");
    // Stopping freed both the call station and zone 1, so the very same request succeeds once
    // more.
    EXPECT_EQ(Start(body).find(R"("success":true)") != std::string::npos, true);
}

TEST_F(MicDeskTest, RequestsWithMissingOrUnknownMembersAreRefusedWhole) {
    // Pairs of a request and its whole reply. The first row lacks all three members and gets the
    // complaint about call_station_id, so that one is looked at before the lists. A value of the
    // wrong kind gives 400, a well-formed id that is not in the directory 404. An unknown
    // subsystem refuses the whole request, unlike an unknown zone, which only spoils its own
    // entry.
    const std::pair<const char*, const char*> cases[] = {
        {"null", R"({"code":400,"message":"call_station_id is missing","success":false})"},
        {R"({"subsystem_ids":[101],"zone_ids":[1]})",
         R"({"code":400,"message":"call_station_id is missing","success":false})"},
        {R"({"call_station_id":"301","subsystem_ids":[101],"zone_ids":[1]})",
         R"({"code":400,"message":"call_station_id must be a whole number","success":false})"},
        {R"({"call_station_id":9,"subsystem_ids":[101],"zone_ids":[1]})",
         R"({"code":404,"message":"call station 9 is not known","success":false})"},
        {R"({"call_station_id":301,"zone_ids":[1]})",
         R"({"code":400,"message":"subsystem_ids is missing or empty","success":false})"},
        {R"({"call_station_id":301,"subsystem_ids":[],"zone_ids":[1]})",
         R"({"code":400,"message":"subsystem_ids is missing or empty","success":false})"},
        {R"({"call_station_id":301,"subsystem_ids":[0],"zone_ids":[1]})",
         R"({"code":404,"message":"subsystem 0 is not known","success":false})"},
        {R"({"call_station_id":301,"subsystem_ids":["a"],"zone_ids":[1]})",
         R"({"code":400,"message":"subsystem_ids must hold whole numbers","success":false})"},
        {R"({"call_station_id":301,"subsystem_ids":[101]})",
         R"({"code":400,"message":"zone_ids is missing or empty","success":false})"},
    };
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.first);
        EXPECT_EQ(Start(bad.first), bad.second);
    }
    EXPECT_EQ(Stop("null"),
              R"({"code":400,"message":"call_station_id is missing","success":false})");
    EXPECT_EQ(Stop(R"({"call_station_id":9})"),
              R"({"code":404,"message":"call station 9 is not known","success":false})");
    // None of the refused requests may have left a talk behind.
    EXPECT_EQ(WriteCompact(desk_.Talking()), "[]");
}

TEST_F(MicDeskTest, ResetEndsEveryTalk) {
    Start(R"({"call_station_id":301,"subsystem_ids":[101],"zone_ids":[1]})");
    desk_.Reset();
    EXPECT_EQ(WriteCompact(desk_.Talking()), "[]");
}

TEST_F(MicDeskTest, ListsCarryTheDirectoryInUtf8) {
    EXPECT_EQ(WriteCompact(desk_.Zones()),
              "[{\"id\":1,\"name_en\":\"Platform 1\",\"name_zh\":\"\xE4\xB8\x80\"},"
              "{\"id\":4,\"name_en\":\"Ticket hall\",\"name_zh\":\"\xE5\x8E\x85\"}]");
    EXPECT_EQ(WriteCompact(desk_.Subsystems()),
              R"([{"id":101,"name":"Station PA"},{"id":102,"name":"Platform PA"}])");
}

}  // namespace
