// The stand-in host end to end: fephost with the real plug-in, as the other end-to-end tests
// and the demo drive it. The ini file points at a port that refuses connections, so nothing
// here depends on a PA server.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/sanitizer_build.h"
#include "tests/e2e/session.h"
#include "tests/support/refusing_address.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

const milliseconds kStartLimit(10000);  // generous: the sanitizer builds start slowly
// From "quit" (or the end of the input) to the host's exit. Nothing here waits on a server
// (connections are refused at once), so only the loops' 100 ms turns and the process's own
// end count; a sanitizer build may add its second at exit (see sanitizer_build.h).
const milliseconds kQuitBound(kSanitizerBuild ? 2500 : 1000);

std::string StartLine(int rtuNumber, const char* thread, const char* flag) {
    const std::string number = std::to_string(rtuNumber);
    return "log rtu=" + number + " level=3 RTU[" + number + "] Create [" + thread +
           "] thread OK! " + flag + "=false!";
}

class FephostTest : public ::testing::Test {
  protected:
    FephostTest() {
        WriteIniFile(root_.path(), "[LoginInfo]\nserver_urls = " + refusing_.BaseAddress() + "\n");
    }

    std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& options) {
        return StartFephost(root_.path(), options);
    }

    // Reads output lines until `wanted` start-up lines have come; returns every line read.
    static std::vector<std::string> ReadUntilStartLines(ChildProcess& host, size_t wanted) {
        std::vector<std::string> lines;
        size_t found = 0;
        const auto deadline = Clock::now() + kStartLimit;
        std::string line;
        while (found < wanted && Clock::now() < deadline &&
               host.ReadOutputLine(line, milliseconds(500))) {
            lines.push_back(line);
            if (line.find("thread OK!") != std::string::npos) ++found;
        }
        return lines;
    }

    // Sends "quit" (or ends the input) and checks that fephost has exited with status 0 within
    // kQuitBound of it.
    static void ExpectEndsPromptly(ChildProcess& host, bool byQuit = true) {
        const auto begin = Clock::now();
        if (byQuit) {
            ASSERT_TRUE(host.Write("quit\n"));
        } else {
            host.CloseInput();
        }
        host.ReadRestOfOutput(2 * kQuitBound);  // it writes until its objects are gone
        const std::optional<ChildEnd> end = host.WaitForEnd(2 * kQuitBound);
        const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - begin);
        ASSERT_TRUE(end.has_value()) << "still runs";
        EXPECT_EQ(*end, ChildEnd::Exited(0));
        EXPECT_LT(took, kQuitBound);
    }

    const RefusingAddress refusing_;
    const TemporaryDirectory root_;
};

TEST_F(FephostTest, ShowsTheStartUpLinesInOrderAndEndsOnQuit) {
    auto host = Start({"--rtu", "3", "--rtu", "70000", PA_PLUGIN_PATH});
    const std::vector<std::string> lines = ReadUntilStartLines(*host, 4);

    std::vector<std::string> startLines;
    for (const std::string& line : lines)
        if (line.find("thread OK!") != std::string::npos) startLines.push_back(line);
    EXPECT_EQ(startLines, (std::vector<std::string>{
                              StartLine(3, "rxprocess", "rxflag"),
                              StartLine(3, "txprocess", "txflag"),
                              StartLine(70000, "rxprocess", "rxflag"),
                              StartLine(70000, "txprocess", "txflag"),
                          }));
    // Whatever else the service loop says comes in the two forms, one event per line; a
    // report carries the low 16 bits of the RTU number.
    const std::regex form(
        "log rtu=(3|70000) level=[0-9]+ .*|report rtu=(3|4464) kind=[0-9]+ value=[0-9]+");
    for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, form)) << line;

    ExpectEndsPromptly(*host);
    EXPECT_EQ(host->ReadRestOfError(milliseconds(1000)), "");
}

TEST_F(FephostTest, TimestampsPrefixEveryLine) {
    auto host = Start({"--timestamps", PA_PLUGIN_PATH});
    const std::vector<std::string> lines = ReadUntilStartLines(*host, 2);
    ASSERT_FALSE(lines.empty());
    const std::regex stamped(R"(\+[0-9]+\.[0-9]{3} (log|report) rtu=1 .*)");
    for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, stamped)) << line;
    ExpectEndsPromptly(*host);
}

TEST_F(FephostTest, ABadCommandLineIsReportedAndTheHostGoesOn) {
    auto host = Start({"--rtu", "2", PA_PLUGIN_PATH});
    ReadUntilStartLines(*host, 2);
    ASSERT_TRUE(
        host->Write("raw 1 1\nfrob 1\n\n# a comment\nstart 1 17 -\nwait 0.2\n"
                    "stop 1 rtu=9\nraw 1 2\n"));
    std::string error;
    ASSERT_TRUE(host->ReadErrorLine(error, kStartLimit));
    EXPECT_EQ(error,
              "fephost: line 2 \"frob 1\": unknown command \"frob\" (start, stop, raw, wait, "
              "queued or quit)");
    ASSERT_TRUE(host->ReadErrorLine(error, kStartLimit));
    EXPECT_EQ(error,
              "fephost: line 5 \"start 1 17 -\": zone must be a whole number from 1 to 16, not "
              "\"17\"");
    ASSERT_TRUE(host->ReadErrorLine(error, kStartLimit));
    EXPECT_EQ(error, "fephost: line 7 \"stop 1 rtu=9\": RTU 9 is not served here");
    ExpectEndsPromptly(*host);
    EXPECT_EQ(host->ReadRestOfError(milliseconds(1000)), "");
}

TEST_F(FephostTest, TheEndOfInputEndsItLikeQuit) {
    auto host = Start({PA_PLUGIN_PATH});
    ReadUntilStartLines(*host, 2);
    ExpectEndsPromptly(*host, false);
}

TEST_F(FephostTest, HelpAndRefusedStarts) {
    const struct {
        std::vector<std::string> options;
        int status;
        const char* firstOutputLine;
        const char* firstErrorLine;
    } cases[] = {
        {{"--help"}, 0, "Usage: fephost [options] PLUGIN", ""},
        {{"--version"}, 0, "fephost " PA4LINE_VERSION " (pa4line)", ""},
        {{}, 2, "", "fephost: no PLUGIN given"},
        {{"--rtu", "x", PA_PLUGIN_PATH},
         2,
         "",
         "fephost: option --rtu needs a whole number from 0 to 2147483647, not \"x\""},
        {{"/nonexistent/libnone.so"},
         1,
         "",
         "fephost: cannot load /nonexistent/libnone.so: /nonexistent/libnone.so: cannot open "
         "shared object file: No such file or directory"},
        // A module that the loader takes but that is no protocol.
        {{HOST_FRAMEWORK_PATH},
         1,
         "",
         "fephost: " HOST_FRAMEWORK_PATH " exports no CreateProtocol"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firstErrorLine);
        auto host = Start(c.options);
        host->CloseInput();
        std::string output, error;
        host->ReadOutputLine(output, kStartLimit);
        host->ReadErrorLine(error, kStartLimit);
        EXPECT_EQ(output, c.firstOutputLine);
        EXPECT_EQ(error, c.firstErrorLine);
        EXPECT_EQ(host->WaitForEnd(kStartLimit), ExitedWith(c.status));
    }
}

}  // namespace
