// Many RTUs: one host with N RTUs logged in and polling against the PA simulator (in a
// process of its own): CPU time per minute and resident memory of the host process, against
// the bare cost of the plug-in's 100 ms thread loops (two per RTU) measured in the same run.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_host.h"
#include "bench/bench_options.h"
#include "bench/process_usage.h"
#include "bench/sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kCoreGoalPercent = 10;  // for 1000 RTUs
constexpr double kKiBPerRtuGoal = 128;
constexpr double kPollCycleSeconds = 9;  // a cycle begins when more than 8 whole seconds passed
constexpr int kPollsPerCycle = 3;
constexpr auto kLoopTurn = std::chrono::milliseconds(100);

const char kUsage[] =
    "usage: pa-bench-rtus [--rtus N] [--seconds S] [--settle S] [--reference-seconds S]\n"
    "                     [--plugin PATH] [--sim PATH]\n"
    "  Starts N RTUs (default 1000) in this host against pa-sim on 127.0.0.1, waits until\n"
    "  all of them poll, lets them settle for S seconds (default 10) and measures CPU time\n"
    "  and resident memory over S seconds (default 60). Then measures the bare loops of\n"
    "  2 N threads that sleep 100 ms per turn, over the reference seconds (default 20).\n";

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Window {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    size_t peakKiB = 0;  // highest resident set seen, sampled once a second
    double CorePercent() const { return wallSeconds > 0 ? 100 * cpuSeconds / wallSeconds : 0; }
};

Window Measure(long seconds) {
    Window window;
    const Clock::time_point start = Clock::now();
    const double cpuStart = ProcessCpuSeconds();
    for (long second = 0; second < seconds; ++second) {
        std::this_thread::sleep_until(start + std::chrono::seconds(second + 1));
        window.peakKiB = std::max(window.peakKiB, ResidentKiB());
    }
    window.cpuSeconds = ProcessCpuSeconds() - cpuStart;
    window.wallSeconds = SecondsSince(start);
    return window;
}

// What two threads per RTU cost that do nothing but the plug-in's 100 ms turns.
Window MeasureBareLoops(long threads, long seconds) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> loops;
    for (long i = 0; i < threads; ++i) {
        loops.emplace_back([&stop] {
            while (!stop) std::this_thread::sleep_for(kLoopTurn);
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const Window window = Measure(seconds);
    stop = true;
    for (std::thread& loop : loops) loop.join();
    return window;
}

int Run(const BenchOptions& options) {
    const long rtus = std::max(1L, options.Number("rtus"));
    const long seconds = std::max(1L, options.Number("seconds"));
    SimProcess sim(options.Text("sim"), {});
    BenchHost host(options.Text("plugin"), sim.Address());
    const size_t baseKiB = ResidentKiB();

    const Clock::time_point started = Clock::now();
    host.StartRtus(static_cast<int>(rtus));
    const auto loginLimit = std::chrono::seconds(60 + rtus / 10);
    const int polling = host.WaitUntilPolling(loginLimit);
    const double loginSeconds = SecondsSince(started);
    if (polling != rtus) {
        std::fprintf(stderr, "pa-bench-rtus: only %d of %ld RTUs polled within %lld s\n", polling,
                     rtus, static_cast<long long>(loginLimit.count()));
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(options.Number("settle")));

    const long upBefore = host.LinkUp();
    const long downBefore = host.LinkDown();
    const Window window = Measure(seconds);
    const size_t endKiB = ResidentKiB();
    const long up = host.LinkUp() - upBefore;
    const long down = host.LinkDown() - downBefore;
    host.StopRtus();

    const Window bare =
        MeasureBareLoops(2 * rtus, std::max(1L, options.Number("reference-seconds")));

    // The RTUs start within a second or two, so their cycles run nearly in step and a window
    // holds a whole number of cycles of most of them.
    const double cyclesPerRtu =
        static_cast<double>(up) / (kPollsPerCycle * static_cast<double>(rtus));
    const double kibPerRtu =
        (static_cast<double>(std::max(window.peakKiB, endKiB)) - static_cast<double>(baseKiB)) /
        static_cast<double>(rtus);
    const double cpuPerMinute = 60 * window.cpuSeconds / window.wallSeconds;
    const double barePerMinute = 60 * bare.cpuSeconds / bare.wallSeconds;

    std::printf("Many RTUs: %ld RTU%s in one host, logged in and polling against pa-sim\n", rtus,
                rtus == 1 ? "" : "s");
    std::printf(
        "  all polling after %.1f s (%ld exchanges without an answer on the way); "
        "measured over %.1f s\n",
        loginSeconds, downBefore, window.wallSeconds);
    std::printf(
        "  exchanges in the window: %ld answered, %ld without an answer: %.2f poll cycles "
        "per RTU (one per 9 s: %.2f)\n",
        up, down, cyclesPerRtu, window.wallSeconds / kPollCycleSeconds);
    std::printf("  CPU: %.3f s per minute = %.2f %% of one core (%.3f ms per RTU per minute)\n",
                cpuPerMinute, window.CorePercent(),
                1000 * cpuPerMinute / static_cast<double>(rtus));
    std::printf(
        "  reference, %ld bare 100 ms loops: %.3f s per minute = %.2f %% of one core; "
        "ratio %.2f\n",
        2 * rtus, barePerMinute, bare.CorePercent(),
        barePerMinute > 0 ? cpuPerMinute / barePerMinute : 0);
    std::printf(
        "  resident: %zu KiB before the RTUs, %zu KiB peak in the window: %.1f KiB per "
        "RTU (goal < %.0f)\n",
        baseKiB, std::max(window.peakKiB, endKiB), kibPerRtu, kKiBPerRtuGoal);

    const bool memoryMet = kibPerRtu < kKiBPerRtuGoal;
    const bool cpuMet = window.CorePercent() < kCoreGoalPercent;
    // A window cuts into a cycle at either end, so one cycle less than fits is still in step.
    const bool polled =
        down == 0 && cyclesPerRtu >= std::floor(window.wallSeconds / kPollCycleSeconds) - 1;
    if (rtus >= 1000) {
        std::printf(
            "  goal (1000 RTUs: < %.0f %% of one core, < %.0f KiB per RTU, every poll "
            "answered): %s\n",
            kCoreGoalPercent, kKiBPerRtuGoal, cpuMet && memoryMet && polled ? "met" : "MISSED");
        return cpuMet && memoryMet && polled ? 0 : 3;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    BenchOptions options({{"rtus", "1000"},
                          {"seconds", "60"},
                          {"settle", "10"},
                          {"reference-seconds", "20"},
                          {"plugin", PA_BENCH_PLUGIN},
                          {"sim", PA_BENCH_SIM}},
                         kUsage);
    if (!options.Parse(argc, argv)) return options.helped() ? 0 : 2;
    try {
        return Run(options);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "pa-bench-rtus: %s\n", failure.what());
        return 1;
    }
}
