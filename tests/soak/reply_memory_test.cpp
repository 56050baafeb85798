// The memory a hostile server can make the plug-in take: pa-sim answers every directory poll
// with the worst replies the plug-in takes (a list of 512 KiB of "0" elements; the same nested
// 64 levels deep) and a gzip-coded list of 16 MiB, and reply_memory_probe polls it with one
// RTU, then with 100 RTUs at the same moment, in a process of its own whose memory the
// kernel reports.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include "tests/e2e/sanitizer_build.h"
#include "tests/soak/soak_events.h"
#include "tests/support/child_process.h"

namespace {

constexpr long kMiB = 1024;  // in KiB

struct Figures {
    long idle = 0, peak = 0, hwm = 0, after = 0, cpu = 0;
    int counts = 0;
};

class ReplyMemory : public testing::Test {
  protected:
    void SetUp() override {
        sim_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            PA_SIM, "--listen", "127.0.0.1:0", "--no-stdin", "--timestamps", "none", "--fault",
            "call_stations=huge", "--fault", "subsystems=deep", "--fault", "zones=gzip"});
        const std::optional<std::size_t> listening =
            sim_->WaitForLine(std::regex("pa-sim: listening on .*"), 0, std::chrono::seconds(10));
        ASSERT_TRUE(listening.has_value());
        port_ = ReadListeningPort(sim_->OutputLines()[*listening]);
        ASSERT_TRUE(port_.has_value());
    }

    Figures Probe(int rtus) {
        Figures figures;
        ChildProcess probe({PA_PROBE, "127.0.0.1:" + std::to_string(*port_), std::to_string(rtus)});
        EXPECT_EQ(probe.WaitForEnd(std::chrono::seconds(120)), ExitedWith(0));
        const std::vector<std::string> lines = probe.OutputLines();
        const std::string line = lines.empty() ? "" : lines.back();
        EXPECT_EQ(std::sscanf(line.c_str(), "idle=%ld peak=%ld hwm=%ld after=%ld cpu=%ld counts=%d",
                              &figures.idle, &figures.peak, &figures.hwm, &figures.after,
                              &figures.cpu, &figures.counts),
                  6)
            << line;
        std::printf("reply memory, %d RTUs: %s\n", rtus, line.c_str());
        return figures;
    }

    std::unique_ptr<ChildProcess> sim_;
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
