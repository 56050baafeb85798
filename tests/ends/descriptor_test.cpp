// The descriptor budget: an exchange under way holds its socket and nothing more, beside
// four for the whole module (libcurl's wake-up pair, the engine's epoll set and wake-up counter);
// an object between exchanges holds none. 1000 RTUs with both threads in silent exchanges fit a
// limit of 4096 descriptors with room for the host. A name look-up that hangs adds one thread
// for its name, however many exchanges wait on it, and no descriptor of the module's own.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host-stand-in/stand_in_objects.h"
#include "host/host_command.h"
#include "tests/ends/ini_root.h"
#include "tests/ends/scripted_resolver.h"
#include "tests/ends/silent_listener.h"
#include "tests/support/protocol_rig.h"
#include "tests/support/refusing_address.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kObjects = 200;  // the sanitizers' thread bookkeeping makes 2000 threads slow
#else
constexpr int kObjects = 1000;
#endif
constexpr int kExchanges = 2 * kObjects;
constexpr rlim_t kLimit = 4096;

struct Objects {
    StandInSink sink{[](uint16_t, uint16_t, uint8_t) {}};
    StandInCommandQueue queue;
    std::vector<std::unique_ptr<StandInRtu>> rtus;
    std::vector<std::unique_ptr<CPaProtocol>> protocols;

    void Start(int count, bool withCommand) {
        for (int i = 0; i < count; ++i) {
            const int number = 1000 + i;
            if (withCommand) queue.Push(number, host_command::MakeStartMicCommand(1, 0x1, 0x1));
            rtus.push_back(std::make_unique<StandInRtu>(number, 0, 0));
            ProtocolParams params;
            params.sink = &sink;
            params.cmdQueue = &queue;
            params.rtu = rtus.back().get();
            protocols.push_back(std::make_unique<CPaProtocol>());
            protocols.back()->Init(&params);
        }
    }
    ~Objects() {
        for (auto& protocol : protocols) protocol.reset();
    }
};

class Descriptors : public testing::Test {
  protected:
    void SetUp() override {
        rlimit limit{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
        limit.rlim_cur = kLimit;
        if (limit.rlim_max < kLimit) GTEST_SKIP() << "the hard descriptor limit is below 4096";
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
};

TEST_F(Descriptors, OneSocketPerExchangeUnderWay) {
    SilentListener silent;
    IniRoot root(silent.BaseAddress());
    const int baseline = OpenDescriptors();
    int highest = baseline;
    {
        Objects objects;
        objects.Start(kObjects, false);
        // The commands come once every object runs, so that all the start-mics are under way
        // together however long the start-up took on a busy machine: a registration that was
        // given up at its bound is sent again 100 ms later, so nearly all of those are too.
        for (int i = 0; i < kObjects; ++i) {
            objects.queue.Push(1000 + i, host_command::MakeStartMicCommand(1, 0x1, 0x1));
        }
        // Every registration and every start-mic has its connection; they stay silent.
        EXPECT_TRUE(WaitFor(
            [&] {
                highest = std::max(highest, OpenDescriptors());
                return highest >= baseline + kExchanges * 97 / 100;
            },
            seconds(30)));
        std::this_thread::sleep_for(milliseconds(500));
        highest = std::max(highest, OpenDescriptors());
        const double perExchange = double(highest - baseline) / kExchanges;
        RecordProperty("DescriptorsPerExchange", std::to_string(perExchange));
        // At most 3000 for 2000 exchanges; in fact one each, and the module's four.
        EXPECT_LE(highest - baseline, kExchanges * 3 / 2) << perExchange << " per exchange";
        EXPECT_LE(highest - baseline, kExchanges + 4) << perExchange << " per exchange";
    }
    EXPECT_TRUE(WaitFor([&] { return OpenDescriptors() <= baseline; }, seconds(5)))
        << OpenDescriptors() - baseline << " left open";
}

// Against a port that refuses, every turn of the service loop is a short exchange and a 100 ms
// sleep; whenever it is looked at, an object holds at most one descriptor.
TEST_F(Descriptors, AtMostOneBetweenExchanges) {
    RefusingAddress refusing;
    IniRoot root(refusing.BaseAddress());
    const int baseline = OpenDescriptors();
    constexpr int kRefused = 200;
    Objects objects;
    objects.Start(kRefused, false);
    int highest = baseline;
    for (int sample = 0; sample < 20; ++sample) {
        highest = std::max(highest, OpenDescriptors());
        std::this_thread::sleep_for(milliseconds(50));
    }
    EXPECT_LE(highest - baseline, kRefused + 4);
}

int Threads() {
    int count = 0;
    if (DIR* directory = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(directory)) count += entry->d_name[0] != '.';
        ::closedir(directory);
    }
    return count;
}

// 20 RTUs whose server's name does not resolve in time, for half a minute: every registration
// waits out its bound on the look-up, and the next one 100 ms later meets it again. A look-up
// left behind by every exchange would add a thread (and the descriptors it holds) each time,
// some 70 in the time looked at.
class HangingLookUp : public testing::TestWithParam<const char*> {};

TEST_P(HangingLookUp, ThreadsAndDescriptorsStayFlat) {
    constexpr int kRtus = 20;
    IniRoot root(std::string(GetParam()) + ":8086");
    const int threadsBefore = Threads();
    const int descriptorsBefore = OpenDescriptors();
    Objects objects;
    objects.Start(kRtus, false);
    // Past the first exchange bound, so that every exchange under way has met the look-up.
    std::this_thread::sleep_for(seconds(10));
    const int threadsRunning = Threads();
    const int descriptorsRunning = OpenDescriptors();
    int threadsHighest = threadsRunning;
    int descriptorsHighest = descriptorsRunning;
    for (int sample = 0; sample < 44; ++sample) {
        std::this_thread::sleep_for(milliseconds(500));
        threadsHighest = std::max(threadsHighest, Threads());
        descriptorsHighest = std::max(descriptorsHighest, OpenDescriptors());
    }
    const int lookUps = LookUpsBegun(GetParam());
    RecordProperty("ThreadsRunning", std::to_string(threadsRunning - threadsBefore));
    RecordProperty("DescriptorsRunning", std::to_string(descriptorsRunning - descriptorsBefore));
    // Two worker threads per RTU and the module's few (engine, command watcher, one look-up);
    // one look-up at a time for the name (the 30 s one ends and the next begins).
    EXPECT_LE(threadsHighest - threadsBefore, 2 * kRtus + 6);
    EXPECT_LE(threadsHighest - threadsRunning, 2) << lookUps << " look-ups begun";
    // Nothing to the server is under way, so no socket: only the module's own four.
    EXPECT_LE(descriptorsHighest - descriptorsBefore, 6);
    EXPECT_LE(descriptorsHighest - descriptorsRunning, 2) << lookUps << " look-ups begun";
    EXPECT_LE(lookUps, 2);
}

INSTANTIATE_TEST_SUITE_P(NeverOrAfterHalfAMinute, HangingLookUp,
                         testing::Values("never.invalid", "slow.invalid"),
                         [](const testing::TestParamInfo<const char*>& name) {
                             return std::string(name.param[0] == 'n' ? "Never" : "After30s");
                         });

}  // namespace
