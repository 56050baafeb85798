// Host thread facilities with other habits than the stand-in host's. This program defines
// CreateWorkerThread itself, so the plug-in's objects (linked in) start their threads through
// it instead of through the host framework library's: one that returns 0 on success, one
// that never runs the thread, ones that run it late or at once, one that runs the entry on the
// asking thread itself, and one that holds each start until the test lets it run.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/host_command.h"
#include "host/worker_thread.h"
#include "runtime/command_watcher.h"
#include "runtime/transfer_engine.h"
#include "tests/ends/ini_root.h"
#include "tests/ends/silent_listener.h"
#include "tests/protocol/protocol_test_host.h"
#include "tests/support/http_test_server.h"
#include "tests/support/protocol_rig.h"

namespace {

enum class Habit {
    kReturnsZeroOnSuccess,  // runs the thread at once, answers 0
    kNeverRuns,             // answers "started", never runs it
    kRunsLate,              // runs it after kLateBy, answers "not started"
    kRunsLateAndSaysSo,     // runs it after kLateBy, answers "started"
    kAtOnce,                // runs it at once, answers "started"
    kInline,                // runs the entry on the asking thread before it answers
    kHeld,                  // keeps the start until the test releases it
};
std::atomic<Habit> habit{Habit::kReturnsZeroOnSuccess};
std::atomic<std::chrono::milliseconds::rep> lateByMilliseconds{3000};
std::chrono::milliseconds LateBy() {
    return std::chrono::milliseconds(lateByMilliseconds.load());
}

struct HeldStart {
    WorkerEntry entry;
    void* argument;
};
std::mutex heldMutex;
std::deque<HeldStart> heldStarts;

void RunLate(WorkerEntry entry, void* argument) {
    const auto late = LateBy();
    std::thread([entry, argument, late] {
        std::this_thread::sleep_for(late);
        entry(argument);
    }).detach();
}

}  // namespace

int CreateWorkerThread(WorkerEntry entry, void* argument, int /*priority*/) {
    switch (habit.load()) {
        case Habit::kReturnsZeroOnSuccess:
            std::thread(entry, argument).detach();
            return 0;
        case Habit::kNeverRuns:
            return 1;
        case Habit::kRunsLate:
            RunLate(entry, argument);
            return 0;
        case Habit::kRunsLateAndSaysSo:
            RunLate(entry, argument);
            return 1;
        case Habit::kAtOnce:
            std::thread(entry, argument).detach();
            return 1;
        case Habit::kInline:
            entry(argument);
            return 1;
        case Habit::kHeld: {
            std::lock_guard<std::mutex> lock(heldMutex);
            heldStarts.push_back({entry, argument});
            return 1;
        }
    }
    return 0;
}

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

size_t HeldCount() {
    std::lock_guard<std::mutex> lock(heldMutex);
    return heldStarts.size();
}

// Runs the oldest `count` held starts, each on a thread of its own, and returns those threads.
std::vector<std::thread> Release(size_t count) {
    std::vector<std::thread> threads;
    std::lock_guard<std::mutex> lock(heldMutex);
    for (size_t i = 0; i < count && !heldStarts.empty(); ++i) {
        const HeldStart start = heldStarts.front();
        heldStarts.pop_front();
        threads.emplace_back([start] { start.entry(start.argument); });
    }
    return threads;
}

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

// A thread that comes after its object is gone finds nothing to do and leaves: it never
// touches the object.
TEST(ThreadFacility, ThatRunsTheThreadLate) {
    habit = Habit::kRunsLate;
    lateByMilliseconds = 3000;
    Scene scene;
    auto protocol = std::make_unique<CPaProtocol>();
    protocol->Init(&scene.params);
    const int asked = scene.rtu.numberAsked;
    EXPECT_LT(Timed([&] { protocol.reset(); }), milliseconds(500));
    std::this_thread::sleep_for(LateBy());
    ExpectQuiet(scene, milliseconds(500));
    EXPECT_EQ(scene.rtu.numberAsked, asked);
}

// The module-wide threads (transfer engine, command watcher) started while the facility has
// `watcherHabit`, and held for the test: what follows is about the object's own pair.
class ModuleThreadsHeld {
  public:
    explicit ModuleThreadsHeld(Habit watcherHabit = Habit::kAtOnce) {
        habit = watcherHabit;
        engine_ = std::make_unique<TransferEngineUse>();
        watcher_ = std::make_unique<CommandWatcherUse>();
    }

  private:
    std::unique_ptr<TransferEngineUse> engine_;
    std::unique_ptr<CommandWatcherUse> watcher_;
};

constexpr char kRegistrationPath[] = "/auth/regappid";
constexpr char kMicAccepted[] = R"({"success":true,"result":[{"id":1,"result":true}]})";

void ServeWorkingSystem(HttpTestServer& server) {
    ServeLoginAndPolls(server);
    server.Reply("POST", "/manual/api/pa/start_mic", 200, kMicAccepted);
}

// One object of a host whose facility has the habit under test, against a working server.
struct ServedScene {
    HttpTestServer server;
    HostRecorder recorder;
    StandInCommandQueue queue;
    StandInRtu rtu{5, 0, 0};
    std::unique_ptr<ModuleThreadsHeld> moduleThreads;
    std::unique_ptr<IniRoot> root;
    std::unique_ptr<CPaProtocol> protocol = std::make_unique<CPaProtocol>();
    ProtocolParams params;

    explicit ServedScene(bool holdModuleThreads = true, Habit watcherHabit = Habit::kAtOnce) {
        if (holdModuleThreads) {
            moduleThreads = std::make_unique<ModuleThreadsHeld>(watcherHabit);
        }
        ServeWorkingSystem(server);
        root = std::make_unique<IniRoot>(server.BaseAddress());
        params.sink = recorder.Sink();
        params.cmdQueue = &queue;
        params.rtu = &rtu;
    }
    size_t Answers() const {
        size_t answers = 0;
        for (const SinkReport& report : recorder.Reports()) {
            answers += report.kind == kReportCommandAnswer ? 1 : 0;
        }
        return answers;
    }
};

struct HabitCase {
    const char* name;
    Habit habit;
    milliseconds late;  // for the late habits
    bool runs;          // whether the facility runs the threads at all
};

void PrintTo(const HabitCase& test, std::ostream* out) {
    *out << test.name;
}

class FacilityHabit : public testing::TestWithParam<HabitCase> {};

// Init never waits for the facility; a thread that it runs, however late, runs its loop for as
// long as its object lives: the service loop registers, the command loop carries out a
// command. The destructor waits only for threads that run.
TEST_P(FacilityHabit, InitReturnsAtOnceAndTheLoopsRunWheneverTheFacilityRunsThem) {
    const HabitCase& test = GetParam();
    ServedScene scene;
    habit = test.habit;
    lateByMilliseconds = test.late.count();
    const milliseconds init = Timed([&] { scene.protocol->Init(&scene.params); });
    EXPECT_LT(init, milliseconds(1000));
    // Both lines, as they always were (a loop that runs at once may log in between).
    const std::vector<LogLine> lines = scene.recorder.Lines();
    for (const char* text : {"RTU[5] Create [rxprocess] thread OK! rxflag=false!",
                             "RTU[5] Create [txprocess] thread OK! txflag=false!"}) {
        EXPECT_EQ(std::count(lines.begin(), lines.end(), LogLine{5, 3, text}), 1) << text;
    }

    scene.queue.Push(5, host_command::MakeStartMicCommand(1, 1, 1));
    if (test.runs) {
        const milliseconds within = test.late + seconds(8);
        EXPECT_TRUE(scene.server.WaitForRequestsTo(kRegistrationPath, 1, within));
        EXPECT_TRUE(WaitFor([&] { return scene.Answers() == 1; }, within));
        EXPECT_EQ(scene.server.RequestCountTo("/manual/api/pa/start_mic"), 1u);
    } else {
        std::this_thread::sleep_for(milliseconds(1500));
        EXPECT_EQ(scene.server.RequestCount(), 0u);
        EXPECT_EQ(scene.queue.Count(5), 1);
    }
    EXPECT_LT(Timed([&] { scene.protocol.reset(); }), milliseconds(1500));
    const size_t reports = scene.recorder.Reports().size();
    // A request already on its way when the object went may still be arriving.
    std::this_thread::sleep_for(milliseconds(300));
    const size_t requests = scene.server.RequestCount();
    std::this_thread::sleep_for(milliseconds(1500));
    EXPECT_EQ(scene.server.RequestCount(), requests);
    EXPECT_EQ(scene.recorder.Reports().size(), reports);
}

INSTANTIATE_TEST_SUITE_P(
    Habits, FacilityHabit,
    testing::Values(HabitCase{"LateBy2500ms", Habit::kRunsLate, milliseconds(2500), true},
                    HabitCase{"LateBy2500msAndSaysStarted", Habit::kRunsLateAndSaysSo,
                              milliseconds(2500), true},
                    HabitCase{"Never", Habit::kNeverRuns, milliseconds(0), false},
                    HabitCase{"AtOnce", Habit::kAtOnce, milliseconds(0), true},
                    HabitCase{"OnTheAskingThread", Habit::kInline, milliseconds(0), true},
                    HabitCase{"AnsweringFailureButRunningIt", Habit::kReturnsZeroOnSuccess,
                              milliseconds(0), true}),
    [](const testing::TestParamInfo<HabitCase>& param) { return std::string(param.param.name); });

// Threads that the facility runs only after their Init was stopped, by a second Init or by the
// destructor, leave at once without a host call (and, the object being gone in the second
// case, without a touch of it that the address sanitizer would see). The second Init's own
// pair still runs when it comes.
TEST(ThreadFacility, AThreadOfAStoppedInitLeavesAtOnceWithoutTouchingAnything) {
    ServedScene scene;
    {
        std::lock_guard<std::mutex> lock(heldMutex);
        heldStarts.clear();
    }
    habit = Habit::kHeld;
    EXPECT_LT(Timed([&] { scene.protocol->Init(&scene.params); }), milliseconds(1000));
    ASSERT_EQ(HeldCount(), 2u);
    EXPECT_LT(Timed([&] { scene.protocol->Init(&scene.params); }), milliseconds(1000));
    ASSERT_EQ(HeldCount(), 4u);
    scene.queue.Push(5, host_command::MakeStartMicCommand(1, 1, 1));

    const size_t lines = scene.recorder.Lines().size();
    std::vector<std::thread> firstPair = Release(2);
    EXPECT_LT(Timed([&] {
                  for (std::thread& thread : firstPair) thread.join();
              }),
              milliseconds(500));
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(scene.recorder.Lines().size(), lines);
    EXPECT_EQ(scene.server.RequestCount(), 0u);
    EXPECT_EQ(scene.queue.Count(5), 1);

    // The live pair, released now, runs.
    std::vector<std::thread> secondPair = Release(2);
    EXPECT_TRUE(scene.server.WaitForRequestsTo(kRegistrationPath, 1, seconds(8)));
    EXPECT_TRUE(WaitFor([&] { return scene.Answers() == 1; }, seconds(8)));
    EXPECT_LT(Timed([&] { scene.protocol.reset(); }), milliseconds(1500));
    for (std::thread& thread : secondPair) thread.join();
    // A request that the destroyed pair had already sent may still reach the server now.
    std::this_thread::sleep_for(milliseconds(300));

    // A pair whose object is destroyed before the facility runs it.
    scene.protocol = std::make_unique<CPaProtocol>();
    scene.protocol->Init(&scene.params);
    ASSERT_EQ(HeldCount(), 2u);
    EXPECT_LT(Timed([&] { scene.protocol.reset(); }), milliseconds(500));
    const size_t linesAtEnd = scene.recorder.Lines().size();
    const size_t requestsAtEnd = scene.server.RequestCount();
    std::vector<std::thread> orphans = Release(2);
    EXPECT_LT(Timed([&] {
                  for (std::thread& thread : orphans) thread.join();
              }),
              milliseconds(500));
    EXPECT_EQ(scene.recorder.Lines().size(), linesAtEnd);
    EXPECT_EQ(scene.server.RequestCount(), requestsAtEnd);
}

// A facility that runs every entry on the asking thread, the module-wide threads' too: Init
// returns at once (the engine's thread is the module's own, and the watcher's start is handed
// back), and a command is carried out by the object's command loop on its own turns.
TEST(ThreadFacility, InitReturnsWhenEveryThreadRunsOnTheAskingThread) {
    ServedScene scene(false);
    habit = Habit::kInline;
    auto initReturned = std::make_shared<std::atomic<bool>>(false);
    CPaProtocol* const protocol = scene.protocol.get();
    ProtocolParams* const params = &scene.params;
    std::thread host([protocol, params, initReturned] {
        protocol->Init(params);
        *initReturned = true;
    });
    if (!WaitFor([&] { return initReturned->load(); }, seconds(5))) {
        // Init runs a loop on the host's thread for good: nothing can be cleaned up after it.
        ADD_FAILURE() << "Init did not return";
        std::fprintf(stderr, "Init did not return within 5 s\n");
        std::_Exit(1);
    }
    host.join();
    scene.queue.Push(5, host_command::MakeStartMicCommand(1, 1, 1));
    EXPECT_TRUE(scene.server.WaitForRequestsTo(kRegistrationPath, 1, seconds(8)));
    EXPECT_TRUE(WaitFor([&] { return scene.Answers() == 1; }, seconds(8)));
    EXPECT_FALSE(CommandWatcherRuns());
    EXPECT_LT(Timed([&] { scene.protocol.reset(); }), milliseconds(1500));
}

// A watcher thread that the facility never runs, or runs late: the object's command loop
// counts for itself meanwhile, and a command pushed soon after Init is answered within a
// second, not after a wait for the watcher.
TEST(ThreadFacility, AWatcherThatNeverComesOrComesLateHoldsNoCommandBack) {
    for (const Habit watcherHabit : {Habit::kNeverRuns, Habit::kRunsLateAndSaysSo}) {
        SCOPED_TRACE(static_cast<int>(watcherHabit));
        lateByMilliseconds = 4000;
        ServedScene scene(true, watcherHabit);
        habit = Habit::kAtOnce;
        scene.protocol->Init(&scene.params);
        std::this_thread::sleep_for(milliseconds(300));  // the command loop found none
        const auto pushed = std::chrono::steady_clock::now();
        scene.queue.Push(5, host_command::MakeStartMicCommand(1, 1, 1));
        ASSERT_TRUE(WaitFor([&] { return scene.Answers() == 1; }, seconds(10)));
        EXPECT_LT(std::chrono::steady_clock::now() - pushed, milliseconds(1000));
        scene.protocol.reset();
    }
}

// A queue whose count for one RTU blocks 400 ms once, when the test asks.
class OnceSlowQueue final : public CCommandQueue {
  public:
    explicit OnceSlowQueue(int slowRtu) : slowRtu_(slowRtu) {}
    int Count(int rtuNumber) override {
        if (rtuNumber == slowRtu_ && blockNext.exchange(false)) {
            std::this_thread::sleep_for(milliseconds(400));
            ++blocked;
        }
        return inner.Count(rtuNumber);
    }
    int Get(int rtuNumber, HostCommand* command) override { return inner.Get(rtuNumber, command); }
    void Pop(int rtuNumber) override { inner.Pop(rtuNumber); }

    StandInCommandQueue inner;
    std::atomic<bool> blockNext{false};
    std::atomic<int> blocked{0};

  private:
    const int slowRtu_;
};

// One count blocks 400 ms while the facility refuses every start from then on: the other RTU's
// start-mic is answered within a second, during the blocked count and after it.
TEST(ThreadFacility, ABlockedCountAndARefusingFacilityHoldNoOtherRtuBack) {
    ServedScene scene;
    OnceSlowQueue queue(6);
    scene.params.cmdQueue = &queue;
    StandInRtu slowRtu{6, 0, 0};
    ProtocolParams slowParams = scene.params;
    slowParams.rtu = &slowRtu;
    CPaProtocol slow;
    slow.Init(&slowParams);
    scene.protocol->Init(&scene.params);
    ASSERT_TRUE(scene.server.WaitForRequestsTo("/manual/api/pa/zones", 2, seconds(10)));
    ASSERT_TRUE(WaitFor([] { return CommandWatcherRuns(); }, seconds(5)));
    std::this_thread::sleep_for(milliseconds(300));  // both command loops wait for a ring

    habit = Habit::kNeverRuns;
    queue.blockNext = true;
    ASSERT_TRUE(WaitFor([&] { return !queue.blockNext; }, seconds(5))) << "the count began";
    for (int command = 1; command <= 2; ++command) {
        SCOPED_TRACE(command);
        const auto pushed = std::chrono::steady_clock::now();
        queue.inner.Push(5, host_command::MakeStartMicCommand(1, 1, 1));
        ASSERT_TRUE(
            WaitFor([&] { return scene.Answers() == static_cast<size_t>(command); }, seconds(70)));
        EXPECT_LT(std::chrono::steady_clock::now() - pushed, milliseconds(1000));
        ASSERT_TRUE(WaitFor([&] { return queue.blocked == 1; }, seconds(5)));
        std::this_thread::sleep_for(milliseconds(300));
    }
    scene.protocol.reset();
}

}  // namespace
