// The directory file: the shipped example, and the exact complaint for each kind of fault.

#include "tools/pa-sim/directory.h"

#include <gtest/gtest.h>

#include "tools/pa-sim/utf8.h"

namespace {

// Reads directories from disk with LoadDirectory and from text with ParseDirectory, then checks
// either the lists that were filled or the exact error text. Both return false on failure and put
// the reason in the error argument. The last test calls IsValidUtf8 directly, the check also
// applied here to the Chinese zone names of the example.
const std::string kExample = std::string(PA_SOURCE_DIR) + "/cfg/pa-sim-directory.json";

TEST(Directory, TheShippedExampleHasEightCallStationsFourSubsystemsSixteenZones) {
    Directory directory;
    std::string error;
    ASSERT_TRUE(LoadDirectory(kExample, directory, error)) << error;
    // The sizes are asserted, not just expected, because the code below indexes up to zone 15 and
    // call station 7 and must not run on shorter lists.
    ASSERT_EQ(directory.callStations.size(), 8u);
    ASSERT_EQ(directory.subsystems.size(), 4u);
    ASSERT_EQ(directory.zones.size(), 16u);
    // The host's zone mask names zone ids 1 to 16 directly, so the example must use them.
    for (int i = 0; i < 16; ++i) {
        const SimZone& zone = directory.zones[static_cast<std::size_t>(i)];
        EXPECT_EQ(zone.id, i + 1);
        EXPECT_FALSE(zone.nameEn.empty());
        EXPECT_FALSE(zone.nameZh.empty());
        EXPECT_TRUE(IsValidUtf8(zone.nameZh));
        EXPECT_NE(zone.nameZh, zone.nameEn) << "a Chinese name of its own";
    }
    // Written as byte escapes, so the comparison does not depend on the encoding of this source
    // file.
    EXPECT_EQ(directory.zones[0].nameZh, "\xE4\xB8\x80\xE5\x8F\xB7\xE7\xAB\x99\xE5\x8F\xB0");
    EXPECT_EQ(directory.callStations[0].status, "idle");
    EXPECT_NE(directory.FindCallStation(directory.callStations[7].id), nullptr);
    // Zone 1 exists, but ids are looked up per list: no call station has id 1, and the answer for
    // that is a null pointer.
    EXPECT_EQ(directory.FindCallStation(1), nullptr);
}

TEST(Directory, EmptyListsAndAMissingStatusAreFine) {
    Directory directory;
    std::string error;
    ASSERT_TRUE(ParseDirectory(
        R"({"call_stations":[{"id":5,"name":"a"}],"subsystems":[],"zones":[]})", directory, error))
        << error;
    ASSERT_EQ(directory.callStations.size(), 1u);
    // The entry has no "status", and a call station without one counts as idle.
    EXPECT_EQ(directory.callStations[0].status, "idle");
    EXPECT_TRUE(directory.subsystems.empty());
    EXPECT_TRUE(directory.zones.empty());
}

TEST(Directory, FaultsAreNamedWithTheirPlace) {
    // The tail that completes a case whose fault lies in "call_stations", so that the other two
    // lists are in order and cannot cause the complaint.
    const std::string lists = R"("subsystems":[],"zones":[]})";
    // Indexes in the messages count from 0, so the second entry with id 1 is reported at [1]. The
    // id 4294967296 is 2^32, one more than 32 unsigned bits hold, and gets the same complaint as
    // 1.5. In the last case the first key and its empty list fill 20 characters, hence the
    // duplicate at column 21.
    const std::pair<std::string, std::string> cases[] = {
        {"", "Line 1, Column 1: Syntax error: value, object or array expected."},
        {"{\"call_stations\":[],\n\"subsystems\":[],\n}",
         "Line 3, Column 1: Missing '}' or object member name"},
        {"[]",
         "the top level must be an object with \"call_stations\", \"subsystems\" and \"zones\""},
        {R"({"subsystems":[],"zones":[]})", "\"call_stations\" must be a list (it may be empty)"},
        {R"({"call_stations":{},)" + lists, "\"call_stations\" must be a list (it may be empty)"},
        {R"({"call_stations":[7],)" + lists, "\"call_stations\"[0] must be an object"},
        {R"({"call_stations":[{"name":"a"}],)" + lists,
         "\"call_stations\"[0]: \"id\" must be a whole number"},
        {R"({"call_stations":[{"id":1.5,"name":"a"}],)" + lists,
         "\"call_stations\"[0]: \"id\" must be a whole number"},
        {R"({"call_stations":[{"id":4294967296,"name":"a"}],)" + lists,
         "\"call_stations\"[0]: \"id\" must be a whole number"},
        {R"({"call_stations":[{"id":1}],)" + lists,
         "\"call_stations\"[0]: \"name\" must be a text"},
        {R"({"call_stations":[{"id":1,"name":"a","status":3}],)" + lists,
         "\"call_stations\"[0]: \"status\" must be a text"},
        {R"({"call_stations":[{"id":1,"name":"a"},{"id":1,"name":"b"}],)" + lists,
         "\"call_stations\"[1]: id 1 is listed twice"},
        {"{\"call_stations\":[],\"subsystems\":[{\"id\":1,\"name\":\"\xff\"}],\"zones\":[]}",
         "\"subsystems\"[0]: \"name\" is not valid UTF-8"},
        {R"({"call_stations":[],"subsystems":[],"zones":[{"id":1,"name_en":"a"}]})",
         "\"zones\"[0]: \"name_zh\" must be a text"},
        {R"({"call_stations":[],"call_stations":[],"subsystems":[],"zones":[]})",
         "Line 1, Column 21: Duplicate key: 'call_stations'"},
    };
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.first);
        Directory directory;
        // A zone put there beforehand shows whether a failed parse touches the caller's directory;
        // several cases hold an empty "zones" list that would wipe it.
        directory.zones.push_back(SimZone{9, "kept", "kept"});
        std::string error;
        EXPECT_FALSE(ParseDirectory(bad.first, directory, error));
        EXPECT_EQ(error, bad.second);
        EXPECT_EQ(directory.zones.size(), 1u) << "a failed read leaves the directory alone";
    }
}

TEST(Directory, AFileThatCannotBeReadSaysSo) {
    Directory directory;
    std::string error;
    EXPECT_FALSE(LoadDirectory("/nonexistent/pa-sim.json", directory, error));
    EXPECT_EQ(error,
              "directory file /nonexistent/pa-sim.json: cannot be read: No such file or "
              "directory");
    // On Linux a directory can be opened for reading and fails only when read, so this covers a
    // failure after the open.
    EXPECT_FALSE(LoadDirectory("/", directory, error));
    EXPECT_EQ(error, "directory file /: cannot be read: Is a directory");
}

TEST(Utf8, SequencesAreCheckedStrictly) {
    EXPECT_TRUE(IsValidUtf8("Platform 1 \xE4\xB8\x80 \xF0\x9F\x94\x8A"));
    EXPECT_FALSE(IsValidUtf8("\x80"));              // a stray continuation byte
    // These two bytes would spell "/" (0x2F), which fits in one byte; UTF-8 allows only the
    // shortest form.
    EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));          // an overlong form
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));      // a surrogate
    EXPECT_FALSE(IsValidUtf8("\xE4\xB8"));          // cut short
    // The bytes work out to U+110000, the first value past the end of Unicode.
    EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80"));  // beyond U+10FFFF
}

}  // namespace
