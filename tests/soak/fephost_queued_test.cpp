// fephost's "queued" command, with which the soak sees that every command left the queues.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/fephost/command_line.h"
#include "tools/fephost/event_printer.h"

namespace {

// Parsing accepts rtu= only for a number in this list, so 4 and 9 pass below while 5 is refused.
const std::vector<int> kRtus = {4, 9};

TEST(FephostQueued, AsksForEveryRtuOrTheOneNamed) {
    const struct {
        const char* line;
        int rtuNumber;  // 0: every RTU
    } cases[] = {{"queued", 0}, {"  queued  rtu=9", 9}, {"queued rtu=4", 4}};
    // Extra blanks before and between words change nothing, and a line without rtu= yields 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        HostAction action;
        std::string error;
        ASSERT_TRUE(ParseCommandLine(c.line, kRtus, action, error)) << error;
        EXPECT_EQ(action.kind, HostAction::Kind::kQueued);
        EXPECT_EQ(action.rtuNumber, c.rtuNumber);
    }
}

TEST(FephostQueued, RefusesWhatItCannotRead) {
    const struct {
        const char* line;
        const char* error;
    } cases[] = {
        {"queued 4", "wrong number of arguments; usage: queued [rtu=<n>]"},
        {"queued rtu=5", "RTU 5 is not served here"},
        {"queued flag=1", "unknown argument \"flag=1\"; usage: queued [rtu=<n>]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        HostAction action;
        std::string error;
        EXPECT_FALSE(ParseCommandLine(c.line, kRtus, action, error));
        // The whole text is compared, so rewording an error or the usage hint means changing this
        // table too.
        EXPECT_EQ(error, c.error);
    }
}

TEST(FephostQueued, PrintsOneLinePerRtu) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    EventPrinter printer(out, false);
    printer.PrintQueueLength(4, 0);
    // 65537 needs more than 16 bits: cut to uint16_t, it would print as 1.
    printer.PrintQueueLength(65537, 12);
    // A stream that was written needs a flush or reposition before it is read; this also returns
    // to the start.
    std::rewind(out);
    char text[128] = {};
    // The two lines take 47 bytes, well within the 127 read here.
    const size_t length = std::fread(text, 1, sizeof text - 1, out);
    std::fclose(out);
    EXPECT_EQ(std::string(text, length), "queued rtu=4 count=0\nqueued rtu=65537 count=12\n");
}

}  // namespace
