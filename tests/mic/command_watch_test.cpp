// Commands with the module's command watcher: a command pushed while both threads of an object
// wait is answered at once, commands to a hundred RTUs pushed at once are each carried out once
// and in order by their own object, and a hundred objects still go away promptly.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/host_command.h"
#include "runtime/command_watcher.h"
#include "tests/support/http_test_server.h"
#include "tests/support/protocol_rig.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// Both microphone endpoints get this body: success is true and the single list element is true as
// well, so a start and a stop are answered alike.
constexpr char kMicAccepted[] = R"({"success":true,"result":[{"id":1,"result":true}]})";
// A byte of the record that the plug-in never reads: the test's own number for the command.
constexpr size_t kSequenceOffset = 100;

void ServeWorkingSystem(HttpTestServer& server) {
    ServeLoginAndPolls(server);
    server.Reply("POST", "/manual/api/pa/start_mic", 200, kMicAccepted);
    server.Reply("DELETE", "/manual/api/pa/stop_mic", 200, kMicAccepted);
}

// Rescans the whole record of reports on each call and never resets it, so a caller that wants new
// answers has to compare with an earlier count.
size_t Answers(const HostRecorder& recorder, uint16_t rtuNumber) {
    size_t answers = 0;
    for (const SinkReport& report : recorder.Reports()) {
        answers += report.kind == kReportCommandAnswer && report.rtuNumber == rtuNumber ? 1 : 0;
    }
    return answers;
}

size_t ZonePolls(const HostRecorder& recorder, int rtuNumber) {
    size_t polls = 0;
    for (const LogLine& line : recorder.Lines()) {
        // rfind with position 0 matches at the start of the line only, so a line that has this
        // phrase further in is not counted.
        polls += line.rtuNumber == rtuNumber && line.text.rfind("Num of zones id ", 0) == 0;
    }
    return polls;
}

TEST(CommandWatch, ACommandPushedWhileBothThreadsWaitIsAnsweredPromptly) {
    HttpTestServer server;
    ServeWorkingSystem(server);
    RigOptions options;
    // The 500 ms limit below is measured on the steady clock, so the rig runs without its test
    // clock.
    options.testClock = false;
    ProtocolRig rig(server.BaseAddress(), options);
    rig.Start();
    ASSERT_TRUE(WaitFor([&] { return ZonePolls(rig.recorder, 7) == 1; }, seconds(10)));
    EXPECT_TRUE(CommandWatcherRuns());
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        std::this_thread::sleep_for(milliseconds(300));  // both threads are waiting again
        // Counted before the push. Taken afterwards, a quick answer could already be included, and
        // the wait for one more would run into its limit.
        const size_t before = Answers(rig.recorder, 7);
        const auto pushed = Clock::now();
        // Even rounds start and odd rounds stop, so the five rounds go start, stop, start, stop,
        // start.
        rig.queue.Push(7, i % 2 == 0 ? host_command::MakeStartMicCommand(1, 1, 1)
                                     : host_command::MakeStopMicCommand(1, 1));
        ASSERT_TRUE(WaitFor([&] { return Answers(rig.recorder, 7) == before + 1; }, seconds(10)));
        // The wait above allows 10 seconds, so an answer after 2 seconds still arrives but fails
        // here. The measured time includes what WaitFor takes to notice the answer.
        EXPECT_LT(Clock::now() - pushed, milliseconds(500));
        EXPECT_EQ(rig.queue.Count(7), 0);
    }
}

// One queue for every RTU, which records per RTU what each successful copy took and each pop.
class RecordingQueue final : public CCommandQueue {
  public:
    // Push records no event, so Events shows what the consuming side did and nothing of the test's
    // own pushes.
    void Push(int rtuNumber, const HostCommand& command) {
        std::lock_guard<std::mutex> lock(mutex_);
        queues_[rtuNumber].push_back(command);
    }
    int Count(int rtuNumber) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // operator[] enters an empty queue for an RTU not seen before, so even this count can
        // change the map and needs the lock.
        return static_cast<int>(queues_[rtuNumber].size());
    }
    int Get(int rtuNumber, HostCommand* command) override {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& queue = queues_[rtuNumber];
        // An empty queue gives 0, leaves the caller's record untouched and adds no event, so
        // polling an idle RTU does not clutter the list.
        if (queue.empty()) return 0;
        *command = queue.front();
        // The command stays at the front until Pop. Taking the same command twice would therefore
        // show as two equal "get" entries.
        events_[rtuNumber].push_back("get " + std::to_string(queue.front().bytes[kSequenceOffset]));
        return 1;
    }
    void Pop(int rtuNumber) override {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& queue = queues_[rtuNumber];
        if (queue.empty()) return;
        queue.pop_front();
        events_[rtuNumber].push_back("pop");
    }
    // Returns a copy made under the lock, so the caller can compare it while other threads go on
    // using the queue.
    std::vector<std::string> Events(int rtuNumber) {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_[rtuNumber];
    }

  private:
    std::mutex mutex_;
    std::map<int, std::deque<HostCommand>> queues_;
    std::map<int, std::vector<std::string>> events_;
};

// A host with many RTUs on one queue and one sink, all against one server.
class ManyRtus {
  public:
    ManyRtus(const std::string& serverAddress, int count) {
        // mkdtemp writes the generated name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/pa4line-many-XXXXXX";
        root_ = mkdtemp(pattern);
        mkdir((root_ + "/cfg").c_str(), 0700);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the first Init below.
        std::ofstream(root_ + "/cfg/Pa4line.ini")
            << "[LoginInfo]\nserver_urls=" << serverAddress << "\n";
        setenv("FEPROOT", root_.c_str(), 1);
        for (int number = 1; number <= count; ++number) {
            rtus_.push_back(std::make_unique<StandInRtu>(number, 0, 0));
            protocols_.push_back(std::make_unique<CPaProtocol>());
            ProtocolParams params;
            params.sink = recorder.Sink();
            params.cmdQueue = &queue;
            params.rtu = rtus_.back().get();
            protocols_.back()->Init(&params);
        }
    }
    ~ManyRtus() {
        Destroy();
        std::remove((root_ + "/cfg/Pa4line.ini").c_str());
        rmdir((root_ + "/cfg").c_str());
        rmdir(root_.c_str());
    }
    // Destroys the objects one after another, as a host does; returns how long that took.
    milliseconds Destroy() {
        const auto begin = Clock::now();
        // clear() runs the destructors here, so their time is measured. A second call, as from
        // ~ManyRtus after the test has called Destroy, finds an empty vector.
        protocols_.clear();
        return std::chrono::duration_cast<milliseconds>(Clock::now() - begin);
    }

    HostRecorder recorder;
    RecordingQueue queue;

  private:
    std::string root_;
    std::vector<std::unique_ptr<StandInRtu>> rtus_;
    std::vector<std::unique_ptr<CPaProtocol>> protocols_;
};

HostCommand Numbered(HostCommand command, uint8_t sequence) {
    command.bytes[kSequenceOffset] = sequence;
    return command;
}

TEST(CommandWatch, CommandsToAHundredRtusAtOnceAreEachCarriedOutOnceAndInOrder) {
    constexpr int kRtus = 100;
    HttpTestServer server;
    ServeWorkingSystem(server);
    ManyRtus host(server.BaseAddress(), kRtus);
    ASSERT_TRUE(WaitFor(
        [&] {
            for (int number = 1; number <= kRtus; ++number) {
                // Tests for zero and not for exactly one, since early RTUs may have polled again
                // before the last one gets going.
                if (ZonePolls(host.recorder, number) == 0) return false;
            }
            return true;
        },
        seconds(60)));
    std::this_thread::sleep_for(milliseconds(300));

    const auto pushed = Clock::now();
    for (int number = 1; number <= kRtus; ++number) {
        // The sequence numbers 0, 1 and 2 tell the two starts and the stop apart in the recorded
        // events.
        host.queue.Push(number, Numbered(host_command::MakeStartMicCommand(1, 1, 1), 0));
        host.queue.Push(number, Numbered(host_command::MakeStopMicCommand(1, 1), 1));
        host.queue.Push(number, Numbered(host_command::MakeStartMicCommand(2, 2, 1), 2));
    }
    ASSERT_TRUE(WaitFor(
        [&] {
            for (int number = 1; number <= kRtus; ++number) {
                // Fewer than three keeps waiting; a surplus answer ends the wait and is caught by
                // the exact count further down.
                if (Answers(host.recorder, static_cast<uint16_t>(number)) < 3) return false;
            }
            return true;
        },
        seconds(60)));
    const auto answered = Clock::now() - pushed;
    std::this_thread::sleep_for(milliseconds(300));  // nothing more comes

    // Each command must be popped before the next is read. A command carried out twice would give
    // "get 0", "get 0" or a similar break in the pattern.
    const std::vector<std::string> inOrder = {"get 0", "pop", "get 1", "pop", "get 2", "pop"};
    for (int number = 1; number <= kRtus; ++number) {
        SCOPED_TRACE(number);
        EXPECT_EQ(host.queue.Events(number), inOrder);
        EXPECT_EQ(Answers(host.recorder, static_cast<uint16_t>(number)), 3u);
    }
    // Totals over all RTUs: two starts each make 200 and one stop each makes 100. A request sent
    // twice shows here even if the queue events look right.
    EXPECT_EQ(server.RequestCountTo("/manual/api/pa/start_mic"), 2u * kRtus);
    EXPECT_EQ(server.RequestCountTo("/manual/api/pa/stop_mic"), 1u * kRtus);
    EXPECT_LT(answered, seconds(20));

    // Stopping everything stays prompt.
    EXPECT_LT(host.Destroy(), seconds(3));
    // The watcher must end with the last protocol object, not live on until the process exits.
    EXPECT_FALSE(CommandWatcherRuns());
}

}  // namespace
