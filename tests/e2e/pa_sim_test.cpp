// pa-sim alone as a program: its start-up line, its end on a signal or "quit", and the exit
// status and one error line for each way it can refuse to start.

#include <curl/curlver.h>
#include <gtest/gtest.h>
#include <json/version.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "tests/support/child_process.h"

namespace {

using std::chrono::milliseconds;

// Bounds each single read or wait, not a whole case, so a stuck program can hold a case for
// several of these.
const milliseconds kLimit(10000);

// One way to fail at start: `options` follow the program's path on the command line, and both the
// exit status and the error line must match exactly.
struct Refusal {
    std::vector<std::string> options;
    int status;
    std::string error;  // the one line on standard error
};

TEST(PaSimProgram, RefusesToStartWithOneLineAndItsExitStatus) {
    // A port that is taken: listened on by this test.
    const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero here, so bind() takes a free one from the kernel and the test depends on
    // no fixed number.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    // getsockname() reads back the port the kernel chose; `length` must hold the buffer's size
    // going in.
    socklen_t length = sizeof address;
    getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string port = std::to_string(ntohs(address.sin_port));

    const std::string invalid = std::filesystem::temp_directory_path() / "pa-sim-invalid.json";
    // The stream is a temporary, closed at the end of this statement, so the text is in the file
    // before a child opens it. The stray "}" is its 20th character, which is the column the
    // expected message names.
    std::ofstream(invalid) << "{\"call_stations\": [}";

    // Status 2 goes with arguments that are refused, 3 with a directory file that cannot be used,
    // 4 with a port already taken.
    const Refusal cases[] = {
        {{"--listen", "127.0.0.1:" + port}, 4, "pa-sim: port " + port + " on 127.0.0.1 is in use"},
        {{"--frobnicate"}, 2, "pa-sim: unknown argument \"--frobnicate\" (see --help)"},
        {{"--listen", "192.0.2.1:8086"},
         2,
         "pa-sim: refusing to listen on 192.0.2.1, which is not a loopback address; add "
         "--allow-remote to do so"},
        {{"--directory", "/nonexistent/pa-sim.json"},
         3,
         "pa-sim: directory file /nonexistent/pa-sim.json: cannot be read: No such file or "
         "directory"},
        {{"--directory", invalid},
         3,
         "pa-sim: directory file " + invalid +
             ": Line 1, Column 20: Syntax error: value, object or array expected."},
    };
    for (const Refusal& refusal : cases) {
        SCOPED_TRACE(refusal.error);
        std::vector<std::string> arguments{PA_SIM_PATH};
        arguments.insert(arguments.end(), refusal.options.begin(), refusal.options.end());
        ChildProcess sim(arguments);
        sim.CloseInput();
        std::string line;
        ASSERT_TRUE(sim.ReadErrorLine(line, kLimit));
        EXPECT_EQ(line, refusal.error);
        // The first line has been taken above, so an empty rest proves there was exactly one.
        EXPECT_EQ(sim.ReadRestOfError(kLimit), "");
        EXPECT_EQ(sim.WaitForEnd(kLimit), ExitedWith(refusal.status));
        EXPECT_EQ(sim.ReadRestOfOutput(kLimit), "") << "nothing on standard output";
    }
    // Held open until the loop is over: closing it earlier would free the port and the first case
    // would no longer be refused.
    close(holder);
    std::filesystem::remove(invalid);
}

TEST(PaSimProgram, HelpIsUsageAndExitsZero) {
    ChildProcess sim({PA_SIM_PATH, "--help"});
    std::string line;
    ASSERT_TRUE(sim.ReadOutputLine(line, kLimit));
    EXPECT_EQ(line, "Usage: pa-sim [options]");
    // The option list after the usage line is read but not compared, so its wording may change
    // without breaking this test.
    sim.ReadRestOfOutput(kLimit);
    EXPECT_EQ(sim.WaitForEnd(kLimit), ExitedWith(0));
}

TEST(PaSimProgram, VersionNamesTheProjectVersionAndTheLibrariesAndExitsZero) {
    ChildProcess sim({PA_SIM_PATH, "--version"});
    // The expected text is joined from macros when the test is compiled, so test and program must
    // be built against the same library headers. The whole output is compared, so an extra line
    // fails too.
    EXPECT_EQ(sim.ReadRestOfOutput(kLimit),
              "pa-sim " PA4LINE_VERSION " (pa4line)\nbuilt with libcurl " LIBCURL_VERSION
              ", JsonCpp " JSONCPP_VERSION_STRING "\n");
    EXPECT_EQ(sim.WaitForEnd(kLimit), ExitedWith(0));
}

TEST(PaSimProgram, EndsCleanlyOnTerminateAndOnQuit) {
    for (const bool bySignal : {true, false}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "quit");
        // Port 0 leaves the choice to the kernel, and without timestamps the lines begin with
        // "pa-sim:", which the whole-line matches below rely on.
        ChildProcess sim({PA_SIM_PATH, "--listen", "127.0.0.1:0", "--timestamps", "none"});
        std::string line;
        ASSERT_TRUE(sim.ReadOutputLine(line, kLimit));
        EXPECT_TRUE(std::regex_match(line, std::regex("pa-sim: 8 call stations, 4 subsystems, 16 "
                                                      "zones from .*/cfg/pa-sim-directory.json; "
                                                      "registration takes authName \"vkad\" "
                                                      "with userNum 5806; tokens last 3600 s")))
            << line;
        ASSERT_TRUE(sim.ReadOutputLine(line, kLimit));
        EXPECT_TRUE(std::regex_match(
            line, std::regex(R"(pa-sim: listening on http://127\.0\.0\.1:[0-9]+)")))
            << line;
        // Both start-up lines have been read by now, so the signal or command meets a program that
        // is already listening.
        if (bySignal) {
            ASSERT_EQ(kill(sim.pid(), SIGTERM), 0);
        } else {
            ASSERT_TRUE(sim.Write("quit\n"));
        }
        std::string rest = sim.ReadRestOfOutput(kLimit);
        EXPECT_NE(rest.find("pa-sim: stopped\n"), std::string::npos) << rest;
        // Expected after SIGTERM as well: the program has to handle the signal and exit by itself,
        // not be killed by it.
        EXPECT_EQ(sim.WaitForEnd(kLimit), ExitedWith(0));
    }
}

}  // namespace
