// The command watcher on its own, its serving thread started through a scripted facility: a
// stop waits for a count under way, a count that blocks hands the other watches to their own
// threads at once and its queue to its own object's turns, one watcher serves whatever the
// last use and a new one do, any step of the calendar clock rings within a turn (and a
// preempted read does not), and nothing waits for the facility.

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "runtime/command_watcher.h"
#include "runtime/command_watcher_testing.h"
#include "tests/runtime/scripted_facility.h"
#include "tests/support/protocol_rig.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

milliseconds Since(Clock::time_point begin) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - begin);
}

// A queue whose count takes `countTakes` (cut short by Release), as a host's queue behind a
// lock. It records counts begun, and counts that ended after the test had marked the
// queue gone (a host would have freed it by then).
class SlowQueue final : public CCommandQueue {
  public:
    int Count(int /*rtuNumber*/) override {
        ++begun;
        if (gone) ++afterGone;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            released_.wait_for(lock, countTakes, [this] { return releasedEarly_; });
        }
        if (gone) ++afterGone;
        ++ended;
        return size;
    }
    int Get(int, HostCommand*) override { return 0; }
    void Pop(int) override {}

    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        releasedEarly_ = true;
        released_.notify_all();
    }

    milliseconds countTakes{0};
    std::atomic<int> size{0};
    std::atomic<int> begun{0};
    std::atomic<int> ended{0};
    std::atomic<bool> gone{false};
    std::atomic<int> afterGone{0};

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool releasedEarly_ = false;
};

// A watch whose callbacks count their rings and remember when the first came.
struct Watched {
    explicit Watched(CCommandQueue& queue, int rtuNumber = 7)
        : watch(std::make_shared<CommandWatch>()) {
        watch->queue = &queue;
        watch->rtuNumber = rtuNumber;
        watch->commandWaits = [counter = rings] { ++*counter; };
        watch->clockWasSet = [counter = clockRings] { ++*counter; };
    }
    std::shared_ptr<CommandWatch> watch;
    std::shared_ptr<std::atomic<int>> rings = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> clockRings = std::make_shared<std::atomic<int>>(0);
};

class CommandWatcherAlone : public ::testing::Test {
  protected:
    void SetUp() override {
        Facility().habit = FacilityHabit::kRunsAtOnce;
        Facility().lateByMilliseconds = 0;
    }
};

// A stop that comes while a count of the queue is under way waits for it: once
// StopWatchingCommands has returned, the queue is not inside a count, and none begins.
TEST_F(CommandWatcherAlone, AStopWaitsForACountUnderWay) {
    constexpr int kRounds = 150;
    const CommandWatcherUse use;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> delay(0, 4000);
    int stoppedInACount = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        SlowQueue queue;
        queue.countTakes = milliseconds(3);
        Watched watched(queue);
        ASSERT_TRUE(WatchCommands(watched.watch));
        watched.watch->Arm();
        ASSERT_TRUE(WaitFor([&] { return queue.begun >= 1; }, seconds(5)));
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        stoppedInACount += queue.begun != queue.ended ? 1 : 0;
        StopWatchingCommands(*watched.watch);
        queue.gone = true;  // the host frees its queue now
        EXPECT_EQ(queue.begun, queue.ended) << "a count still under way after the stop";
        std::this_thread::sleep_for(milliseconds(15));  // past the next tick
        EXPECT_EQ(queue.afterGone, 0);
    }
    // The rounds did meet counts under way, or they showed nothing.
    EXPECT_GT(stoppedInACount, kRounds / 20);
}

// A count that blocks in the host: the stop gives up after half a second, and the watcher
// never calls that queue again, nor rings its watch, once the count returns.
TEST_F(CommandWatcherAlone, AStopGivesUpOnACountThatBlocksAfterHalfASecond) {
    const CommandWatcherUse use;
    SlowQueue queue;
    queue.countTakes = seconds(30);
    queue.size = 1;
    Watched watched(queue);
    ASSERT_TRUE(WatchCommands(watched.watch));
    watched.watch->Arm();
    ASSERT_TRUE(WaitFor([&] { return queue.begun == 1; }, seconds(5)));

    const auto stopping = Clock::now();
    StopWatchingCommands(*watched.watch);
    EXPECT_GE(Since(stopping), milliseconds(450));
    EXPECT_LT(Since(stopping), milliseconds(1500));
    queue.Release();
    ASSERT_TRUE(WaitFor([&] { return queue.ended == 1; }, seconds(5)));
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(queue.begun, 1);
    EXPECT_EQ(*watched.rings, 0) << "stopped: the count's answer rings nobody";
}

// RTU A's count blocks for 3 s: within a few ticks the watcher no longer serves B, and rings
// B, so that B's own thread counts for itself; the facility is not asked for another thread.
// Once A's count has returned, A is rung and moved to its own object's turns (never counted by
// the watcher again), and B is served again: its commands are rung within a few ticks.
TEST_F(CommandWatcherAlone, ACountThatBlocksHandsTheOthersToTheirOwnThreadsAndMovesItsQueue) {
    const CommandWatcherUse use;
    SlowQueue slow;
    slow.countTakes = seconds(3);
    SlowQueue quick;
    Watched a(slow, 1);
    Watched b(quick, 2);
    ASSERT_TRUE(WatchCommands(a.watch));
    ASSERT_TRUE(WatchCommands(b.watch));
    ASSERT_TRUE(WaitFor([] { return CommandWatcherRuns(); }, seconds(5)));
    const int asked = Facility().asked;
    b.watch->Arm();
    a.watch->Arm();
    ASSERT_TRUE(WaitFor([&] { return slow.begun == 1; }, seconds(5)));
    const auto blocked = Clock::now();
    ASSERT_TRUE(WaitFor([&] { return *b.rings == 1; }, seconds(5)));
    EXPECT_LT(Since(blocked), milliseconds(300));
    EXPECT_FALSE(CommandWatcherServes(*b.watch));
    EXPECT_FALSE(b.watch->TakeCommandSeen()) << "rung to count for itself, not for a command";
    EXPECT_EQ(*a.rings, 0) << "A's own ring comes with its count's end";

    ASSERT_TRUE(WaitFor([&] { return slow.ended == 1; }, seconds(10)));
    ASSERT_TRUE(WaitFor([&] { return *a.rings == 1; }, seconds(5)));
    EXPECT_TRUE(a.watch->ownTurns);
    EXPECT_FALSE(CommandWatcherServes(*a.watch));
    EXPECT_TRUE(CommandWatcherServes(*b.watch));
    for (int command = 0; command < 5; ++command) {
        SCOPED_TRACE(command);
        a.watch->Arm();
        const int rang = *b.rings;
        b.watch->Arm();
        const auto pushed = Clock::now();
        quick.size = 1;
        ASSERT_TRUE(WaitFor([&] { return *b.rings == rang + 1; }, seconds(10)));
        EXPECT_LT(Since(pushed), milliseconds(300));
        quick.size = 0;
        EXPECT_TRUE(b.watch->TakeCommandSeen());
    }
    EXPECT_EQ(slow.begun, 1) << "moved to its own turns";
    EXPECT_EQ(Facility().asked, asked);
    EXPECT_EQ(CommandWatcherCensus().threads, 1);
    StopWatchingCommands(*b.watch);
    StopWatchingCommands(*a.watch);
}

// Two slow queues follow each other in one pass: each holds the watcher once, and each time the
// waiting watch is rung within a few ticks of that count's start, while it is still under way.
TEST_F(CommandWatcherAlone, EachSlowCountOfOnePassHandsTheOthersToTheirOwnThreads) {
    const CommandWatcherUse use;
    SlowQueue first;
    SlowQueue second;
    SlowQueue quick;
    first.countTakes = milliseconds(600);
    second.countTakes = milliseconds(600);
    Watched a(first, 1);
    Watched b(second, 2);
    Watched c(quick, 3);
    for (const Watched* watched : {&a, &b, &c}) ASSERT_TRUE(WatchCommands(watched->watch));
    ASSERT_TRUE(WaitFor([] { return CommandWatcherRuns(); }, seconds(5)));
    c.watch->Arm();
    b.watch->Arm();
    a.watch->Arm();
    int secondRang = 0;  // B's rings before its own count
    for (SlowQueue* slow : {&first, &second}) {
        SCOPED_TRACE(slow == &first ? "first" : "second");
        const int rang = *c.rings;
        ASSERT_TRUE(WaitFor([&] { return slow->begun == 1; }, seconds(5)));
        secondRang = *b.rings;
        const auto began = Clock::now();
        ASSERT_TRUE(WaitFor([&] { return *c.rings == rang + 1; }, seconds(5)));
        EXPECT_LT(Since(began), milliseconds(300));
        EXPECT_EQ(slow->ended, 0) << "rung while the slow count is under way";
        c.watch->Arm();  // as its own thread does once it has counted for itself
    }
    ASSERT_TRUE(WaitFor([&] { return second.ended == 1; }, seconds(5)));
    ASSERT_TRUE(WaitFor([&] { return *b.rings == secondRang + 1; }, seconds(5)));
    EXPECT_TRUE(a.watch->ownTurns);
    EXPECT_TRUE(b.watch->ownTurns);
    EXPECT_TRUE(CommandWatcherServes(*c.watch));
    for (const Watched* watched : {&c, &b, &a}) StopWatchingCommands(*watched->watch);
}

// The old watcher is held inside a count while the last use ends and a new use comes, and its
// count returns before or after the last use gave up on it: one watcher serves the new use,
// and counts each armed queue once per tick.
TEST_F(CommandWatcherAlone, OneWatcherWhenANewUseComesWhileTheOldIsInACount) {
    // When the new use comes and when the held count returns, from the start of the end: while
    // the old watch's stop waits, while the last use waits, and after it gave up.
    struct Moments {
        milliseconds newUse;
        milliseconds release;
    };
    for (const Moments moments : {Moments{milliseconds(100), milliseconds(300)},
                                  Moments{milliseconds(700), milliseconds(900)},
                                  Moments{milliseconds(1200), milliseconds(1500)}}) {
        SCOPED_TRACE(moments.newUse.count());
        auto use = std::make_unique<CommandWatcherUse>();
        SlowQueue held;
        held.countTakes = seconds(30);
        Watched old(held, 1);
        ASSERT_TRUE(WatchCommands(old.watch));
        old.watch->Arm();
        ASSERT_TRUE(WaitFor([&] { return held.begun == 1; }, seconds(5)));

        // The host destroys the last object on one thread and makes a new one on another.
        const auto ending = Clock::now();
        std::thread last([&] {
            StopWatchingCommands(*old.watch);
            use.reset();
        });
        std::this_thread::sleep_for(moments.newUse - Since(ending));
        auto next = std::make_unique<CommandWatcherUse>();
        SlowQueue counted;
        Watched watched(counted, 2);
        ASSERT_TRUE(WatchCommands(watched.watch));
        watched.watch->Arm();
        std::this_thread::sleep_for(moments.release - Since(ending));
        held.Release();
        last.join();
        ASSERT_TRUE(WaitFor([&] { return held.ended == 1; }, seconds(5)));
        ASSERT_TRUE(WaitFor([&] { return CommandWatcherCensus().threads == 1; }, seconds(5)));

        const int before = counted.begun;
        const auto from = Clock::now();
        std::this_thread::sleep_for(seconds(1));
        const int perSecond = static_cast<int>((counted.begun - before) * 1000 /
                                               std::max<int64_t>(1, Since(from).count()));
        EXPECT_LE(perSecond, 130) << "two watchers would count it twice per tick";
        EXPECT_GE(perSecond, 10);
        const ModuleThread::Census census = CommandWatcherCensus();
        EXPECT_EQ(census.threads, 1);
        EXPECT_NE(census.serving, 0u);
        EXPECT_FALSE(census.startAsked);
        EXPECT_EQ(held.begun, 1) << "the held queue was not counted again";
        EXPECT_TRUE(CommandWatcherRuns());
        StopWatchingCommands(*watched.watch);
        next.reset();
        EXPECT_FALSE(CommandWatcherRuns());
        EXPECT_EQ(CommandWatcherCensus().threads, 0);
    }
}

// The calendar clock as the watcher reads it: the system's, moved by a test, and preempted
// after the read on every other call when `preempted` is set.
std::atomic<int64_t> calendarShift{0};
std::atomic<bool> preempted{false};
std::atomic<uint64_t> reads{0};

std::chrono::system_clock::time_point ShiftedCalendar() {
    const auto now = std::chrono::system_clock::now() + std::chrono::nanoseconds(calendarShift);
    if (preempted && (++reads % 2) == 0) std::this_thread::sleep_for(milliseconds(80));
    return now;
}

struct StepCase {
    int64_t milliseconds;
    bool rings;
};

// Any step of the calendar clock of kClockJump or more rings every watch within a turn; a
// smaller one does not.
TEST_F(CommandWatcherAlone, ClockStepsRingEveryWatchWithinATurn) {
    SetCalendarReadForTesting(&ShiftedCalendar);
    const CommandWatcherUse use;
    SlowQueue queue;
    Watched first(queue, 1);
    Watched second(queue, 2);
    ASSERT_TRUE(WatchCommands(first.watch));
    ASSERT_TRUE(WatchCommands(second.watch));
    std::this_thread::sleep_for(milliseconds(100));
    ASSERT_EQ(*first.clockRings, 0);
    const StepCase steps[] = {{60, true},  {-60, true},  {450, true}, {-3000, true},
                              {20, false}, {-20, false}, {2000, true}};
    for (const StepCase& step : steps) {
        SCOPED_TRACE(step.milliseconds);
        const int rang = *first.clockRings;
        const auto stepped = Clock::now();
        calendarShift += step.milliseconds * 1000000;
        if (step.rings) {
            ASSERT_TRUE(WaitFor([&] { return *first.clockRings == rang + 1; }, seconds(5)));
            EXPECT_LT(Since(stepped), milliseconds(300));
            EXPECT_TRUE(WaitFor([&] { return *second.clockRings == rang + 1; }, seconds(5)));
        }
        std::this_thread::sleep_for(milliseconds(300));
        EXPECT_EQ(*first.clockRings, rang + (step.rings ? 1 : 0));
    }
    StopWatchingCommands(*first.watch);
    StopWatchingCommands(*second.watch);
    SetCalendarReadForTesting(nullptr);
}

// A watcher preempted between its clock reads sees no step in its own pause.
TEST_F(CommandWatcherAlone, AReadPreemptedBetweenTheClocksIsNoStep) {
    SetCalendarReadForTesting(&ShiftedCalendar);
    preempted = true;
    const CommandWatcherUse use;
    SlowQueue queue;
    Watched watched(queue);
    ASSERT_TRUE(WatchCommands(watched.watch));
    ASSERT_TRUE(WaitFor([] { return reads > 20; }, seconds(10)));
    EXPECT_EQ(*watched.clockRings, 0);
    calendarShift += 200 * 1000000;  // a real step is still seen
    EXPECT_TRUE(WaitFor([&] { return *watched.clockRings == 1; }, seconds(5)));
    StopWatchingCommands(*watched.watch);
    preempted = false;
    SetCalendarReadForTesting(nullptr);
}

struct LateCase {
    const char* label;
    FacilityHabit habit;
    int lateBy;
    bool serves;  // a watcher thread comes
};

class FacilityHabits : public CommandWatcherAlone,
                       public ::testing::WithParamInterface<LateCase> {};

// Neither the first use nor a watch waits for the facility. A watch is served from when a
// watcher thread comes, however late; until then, or for good when none comes, it is not.
TEST_P(FacilityHabits, NothingWaitsForTheFacility) {
    const LateCase& habit = GetParam();
    Facility().habit = habit.habit;
    Facility().lateByMilliseconds = habit.lateBy;
    const auto starting = Clock::now();
    auto use = std::make_unique<CommandWatcherUse>();
    SlowQueue queue;
    queue.size = 1;
    Watched watched(queue);
    EXPECT_TRUE(WatchCommands(watched.watch));
    EXPECT_LT(Since(starting), milliseconds(100));
    if (habit.serves) {
        EXPECT_TRUE(WaitFor([&] { return CommandWatcherServes(*watched.watch); },
                            milliseconds(habit.lateBy) + seconds(5)));
        watched.watch->Arm();
        EXPECT_TRUE(WaitFor([&] { return *watched.rings == 1; }, seconds(5)));
    } else {
        std::this_thread::sleep_for(milliseconds(300));
        EXPECT_FALSE(CommandWatcherServes(*watched.watch));
        EXPECT_FALSE(CommandWatcherRuns());
    }
    StopWatchingCommands(*watched.watch);
    const auto ending = Clock::now();
    use.reset();
    EXPECT_LT(Since(ending), milliseconds(500));
    EXPECT_FALSE(CommandWatcherRuns());
}

INSTANTIATE_TEST_SUITE_P(Habits, FacilityHabits,
                         ::testing::Values(LateCase{"AtOnce", FacilityHabit::kRunsAtOnce, 0, true},
                                           LateCase{"Late", FacilityHabit::kRunsLate, 1200, true},
                                           LateCase{"Never", FacilityHabit::kNeverRuns, 0, false},
                                           LateCase{"OnTheAskingThread",
                                                    FacilityHabit::kRunsOnAskingThread, 0, false}),
                         [](const auto& named) { return std::string(named.param.label); });

std::vector<std::string> ThreadNames() {
    std::vector<std::string> names;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return names;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    closedir(tasks);
    return names;
}

TEST_F(CommandWatcherAlone, ItsThreadsAreNamed) {
    const CommandWatcherUse use;
    SlowQueue queue;
    Watched watched(queue);
    ASSERT_TRUE(WatchCommands(watched.watch));
    ASSERT_TRUE(WaitFor(
        [] {
            const std::vector<std::string> names = ThreadNames();
            return std::count(names.begin(), names.end(), "pa4line-watch") == 1 &&
                   std::count(names.begin(), names.end(), "pa4line-stall") == 1;
        },
        seconds(5)));
    StopWatchingCommands(*watched.watch);
}

}  // namespace
