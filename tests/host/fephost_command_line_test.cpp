/*
 * Feeds single text lines to ParseCommandLine and checks the HostAction it fills in: the kind, the
 * RTU number, the wait time, or the bytes of the command record to be queued. Lines that should be
 * accepted go through Parse, which records a failure if one is refused. ExpectZeroExcept then
 * checks the rest of a record, so a byte set by mistake shows up as well as a wrong one. Lines
 * that should be refused go to ParseCommandLine directly, and their whole error text is compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/host_command.h"
#include "tools/fephost/command_line.h"

namespace {

using host_command::ReadLe;

// The order matters: 4 comes first and is therefore the RTU expected when a line has no rtu=
// argument. 5 is absent, which the refused line with rtu=5 relies on.
const std::vector<int> kRtus = {4, 9};

// Every byte of the record beyond the type, other than the bytes a command sets, is zero.
void ExpectZeroExcept(const HostCommand& command, std::vector<std::size_t> setBytes) {
    for (std::size_t i = 2; i < HostCommand::kSize; ++i) {
        if (std::find(setBytes.begin(), setBytes.end(), i) != setBytes.end()) continue;
        // A fatal assertion leaves only this helper, so the first stray byte is reported and the
        // calling test carries on.
        ASSERT_EQ(command.bytes[i], 0) << "byte " << i;
    }
}

// Returns a value, so it has to use EXPECT_TRUE: the ASSERT macros need a function that returns
// void. After a refused line the caller still gets the action as the parser left it, which is why
// the tests assert the kind before they look at the record.
HostAction Parse(const std::string& line) {
    HostAction action;
    std::string error;
    EXPECT_TRUE(ParseCommandLine(line, kRtus, action, error)) << line << ": " << error;
    return action;
}

TEST(FephostCommandLineTest, StartBuildsAStartMicRecord) {
    const HostAction action = Parse("start 3 1,2,16 0,5,31");
    ASSERT_EQ(action.kind, HostAction::Kind::kQueue);
    EXPECT_EQ(action.rtuNumber, 4);  // the first RTU without rtu=
    const HostCommand& c = action.command;
    EXPECT_EQ(ReadLe(c, host_command::kTypeOffset, 2), 26u);
    EXPECT_EQ(c.bytes[host_command::kSubCommandOffset], 1);
    EXPECT_EQ(c.bytes[host_command::kStopFlagOffset], 0);
    // Zones count from 1, so zone n sets bit n-1: 1, 2 and 16 give 0x1 + 0x2 + 0x8000 = 0x8003.
    EXPECT_EQ(ReadLe(c, host_command::kZoneMaskOffset, 2), 0x8003u);
    // Subsystems count from 0, so subsystem n sets bit n: 0, 5 and 31 give 0x1 + 0x20 +
    // 0x80000000.
    EXPECT_EQ(ReadLe(c, host_command::kSubsystemMaskOffset, 4), 0x80000021u);
    EXPECT_EQ(c.bytes[host_command::kCallStationNoOffset], 3);
    // 12 is the sub-command, 14 to 19 are the two masks and 24 is the call station. Byte 13, the
    // stop flag, is left out because it must stay zero in a start record.
    ExpectZeroExcept(c, {12, 14, 15, 16, 17, 18, 19, 24});
}

TEST(FephostCommandLineTest, StartWithNoZonesOrSubsystems) {
    // Leading and trailing blanks, a tab and a run of spaces all separate words without adding
    // empty arguments. A dash stands for an empty list and gives a mask of zero; the record is
    // still queued as a start.
    const HostAction action = Parse("  start\t0 - -   rtu=9 ");
    ASSERT_EQ(action.kind, HostAction::Kind::kQueue);
    EXPECT_EQ(action.rtuNumber, 9);
    EXPECT_EQ(ReadLe(action.command, host_command::kZoneMaskOffset, 2), 0u);
    EXPECT_EQ(ReadLe(action.command, host_command::kSubsystemMaskOffset, 4), 0u);
    EXPECT_EQ(action.command.bytes[host_command::kCallStationNoOffset], 0);
    EXPECT_EQ(action.command.bytes[host_command::kSubCommandOffset], 1);
}

// Without flag= the stop flag is 1. The value 7 shows that a given flag is stored as the number it
// is, not reduced to 0 or 1.
TEST(FephostCommandLineTest, StopBuildsAStopMicRecordWithItsFlag) {
    const struct {
        const char* line;
        int rtu;
        int flag;
    } cases[] = {
        {"stop 2", 4, 1},
        {"stop 2 flag=0", 4, 0},
        {"stop 2 rtu=9 flag=7", 9, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const HostAction action = Parse(c.line);
        ASSERT_EQ(action.kind, HostAction::Kind::kQueue);
        EXPECT_EQ(action.rtuNumber, c.rtu);
        // Start and stop share type 26; the sub-command tells them apart, 1 for start and 4 for
        // stop.
        EXPECT_EQ(ReadLe(action.command, host_command::kTypeOffset, 2), 26u);
        EXPECT_EQ(action.command.bytes[host_command::kSubCommandOffset], 4);
        EXPECT_EQ(action.command.bytes[host_command::kStopFlagOffset], c.flag);
        EXPECT_EQ(action.command.bytes[host_command::kCallStationNoOffset], 2);
        ExpectZeroExcept(action.command, {12, 13, 24});
        EXPECT_EQ(ReadLe(action.command, host_command::kZoneMaskOffset, 2), 0u);
    }
}

TEST(FephostCommandLineTest, RawSetsTypeAndSubCommandWithAZeroPayload) {
    // 65535 fills both bytes of the type, the largest value that fits; the refused lines below try
    // 65536.
    const HostAction action = Parse("raw 65535 4 rtu=4");
    ASSERT_EQ(action.kind, HostAction::Kind::kQueue);
    EXPECT_EQ(ReadLe(action.command, host_command::kTypeOffset, 2), 65535u);
    EXPECT_EQ(action.command.bytes[host_command::kSubCommandOffset], 4);
    ExpectZeroExcept(action.command, {12});
}

TEST(FephostCommandLineTest, WaitQuitBlankAndCommentLines) {
    HostAction action = Parse("wait 0.25");
    EXPECT_EQ(action.kind, HostAction::Kind::kWait);
    EXPECT_DOUBLE_EQ(action.seconds, 0.25);
    EXPECT_DOUBLE_EQ(Parse("wait 3").seconds, 3.0);
    // A fraction needs no digit before the point, but a point alone is refused in the next test.
    EXPECT_DOUBLE_EQ(Parse("wait .5").seconds, 0.5);
    EXPECT_EQ(Parse("quit").kind, HostAction::Kind::kQuit);
    // A carriage return at the end counts as a blank, so lines with CR LF endings still work.
    EXPECT_EQ(Parse("quit\r").kind, HostAction::Kind::kQuit);
    EXPECT_EQ(Parse("").kind, HostAction::Kind::kNothing);
    EXPECT_EQ(Parse(" \t ").kind, HostAction::Kind::kNothing);
    // The text after the # would be a complete start command, so this fails if the comment mark is
    // not honoured.
    EXPECT_EQ(Parse("# start 1 1 1").kind, HostAction::Kind::kNothing);
}

// Commands are matched with case. An empty list item is refused wherever it stands, so "1," fails
// just as "1,,2" does. A repeated argument is an error; the last one does not win. 90000 seconds
// is over the limit of a day, which is 86400.
TEST(FephostCommandLineTest, LinesThatCannotBeReadSayWhy) {
    const struct {
        const char* line;
        const char* error;
    } cases[] = {
        {"frob 1", "unknown command \"frob\" (start, stop, raw, wait, queued or quit)"},
        {"START 1 1 1", "unknown command \"START\" (start, stop, raw, wait, queued or quit)"},
        {"start 1 1",
         "wrong number of arguments; usage: start <callStationNo> <zones> <subsystems> "
         "[rtu=<n>]"},
        {"start 256 1 1", "callStationNo must be a whole number from 0 to 255, not \"256\""},
        {"start x 1 1", "callStationNo must be a whole number from 0 to 255, not \"x\""},
        {"start 1 0 1", "zone must be a whole number from 1 to 16, not \"0\""},
        {"start 1 17 1", "zone must be a whole number from 1 to 16, not \"17\""},
        {"start 1 1,,2 1", "zone must be a whole number from 1 to 16, not \"\""},
        {"start 1 1, 1", "zone must be a whole number from 1 to 16, not \"\""},
        {"start 1 1 32", "subsystem must be a whole number from 0 to 31, not \"32\""},
        {"start 1 1 -1", "subsystem must be a whole number from 0 to 31, not \"-1\""},
        {"start 1 1 1 rtu=5", "RTU 5 is not served here"},
        {"start 1 1 1 rtu=", "rtu must be a whole number from 0 to 2147483647, not \"\""},
        {"start 1 1 1 flag=1",
         "unknown argument \"flag=1\"; usage: start <callStationNo> <zones> <subsystems> "
         "[rtu=<n>]"},
        {"stop 1 flag=0 flag=1", "argument flag= given twice"},
        {"stop 1 flag=256", "flag must be a whole number from 0 to 255, not \"256\""},
        {"stop", "wrong number of arguments; usage: stop <callStationNo> [flag=<f>] [rtu=<n>]"},
        {"raw 65536 1", "type must be a whole number from 0 to 65535, not \"65536\""},
        {"raw 26 256", "subCommand must be a whole number from 0 to 255, not \"256\""},
        {"raw 26", "wrong number of arguments; usage: raw <type> <subCommand> [rtu=<n>]"},
        {"wait", "wrong number of arguments; usage: wait <seconds>"},
        {"wait -1", "wait needs a count of seconds such as 2 or 0.5 (at most a day), not \"-1\""},
        {"wait 1e3", "wait needs a count of seconds such as 2 or 0.5 (at most a day), not \"1e3\""},
        {"wait .", "wait needs a count of seconds such as 2 or 0.5 (at most a day), not \".\""},
        {"wait 90000",
         "wait needs a count of seconds such as 2 or 0.5 (at most a day), not "
         "\"90000\""},
        {"quit now", "wrong number of arguments; usage: quit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Each row gets a new action and error, so text left by an earlier row cannot make a later
        // one pass.
        HostAction action;
        std::string error;
        EXPECT_FALSE(ParseCommandLine(c.line, kRtus, action, error));
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
