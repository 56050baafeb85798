// The memory a hostile server can make the plug-in take: pa-sim answers every directory poll
// with the worst replies the plug-in takes (a list of 512 KiB of "0" elements; the same nested
// 64 levels deep) and a gzip-coded list of 16 MiB, and reply_memory_probe polls it with one
// RTU, then with 100 RTUs at the same moment, in a process of its own whose memory the
// kernel reports.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "tests/e2e/sanitizer_build.h"
#include "tests/soak/soak_events.h"
#include "tests/soak/soak_process.h"

namespace {

constexpr long kMiB = 1024;  // in KiB

struct Figures {
    long idle = 0, peak = 0, hwm = 0, after = 0, cpu = 0;
    int counts = 0;
};

class ReplyMemory : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/reply-memory-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        work_ = pattern;
        sim_ = std::make_unique<SoakProcess>(
            std::vector<std::string>{PA_SIM, "--listen", "127.0.0.1:0", "--no-stdin",
                                     "--timestamps", "none", "--fault", "call_stations=huge",
                                     "--fault", "subsystems=deep", "--fault", "zones=gzip"},
            std::map<std::string, std::string>{}, work_ + "/pa-sim",
            [this](Stream, const std::string& line) {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (!port_) port_ = ReadListeningPort(line);
                changed_.notify_all();
            });
        std::unique_lock<std::mutex> lock(mutex_);
        ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(10),
                                      [this] { return port_.has_value(); }));
    }

    // The simulator goes first: its reader threads use the members below.
    void TearDown() override {
        sim_.reset();
        for (const char* name : {"pa-sim", "probe-1", "probe-100"}) {
            for (const char* stream : {".out", ".err"}) {
                std::remove((work_ + "/" + name + stream).c_str());
            }
        }
        rmdir(work_.c_str());
    }

    Figures Probe(int rtus) {
        Figures figures;
        std::string line;
        SoakProcess probe({PA_PROBE, "127.0.0.1:" + std::to_string(*port_), std::to_string(rtus)},
                          {}, work_ + "/probe-" + std::to_string(rtus),
                          [&](Stream stream, const std::string& text) {
                              if (stream == Stream::kOutput) line = text;
                          });
        EXPECT_EQ(probe.WaitForExit(std::chrono::seconds(120)), std::optional<int>(0));
        EXPECT_EQ(std::sscanf(line.c_str(), "idle=%ld peak=%ld hwm=%ld after=%ld cpu=%ld counts=%d",
                              &figures.idle, &figures.peak, &figures.hwm, &figures.after,
                              &figures.cpu, &figures.counts),
                  6)
            << line;
        std::printf("reply memory, %d RTUs: %s\n", rtus, line.c_str());
        return figures;
    }

    std::string work_;
    std::unique_ptr<SoakProcess> sim_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<int> port_;
};

TEST_F(ReplyMemory, StaysBoundedForOneRtuAndForAHundredAndIsReturnedAfterThePoll) {
    for (const int rtus : {1, 100}) {
        SCOPED_TRACE(rtus);
        const Figures f = Probe(rtus);
        // Every huge and deep reply parsed (each logs its count line); the coded one does
        // not parse.
        EXPECT_GE(f.counts, rtus == 1 ? 2 : 1);
        // The sanitizers' own heap and shadow say nothing about the plug-in's.
        if (kSanitizerBuild) continue;
        const long bound = rtus == 1 ? 64 * kMiB : 512 * kMiB;
        EXPECT_LE(f.hwm - f.idle, bound);
        EXPECT_LE(f.after - f.idle, 16 * kMiB);
        EXPECT_LE(f.cpu, 1000);
    }
}

}  // namespace
