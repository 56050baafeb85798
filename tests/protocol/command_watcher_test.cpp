// The module's command watcher on its own: it counts only the queues of armed watches, rings
// each once per command it sees, begins no count for a stopped watch, ends with the last use,
// and never holds up the last use's end while it is blocked in a host's count.

#include "runtime/command_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/command_watcher_testing.h"
#include "tests/support/protocol_rig.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A queue that only counts: `size` commands for every RTU number, and the calls made. A test
// may hold `gate` to block every count on it, as a host that holds a lock its queue takes.
class CountingQueue final : public CCommandQueue {
  public:
    int Count(int rtuNumber) override {
        std::lock_guard<std::mutex> hold(gate);
        ++counts;
        lastRtuNumber = rtuNumber;
        if (throws) throw std::runtime_error("queue is not ready");
        return size;
    }
    int Get(int, HostCommand*) override { return 0; }
    void Pop(int) override {}

    std::mutex gate;
    std::atomic<int> size{0};
    std::atomic<int> counts{0};
    std::atomic<int> lastRtuNumber{0};
    std::atomic<bool> throws{false};
};

// A watch whose callbacks count their rings.
struct Watched {
    explicit Watched(CCommandQueue& queue, int rtuNumber = 7)
        : watch(std::make_shared<CommandWatch>()) {
        watch->queue = &queue;
        watch->rtuNumber = rtuNumber;
        watch->commandWaits = [counter = rings] { ++*counter; };
    }
    std::shared_ptr<CommandWatch> watch;
    std::shared_ptr<std::atomic<int>> rings = std::make_shared<std::atomic<int>>(0);
};

TEST(CommandWatcher, RingsAnArmedWatchOnceWhenACommandWaits) {
    auto use = std::make_unique<CommandWatcherUse>();
    CountingQueue queue;
    Watched watched(queue, 0x10009);
    ASSERT_TRUE(WatchCommands(watched.watch));
    EXPECT_TRUE(WaitFor([] { return CommandWatcherRuns(); }, std::chrono::seconds(5)));

    // Not armed: the queue is not asked at all.
    queue.size = 1;
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(queue.counts, 0);
    EXPECT_EQ(*watched.rings, 0);

    // Armed with an empty queue: asked every tick, no ring.
    queue.size = 0;
    watched.watch->Arm();
    ASSERT_TRUE(WaitFor([&] { return queue.counts >= 3; }, std::chrono::seconds(5)));
    EXPECT_EQ(*watched.rings, 0);
    EXPECT_EQ(queue.lastRtuNumber, 0x10009) << "the whole number, as the command loop asks";

    // A command: one ring, the watch disarmed, the command seen once.
    const auto pushed = Clock::now();
    queue.size = 1;
    ASSERT_TRUE(WaitFor([&] { return *watched.rings == 1; }, std::chrono::seconds(5)));
    EXPECT_LT(Clock::now() - pushed, milliseconds(500));
    EXPECT_FALSE(watched.watch->armed);
    EXPECT_TRUE(watched.watch->TakeCommandSeen());
    EXPECT_FALSE(watched.watch->TakeCommandSeen());
    const int counted = queue.counts;
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(queue.counts, counted) << "disarmed: the object's own thread counts now";
    EXPECT_EQ(*watched.rings, 1);

    StopWatchingCommands(*watched.watch);
    EXPECT_EQ(LiveCommandWatches(), 0);
    EXPECT_TRUE(CommandWatcherRuns()) << "while a use lives";
    use.reset();
    EXPECT_FALSE(CommandWatcherRuns());
}

TEST(CommandWatcher, WithoutAUseNobodyWatchesAndAStoppedWatchIsRefused) {
    CountingQueue queue;
    Watched watched(queue);
    EXPECT_FALSE(WatchCommands(watched.watch));
    const CommandWatcherUse use;
    StopWatchingCommands(*watched.watch);
    EXPECT_FALSE(WatchCommands(watched.watch));
    EXPECT_EQ(LiveCommandWatches(), 0);
}

TEST(CommandWatcher, ACountThatThrowsRingsSoThatTheObjectAsksItself) {
    const CommandWatcherUse use;
    CountingQueue queue;
    queue.throws = true;
    Watched watched(queue);
    ASSERT_TRUE(WatchCommands(watched.watch));
    watched.watch->Arm();
    EXPECT_TRUE(WaitFor([&] { return *watched.rings == 1; }, std::chrono::seconds(5)));
    StopWatchingCommands(*watched.watch);
}

TEST(CommandWatcher, AHundredWatchesAreEachRungForTheirOwnCommands) {
    constexpr int kWatches = 100;
    auto use = std::make_unique<CommandWatcherUse>();
    std::vector<std::unique_ptr<CountingQueue>> queues;
    std::vector<Watched> watches;
    for (int i = 0; i < kWatches; ++i) {
        queues.push_back(std::make_unique<CountingQueue>());
        watches.emplace_back(*queues.back(), i + 1);
        ASSERT_TRUE(WatchCommands(watches.back().watch));
        watches.back().watch->Arm();
    }
    EXPECT_EQ(LiveCommandWatches(), kWatches);
    for (int i = 0; i < kWatches; i += 2) queues[i]->size = 1;
    for (int i = 0; i < kWatches; ++i) {
        SCOPED_TRACE(i);
        if (i % 2 == 0) {
            EXPECT_TRUE(WaitFor([&] { return *watches[i].rings == 1; }, std::chrono::seconds(5)));
        }
    }
    for (int i = 0; i < kWatches; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(*watches[i].rings, i % 2 == 0 ? 1 : 0);
        EXPECT_EQ(watches[i].watch->armed.load(), i % 2 != 0);
    }
    for (Watched& watched : watches) StopWatchingCommands(*watched.watch);
    use.reset();
    EXPECT_FALSE(CommandWatcherRuns());
}

TEST(CommandWatcher, NoCountIsBegunForAStoppedWatch) {
    const CommandWatcherUse use;
    CountingQueue first;
    CountingQueue second;
    Watched stopped(first);
    Watched live(second);
    ASSERT_TRUE(WatchCommands(stopped.watch));
    ASSERT_TRUE(WatchCommands(live.watch));
    stopped.watch->Arm();
    live.watch->Arm();
    ASSERT_TRUE(WaitFor([&] { return first.counts > 0; }, std::chrono::seconds(5)));
    StopWatchingCommands(*stopped.watch);
    StopWatchingCommands(*stopped.watch);  // a second stop does nothing
    const int counted = first.counts;
    EXPECT_TRUE(CommandWatcherRuns());
    ASSERT_TRUE(WaitFor([&] { return second.counts > counted + 5; }, std::chrono::seconds(5)));
    EXPECT_EQ(first.counts, counted);
    StopWatchingCommands(*live.watch);
}

// The host destroys the last object while it holds the lock that its queue's count takes, and
// the watcher is blocked in that count: the last use ends at once, and the watcher leaves once
// the count returns. A new use gets a watcher of its own meanwhile.
TEST(CommandWatcher, TheLastUseIsNotHeldUpByACountBlockedOnTheHostsLock) {
    auto use = std::make_unique<CommandWatcherUse>();
    CountingQueue queue;
    Watched watched(queue);
    ASSERT_TRUE(WatchCommands(watched.watch));
    std::unique_lock<std::mutex> hostLock(queue.gate);
    watched.watch->Arm();
    std::this_thread::sleep_for(milliseconds(100));  // the watcher is blocked in the count now

    const auto ending = Clock::now();
    StopWatchingCommands(*watched.watch);
    use.reset();
    EXPECT_LT(Clock::now() - ending, milliseconds(1500))
        << "half a second for the count, then abandoned";
    EXPECT_FALSE(CommandWatcherRuns());

    use = std::make_unique<CommandWatcherUse>();
    CountingQueue other;
    other.size = 1;
    Watched next(other);
    ASSERT_TRUE(WatchCommands(next.watch));
    next.watch->Arm();
    EXPECT_TRUE(WaitFor([&] { return *next.rings == 1; }, std::chrono::seconds(5)));

    hostLock.unlock();
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(*watched.rings, 0) << "the abandoned watcher rings nobody";
    EXPECT_EQ(queue.counts, 1);
    StopWatchingCommands(*next.watch);
    use.reset();
    EXPECT_FALSE(CommandWatcherRuns());
}

TEST(CommandWatcher, StartsAgainAfterTheLastUseEnded) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto use = std::make_unique<CommandWatcherUse>();
        CountingQueue queue;
        queue.size = 1;
        Watched watched(queue);
        ASSERT_TRUE(WatchCommands(watched.watch));
        watched.watch->Arm();
        ASSERT_TRUE(WaitFor([&] { return *watched.rings == 1; }, std::chrono::seconds(5)));
        StopWatchingCommands(*watched.watch);
        use.reset();
        EXPECT_FALSE(CommandWatcherRuns());
    }
}

}  // namespace
