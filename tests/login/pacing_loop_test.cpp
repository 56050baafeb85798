// The service loop with "retry_backoff_max" set: the pauses between failed logins, what ends
// them, and that neither a microphone command nor the object's destruction waits for one.
// Each test waits out several pauses in real time; ctest runs them side by side.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "host/host_command.h"
#include "protocol/pa_protocol_testing.h"
#include "tests/support/http_test_server.h"
#include "tests/support/protocol_rig.h"
#include "tests/support/refusing_address.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

constexpr char kRegPath[] = "/auth/regappid";
constexpr char kStartMicPath[] = "/manual/api/pa/start_mic";
const std::string kRefusal = R"({"success":false,"code":403,"message":"not now"})";

RigOptions PacedOptions(const char* maximum) {
    RigOptions options;
    options.retryBackoffMax = maximum;
    return options;
}

// After seven refused logins the next pause is 6.4 s (at least 5.1 s after its random
// shortening). A start-mic request that the server answers ends it: the command goes out at
// once, the next login follows within a turn or two, and the one after that comes after the
// first pause of 100 ms again.
TEST(LoginPacingLoop, ACommandThatReachesTheServerGoesOutAtOnceAndEndsThePause) {
    HttpTestServer server;
    server.Reply("POST", kRegPath, 200, kRefusal);
    server.Reply("POST", kStartMicPath, 200, R"({"success":true})");
    ProtocolRig rig(server.BaseAddress(), PacedOptions("60"));
    rig.Start();
    ASSERT_TRUE(server.WaitForRequestsTo(kRegPath, 7, seconds(20)));
    std::this_thread::sleep_for(milliseconds(300));
    ASSERT_EQ(server.RequestCountTo(kRegPath), 7u) << "the pause after the seventh failure";

    const auto pushed = Clock::now();
    rig.queue.Push(7, host_command::MakeStartMicCommand(1, 0x0001, 0x1));
    ASSERT_TRUE(server.WaitForRequestsTo(kStartMicPath, 1, seconds(2)));
    EXPECT_LT(Clock::now() - pushed, milliseconds(1000)) << "a command never waits for a pause";

    ASSERT_TRUE(server.WaitForRequestsTo(kRegPath, 8, seconds(3)));
    const auto eighth = Clock::now();
    EXPECT_LT(eighth - pushed, milliseconds(2500));
    ASSERT_TRUE(server.WaitForRequestsTo(kRegPath, 9, seconds(3)));
    EXPECT_LT(Clock::now() - eighth, milliseconds(1500)) << "the count of failures starts over";
}

// A pause of many seconds ends at once when the object goes away.
TEST(LoginPacingLoop, DestroyingTheObjectEndsAPauseAtOnce) {
    RefusingAddress refusing;
    ProtocolRig rig(refusing.BaseAddress(), PacedOptions("60"));
    rig.Start();
    // Six failures: 3.1 s of pauses at most, and the one under way is at least 2.5 s long.
    ASSERT_TRUE(WaitFor([&] { return rig.recorder.Reports().size() >= 6; }, seconds(20)));
    std::this_thread::sleep_for(milliseconds(300));
    const size_t reports = rig.recorder.Reports().size();
    EXPECT_LT(rig.Destroy(), milliseconds(1000));
    EXPECT_EQ(reports, 6u) << "no attempt within the pause";
}

// Every attempt is reported and logged as without pacing; there are fewer of them. Refused
// connections: 100, 200, 400, 800 ms and 1 s from then on, each shortened by up to a fifth,
// so eleven attempts in about seven seconds, where 100 ms turns give some seventy.
TEST(LoginPacingLoop, EveryAttemptKeepsItsReportAndLine) {
    RefusingAddress refusing;
    ProtocolRig rig(refusing.BaseAddress(), PacedOptions("1"));
    rig.Start();
    std::this_thread::sleep_for(seconds(7));
    CPaProtocol& protocol = rig.protocol();
    ProtocolTesting::State(protocol).rxflag =
        1;  // let the loop end its turn before the record is read
    std::this_thread::sleep_for(milliseconds(300));

    const auto reports = rig.recorder.Reports();
    EXPECT_GE(reports.size(), 7u);
    EXPECT_LE(reports.size(), 14u);
    EXPECT_EQ(reports, std::vector<SinkReport>(reports.size(), {7, 1, 0}));
    size_t refusalLines = 0;
    size_t causeLines = 0;
    for (const LogLine& line : rig.recorder.Lines()) {
        if (line.level == 3) continue;
        if (line.level == 4 &&
            line.text.find("link to the PA server down: ") != std::string::npos) {
            ++causeLines;
            continue;
        }
        EXPECT_EQ(line.level, 1u);
        EXPECT_NE(line.text.find("RTU[7] regappid occured error, "), std::string::npos);
        ++refusalLines;
    }
    EXPECT_EQ(refusalLines, reports.size());
    EXPECT_EQ(causeLines, 1u);  // once for the whole spell
}

}  // namespace
