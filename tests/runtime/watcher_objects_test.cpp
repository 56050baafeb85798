// The command watcher with whole objects: a host that frees an object's queue right after its
// destructor finds no count of it still running, one RTU's queue whose count blocks for
// seconds does not hold back another RTU's commands, and neither do six slow queues listed
// before a sound one.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/host_command.h"
#include "runtime/command_watcher.h"
#include "runtime/command_watcher_testing.h"
#include "tests/ends/ini_root.h"
#include "tests/protocol/protocol_test_host.h"
#include "tests/support/http_test_server.h"
#include "tests/support/protocol_rig.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// What outlives a freed queue: whether the host has freed it, and counts still running then.
struct QueueEnd {
    std::atomic<bool> freed{false};
    std::atomic<int> countsAfterFree{0};
};

// A queue whose count takes 3 ms and then touches the queue again, as a host's does.
class ThreeMillisecondQueue final : public CCommandQueue {
  public:
    explicit ThreeMillisecondQueue(QueueEnd& end) : end_(&end) {}
    int Count(int /*rtuNumber*/) override {
        QueueEnd* const end = end_;  // read while the queue surely lives
        std::this_thread::sleep_for(milliseconds(3));
        if (end->freed) ++end->countsAfterFree;
        ++counts_;  // a use after free here, under ASan, when the host freed it meanwhile
        return 0;
    }
    int Get(int, HostCommand*) override { return 0; }
    void Pop(int) override {}
    int counts() const { return counts_; }

  private:
    QueueEnd* const end_;
    std::atomic<int> counts_{0};
};

// The host frees the object's queue as soon as the destructor has returned: no count of it is
// running then, whenever the destructor came. Another object lives throughout, so that none of
// the destructors is the last one's.
TEST(WatcherWithObjects, NoCountRunsOnAQueueFreedAfterItsObjectsDestructor) {
    constexpr int kRounds = 150;
    ProtocolTestHost host;
    CountingRtu& rtu = host.AddRtu(5);
    CountingRtu& otherRtu = host.AddRtu(6);
    ProtocolParams otherParams = host.ParamsFor(otherRtu);
    CPaProtocol other;
    other.Init(&otherParams);
    std::mt19937 random(11);
    std::uniform_int_distribution<int> delay(0, 10000);
    std::deque<QueueEnd> ends;  // kept to the end of the test: a late count looks at its own
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        QueueEnd& end = ends.emplace_back();
        auto* queue = new ThreeMillisecondQueue(end);
        ProtocolParams params = host.ParamsFor(rtu);
        params.cmdQueue = queue;
        auto protocol = std::make_unique<CPaProtocol>();
        protocol->Init(&params);
        // The command loop's own count, then the watcher's each tick.
        ASSERT_TRUE(WaitFor([&] { return queue->counts() >= 3; }, seconds(10)));
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        protocol.reset();
        end.freed = true;
        delete queue;
    }
    std::this_thread::sleep_for(milliseconds(50));
    int after = 0;
    for (const QueueEnd& end : ends) after += end.countsAfterFree;
    EXPECT_EQ(after, 0);
}

constexpr char kMicAccepted[] = R"({"success":true,"result":[{"id":1,"result":true}]})";

void ServeWorkingSystem(HttpTestServer& server) {
    ServeLoginAndPolls(server);
    server.Reply("POST", "/manual/api/pa/start_mic", 200, kMicAccepted);
    server.Reply("DELETE", "/manual/api/pa/stop_mic", 200, kMicAccepted);
}

// One queue for every RTU; counting an RTU of `slowRtus` takes `countTakes` (until released),
// as a host whose queue for that RTU waits on a lock.
class SlowRtusQueue final : public CCommandQueue {
  public:
    SlowRtusQueue(std::set<int> slowRtus, milliseconds countTakes)
        : slowRtus_(std::move(slowRtus)), countTakes_(countTakes) {}
    int slowCounts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return slowCounts_;
    }
    ~SlowRtusQueue() {
        std::unique_lock<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return inCount_ == 0; });
    }
    void Push(int rtuNumber, const HostCommand& command) {
        std::lock_guard<std::mutex> lock(mutex_);
        queues_[rtuNumber].push_back(command);
    }
    int Count(int rtuNumber) override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (slowRtus_.count(rtuNumber) != 0) {
            ++slowCounts_;
            ++inCount_;
            changed_.wait_for(lock, countTakes_, [this] { return released_; });
            --inCount_;
            changed_.notify_all();
        }
        return static_cast<int>(queues_[rtuNumber].size());
    }
    int Get(int rtuNumber, HostCommand* command) override {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& queue = queues_[rtuNumber];
        if (queue.empty()) return 0;
        *command = queue.front();
        return 1;
    }
    void Pop(int rtuNumber) override {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& queue = queues_[rtuNumber];
        if (!queue.empty()) queue.pop_front();
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    const std::set<int> slowRtus_;
    const milliseconds countTakes_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, std::deque<HostCommand>> queues_;
    int inCount_ = 0;
    int slowCounts_ = 0;
    bool released_ = false;
};

size_t ZonePolls(const HostRecorder& recorder, int rtuNumber) {
    size_t polls = 0;
    for (const LogLine& line : recorder.Lines()) {
        polls += line.rtuNumber == rtuNumber && line.text.rfind("Num of zones id ", 0) == 0;
    }
    return polls;
}

// RTU 1's count blocks for 3 s each time; RTU 2's start-mic reaches the server within a few
// ticks all the same.
TEST(WatcherWithObjects, OneRtusBlockedQueueDoesNotHoldBackAnothersCommands) {
    constexpr int kSlow = 1;
    constexpr int kQuick = 2;
    HttpTestServer server;
    ServeWorkingSystem(server);
    const IniRoot root(server.BaseAddress());
    HostRecorder recorder;
    SlowRtusQueue queue({kSlow}, seconds(3));
    StandInRtu slowRtu(kSlow, 0, 0);
    StandInRtu quickRtu(kQuick, 0, 0);
    std::vector<std::unique_ptr<CPaProtocol>> protocols;
    for (StandInRtu* rtu : {&slowRtu, &quickRtu}) {
        ProtocolParams params;
        params.sink = recorder.Sink();
        params.cmdQueue = &queue;
        params.rtu = rtu;
        protocols.push_back(std::make_unique<CPaProtocol>());
        protocols.back()->Init(&params);
    }
    ASSERT_TRUE(WaitFor([&] { return ZonePolls(recorder, kQuick) >= 1; }, seconds(20)));
    // The slow RTU's own loop counted once (3 s) and waits now: the watcher is in its count.
    ASSERT_TRUE(WaitFor([&] { return queue.slowCounts() >= 2; }, seconds(20)));
    std::this_thread::sleep_for(milliseconds(300));

    for (size_t command = 1; command <= 4; ++command) {
        SCOPED_TRACE(command);
        const auto pushed = Clock::now();
        queue.Push(kQuick, host_command::MakeStartMicCommand(1, 1, 1));
        ASSERT_TRUE(
            WaitFor([&] { return server.RequestCountTo("/manual/api/pa/start_mic") == command; },
                    seconds(10)));
        EXPECT_LT(std::chrono::duration_cast<milliseconds>(Clock::now() - pushed).count(), 300);
        std::this_thread::sleep_for(milliseconds(400));
    }
    queue.Release();
    protocols.clear();
}

// Six RTUs whose counts take 150 ms each are listed before a sound one. Each slow queue holds
// the watcher once: the waiting objects count for themselves meanwhile, and the slow queue
// moves to its own object's turns. The sound RTU's commands reach the server within 300 ms
// all along, and the facility is asked for no thread after the first.
TEST(WatcherWithObjects, SlowQueuesListedFirstNeverHoldBackASoundRtu) {
    constexpr int kSlowRtus = 6;
    constexpr int kSound = kSlowRtus + 1;
    HttpTestServer server;
    ServeWorkingSystem(server);
    const IniRoot root(server.BaseAddress());
    HostRecorder recorder;
    std::set<int> slow;
    for (int number = 1; number <= kSlowRtus; ++number) slow.insert(number);
    SlowRtusQueue queue(slow, milliseconds(150));
    std::vector<std::unique_ptr<StandInRtu>> rtus;
    std::vector<std::unique_ptr<CPaProtocol>> protocols;
    for (int number = 1; number <= kSound; ++number) {
        SCOPED_TRACE(number);
        // In this order in the watcher's list: each object's command loop adds its watch.
        if (number == kSound) {
            ASSERT_TRUE(WaitFor([] { return LiveCommandWatches() == kSlowRtus; }, seconds(10)));
        }
        rtus.push_back(std::make_unique<StandInRtu>(number, 0, 0));
        ProtocolParams params;
        params.sink = recorder.Sink();
        params.cmdQueue = &queue;
        params.rtu = rtus.back().get();
        protocols.push_back(std::make_unique<CPaProtocol>());
        protocols.back()->Init(&params);
    }
    ASSERT_TRUE(WaitFor([&] { return ZonePolls(recorder, kSound) >= 1; }, seconds(20)));
    const uint64_t startsAsked = CommandWatcherCensus().startsAsked;

    for (size_t command = 1; command <= 8; ++command) {
        SCOPED_TRACE(command);
        const auto pushed = Clock::now();
        queue.Push(kSound, host_command::MakeStartMicCommand(1, 1, 1));
        ASSERT_TRUE(
            WaitFor([&] { return server.RequestCountTo("/manual/api/pa/start_mic") == command; },
                    seconds(30)));
        EXPECT_LT(std::chrono::duration_cast<milliseconds>(Clock::now() - pushed).count(), 300);
        std::this_thread::sleep_for(milliseconds(250));
    }
    EXPECT_EQ(CommandWatcherCensus().startsAsked, startsAsked);
    queue.Release();
    protocols.clear();
}

}  // namespace
