// Host thread facilities with other habits than the stand-in host's. This program defines
// CreateWorkerThread itself, so the plug-in's objects (linked in) start their threads through
// it instead of through the host framework library's: one that returns 0 on success, one
// that never runs the thread, and one that runs it only after a while.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "host/worker_thread.h"
#include "tests/ends/ini_root.h"
#include "tests/ends/silent_listener.h"
#include "tests/protocol/protocol_test_host.h"
#include "tests/support/protocol_rig.h"

namespace {

enum class Habit { kReturnsZeroOnSuccess, kNeverRuns, kRunsLate };
std::atomic<Habit> habit{Habit::kReturnsZeroOnSuccess};
constexpr auto kLateBy = std::chrono::milliseconds(3000);

}  // namespace

int CreateWorkerThread(WorkerEntry entry, void* argument, int /*priority*/) {
    switch (habit.load()) {
        case Habit::kReturnsZeroOnSuccess:
            std::thread(entry, argument).detach();
            return 0;
        case Habit::kNeverRuns:
            return 1;
        case Habit::kRunsLate:
            std::thread([entry, argument] {
                std::this_thread::sleep_for(kLateBy);
                entry(argument);
            }).detach();
            return 1;
    }
    return 0;
}

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

struct Scene {
    SilentListener silent;
    ProtocolTestHost host;  // before the ini file below, which it would point FEPROOT away from
    IniRoot root{silent.BaseAddress()};
    CountingRtu& rtu = host.AddRtu(9);
    ProtocolParams params = host.ParamsFor(rtu);
};

milliseconds Timed(const std::function<void()>& work) {
    const auto begin = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - begin);
}

// Nothing reaches the host, or asks it anything, for a while.
void ExpectQuiet(Scene& scene, milliseconds during) {
    const size_t lines = scene.host.Lines().size();
    const size_t reports = scene.host.ReportCount();
    const int asked = scene.rtu.numberAsked;
    std::this_thread::sleep_for(during);
    EXPECT_EQ(scene.host.Lines().size(), lines);
    EXPECT_EQ(scene.host.ReportCount(), reports);
    EXPECT_EQ(scene.rtu.numberAsked, asked);
}

// The destructor waits for threads that run, whatever the facility answered.
TEST(ThreadFacility, ThatReturnsZeroOnSuccess) {
    habit = Habit::kReturnsZeroOnSuccess;
    Scene scene;
    for (int round = 0; round < 3; ++round) {
        auto protocol = std::make_unique<CPaProtocol>();
        protocol->Init(&scene.params);
        // Both loops run: the command thread counts the queue, the service loop registers.
        ASSERT_TRUE(WaitFor([&] { return scene.rtu.numberAsked >= 3; }, seconds(5)));
        std::this_thread::sleep_for(milliseconds(300));
        EXPECT_LT(Timed([&] { protocol.reset(); }), milliseconds(1500));
        ExpectQuiet(scene, milliseconds(1500));  // past the exchange's next 1000 ms step
    }
}

// Init gives each start a bound; the destructor then has nothing to wait for.
TEST(ThreadFacility, ThatNeverRunsTheThread) {
    habit = Habit::kNeverRuns;
    Scene scene;
    auto protocol = std::make_unique<CPaProtocol>();
    const milliseconds init = Timed([&] { protocol->Init(&scene.params); });
    EXPECT_LT(init, milliseconds(10000));
    EXPECT_LT(Timed([&] { protocol.reset(); }), milliseconds(500));
}

// A thread that comes after Init gave up on it finds nothing to do and leaves: it never
// touches the object, which is gone by then.
TEST(ThreadFacility, ThatRunsTheThreadLate) {
    habit = Habit::kRunsLate;
    Scene scene;
    auto protocol = std::make_unique<CPaProtocol>();
    protocol->Init(&scene.params);
    const int asked = scene.rtu.numberAsked;
    EXPECT_LT(Timed([&] { protocol.reset(); }), milliseconds(500));
    std::this_thread::sleep_for(kLateBy);
    ExpectQuiet(scene, milliseconds(500));
    EXPECT_EQ(scene.rtu.numberAsked, asked);
}

}  // namespace
