// Many RTUs: one host with N RTUs logged in and polling against the PA simulator (in a
// process of its own): CPU time per minute, voluntary context switches, resident memory and
// open descriptors of the host process. The references, measured in the same run and the same
// process: the bare 100 ms loop turns of two threads per RTU, the same turns with the same
// polls made by plain libcurl requests, and the floor: the same polls made by a few plain
// libcurl threads and nothing else, over new connections and over kept ones.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

#include "bench/bench_host.h"
#include "bench/bench_options.h"
#include "bench/plain_login.h"
#include "bench/process_usage.h"
#include "bench/reference_loops.h"
#include "bench/sim_process.h"
#include "bench/usage_window.h"

namespace {

using Clock = std::chrono::steady_clock;

// Goals at 1000 RTUs.
constexpr double kFloorRatioGoal = 1.25;         // host CPU / the floor's, same connections
constexpr double kSwitchesPerSecondGoal = 2000;  // voluntary context switches of the host
constexpr double kKiBPerRtuGoal = 96;
constexpr double kDescriptorsPerRtuGoal = 3;  // both threads of every RTU in an exchange
constexpr long kPollCycleSeconds = 9;  // a cycle begins when more than 8 whole seconds passed
constexpr int kPollsPerCycle = 3;
constexpr long kBareLoopSeconds = 9;

const char kUsage[] =
    "usage: pa-bench-rtus [--rtus N] [--seconds S] [--settle S] [--reference-seconds S]\n"
    "                     [--plugin PATH] [--sim PATH] [--keep-alive 0|1]\n"
    "                     [--max-connections N] [--label TEXT]\n"
    "  Starts N RTUs (default 1000) in this host against pa-sim on 127.0.0.1, waits until\n"
    "  all of them poll, lets them settle for S seconds (default 10) and measures CPU time,\n"
    "  voluntary context switches, resident memory and descriptors over S seconds (default\n"
    "  60). Then measures the references over the reference seconds (default 20): 2 N bare\n"
    "  100 ms loops, N plain pollers beside N bare loops, and the floor: the same polls by a\n"
    "  few plain threads, over new and over kept connections. Measured stretches are rounded\n"
    "  up to whole 9 s poll cycles. --keep-alive and --max-connections write the ini file's\n"
    "  Transport section (default: none, the plug-in's defaults). --label names the run in\n"
    "  the last line, which sums it up for scripts.\n";

// The RTUs start within a second or two, so their polls come in bursts, one per cycle; a
// stretch of whole cycles holds the same number of bursts wherever it begins.
long WholeCycles(long seconds) {
    return std::max(1L, (seconds + kPollCycleSeconds - 1) / kPollCycleSeconds) * kPollCycleSeconds;
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Ratio(double subject, double reference) {
    return reference > 0 ? subject / reference : 0;
}

struct HostFigures {
    double loginSeconds = 0;
    long downOnTheWay = 0;  // exchanges without an answer before all RTUs polled
    UsageWindow window;
    size_t baseKiB = 0;  // before the RTUs were made
    long up = 0;         // answered exchanges in the window
    long down = 0;       // exchanges without an answer in the window
    long logins = 0;     // registrations in the window: each one a login again
};

// Runs the RTUs and measures them; false when not all of them came to poll.
bool MeasureHost(const BenchOptions& options, const SimProcess& sim, long rtus,
                 HostFigures& figures) {
    BenchHost host(options.Text("plugin"), sim.Address(),
                   TransportSection(options.Text("keep-alive"), options.Text("max-connections")));
    figures.baseKiB = ResidentKiB();
    const Clock::time_point started = Clock::now();
    host.StartRtus(static_cast<int>(rtus));
    const auto loginLimit = std::chrono::seconds(60 + rtus / 10);
    const int polling = host.WaitUntilPolling(loginLimit);
    figures.loginSeconds = SecondsSince(started);
    if (polling != rtus) {
        std::fprintf(stderr, "pa-bench-rtus: only %d of %ld RTUs polled within %lld s\n", polling,
                     rtus, static_cast<long long>(loginLimit.count()));
        return false;
    }
    std::this_thread::sleep_for(std::chrono::seconds(options.Number("settle")));
    figures.downOnTheWay = host.LinkDown();
    const long upBefore = host.LinkUp();
    const long loginsBefore = host.Registrations();
    figures.window = MeasureUsage(WholeCycles(options.Number("seconds")));
    figures.window.peakKiB = std::max(figures.window.peakKiB, ResidentKiB());
    figures.up = host.LinkUp() - upBefore;
    figures.down = host.LinkDown() - figures.downOnTheWay;
    figures.logins = host.Registrations() - loginsBefore;
    return true;
}

void PrintCpu(const char* what, const UsageWindow& window, double perMinuteOfHost) {
    std::printf(
        "  %-40s %7.3f s CPU per minute = %6.2f %% of one core, %7.0f switches/s; "
        "host / this = %.2f\n",
        what, window.CpuSecondsPerMinute(), window.CorePercent(), window.SwitchesPerSecond(),
        Ratio(perMinuteOfHost, window.CpuSecondsPerMinute()));
}

const char* Verdict(bool met) {
    return met ? "met" : "MISSED";
}

int Run(const BenchOptions& options) {
    const long rtus = std::max(1L, options.Number("rtus"));
    const bool keptConnections = options.Text("keep-alive") == "1";
    SimProcess sim(options.Text("sim"), KeptConnectionsAllowed());
    HostFigures host;
    if (!MeasureHost(options, sim, rtus, host)) return 1;

    const std::string token = PlainLogin(sim.BaseUrl());
    if (token.empty()) {
        std::fprintf(stderr, "pa-bench-rtus: the reference could not log in\n");
        return 1;
    }
    const long referenceSeconds = WholeCycles(options.Number("reference-seconds"));
    const UsageWindow bare = MeasureBareLoops(2 * rtus, kBareLoopSeconds);
    const UsageWindow plain = MeasurePlainRtus(rtus, referenceSeconds, sim.BaseUrl(), token);
    const UsageWindow floorNew =
        MeasurePlainFloor(rtus, referenceSeconds, sim.BaseUrl(), token, FloorConnections::kNew);
    const UsageWindow floorKept =
        MeasurePlainFloor(rtus, referenceSeconds, sim.BaseUrl(), token, FloorConnections::kKept);

    const UsageWindow& window = host.window;
    const double cyclesPerRtu =
        static_cast<double>(host.up) / (kPollsPerCycle * static_cast<double>(rtus));
    const double kibPerRtu =
        (static_cast<double>(window.peakKiB) - static_cast<double>(host.baseKiB)) /
        static_cast<double>(rtus);
    const double descriptorsPerRtu =
        static_cast<double>(window.peakDescriptors) / static_cast<double>(rtus);
    const double hostPerMinute = window.CpuSecondsPerMinute();
    const UsageWindow& floor = keptConnections ? floorKept : floorNew;
    const double floorRatio = Ratio(hostPerMinute, floor.CpuSecondsPerMinute());

    std::printf("Many RTUs: %ld RTU%s in one host, logged in and polling against pa-sim\n", rtus,
                rtus == 1 ? "" : "s");
    std::printf(
        "  plug-in %s, keep_alive %s\n", options.Text("plugin").c_str(),
        options.Text("keep-alive").empty() ? "not set" : options.Text("keep-alive").c_str());
    std::printf(
        "  all polling after %.1f s (%ld exchanges without an answer on the way); "
        "measured over %.0f s\n",
        host.loginSeconds, host.downOnTheWay, window.wallSeconds);
    std::printf(
        "  in the window: %ld exchanges answered, %ld without an answer, %ld logins again: "
        "%.2f poll cycles per RTU (one per 9 s: %.2f)\n",
        host.up, host.down, host.logins, cyclesPerRtu,
        window.wallSeconds / static_cast<double>(kPollCycleSeconds));
    std::printf(
        "  %-40s %7.3f s CPU per minute = %6.2f %% of one core, %7.0f switches/s "
        "(%.3f ms CPU per RTU)\n",
        "host:", hostPerMinute, window.CorePercent(), window.SwitchesPerSecond(),
        1000 * hostPerMinute / static_cast<double>(rtus));
    PrintCpu("reference, bare loops:", bare, hostPerMinute);
    PrintCpu("reference, loops and plain polls:", plain, hostPerMinute);
    PrintCpu("floor, plain polls, new connections:", floorNew, hostPerMinute);
    PrintCpu("floor, plain polls, kept connections:", floorKept, hostPerMinute);
    std::printf(
        "  resident: %zu KiB before the RTUs, %zu KiB peak in the window: %.1f KiB per RTU\n",
        host.baseKiB, window.peakKiB, kibPerRtu);
    std::printf("  descriptors: at most %zu open in the window, %.2f per RTU\n",
                window.peakDescriptors, descriptorsPerRtu);

    // A window cuts into a cycle at either end, so one cycle less than fits is still in step.
    const bool polled =
        host.down == 0 && host.logins == 0 &&
        cyclesPerRtu >= std::floor(window.wallSeconds / static_cast<double>(kPollCycleSeconds)) - 1;
    const bool cpuMet = floorRatio <= kFloorRatioGoal;
    const bool switchesMet = window.SwitchesPerSecond() <= kSwitchesPerSecondGoal;
    const bool memoryMet = kibPerRtu <= kKiBPerRtuGoal;
    const bool descriptorsMet = descriptorsPerRtu <= kDescriptorsPerRtuGoal;
    std::printf(
        "summary: label=%s rtus=%ld keep_alive=%s cpu_percent=%.2f switches_per_second=%.0f "
        "kib_per_rtu=%.1f descriptors=%zu floor_new_percent=%.2f floor_kept_percent=%.2f "
        "ratio_to_floor=%.2f polled=%d\n",
        options.Text("label").c_str(), rtus,
        options.Text("keep-alive").empty() ? "-" : options.Text("keep-alive").c_str(),
        window.CorePercent(), window.SwitchesPerSecond(), kibPerRtu, window.peakDescriptors,
        floorNew.CorePercent(), floorKept.CorePercent(), floorRatio, polled ? 1 : 0);
    if (rtus < 1000) return 0;
    std::printf("  goals at 1000 RTUs:\n");
    std::printf("    CPU at most %.2f x the floor over %s connections: %.2f, %s\n", kFloorRatioGoal,
                keptConnections ? "kept" : "new", floorRatio, Verdict(cpuMet));
    std::printf("    at most %.0f voluntary switches a second: %.0f, %s\n", kSwitchesPerSecondGoal,
                window.SwitchesPerSecond(), Verdict(switchesMet));
    std::printf("    resident at most %.0f KiB per RTU: %.1f, %s\n", kKiBPerRtuGoal, kibPerRtu,
                Verdict(memoryMet));
    std::printf("    descriptors at most %.0f per RTU: %.2f, %s\n", kDescriptorsPerRtuGoal,
                descriptorsPerRtu, Verdict(descriptorsMet));
    std::printf("    every poll answered, no login again: %s\n", Verdict(polled));
    const bool met = cpuMet && switchesMet && memoryMet && descriptorsMet && polled;
    return met ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    BenchOptions options({{"rtus", "1000"},
                          {"seconds", "60"},
                          {"settle", "10"},
                          {"reference-seconds", "20"},
                          {"plugin", PA_BENCH_PLUGIN},
                          {"sim", PA_BENCH_SIM},
                          {"keep-alive", ""},
                          {"max-connections", ""},
                          {"label", "plug-in"}},
                         kUsage);
    if (!options.Parse(argc, argv)) return options.helped() ? 0 : 2;
    try {
        return Run(options);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "pa-bench-rtus: %s\n", failure.what());
        return 1;
    }
}
