// Many RTUs: one host with N RTUs logged in and polling against the PA simulator (in a
// process of its own): CPU time per minute, voluntary context switches, resident memory and
// open descriptors of the host process, and the simulator's CPU beside them. The floor, in
// the same process once the host's objects are gone: the same polls from one thread on one
// libcurl multi handle, over fresh connections and over kept ones, and over fresh ones with a
// thread per RTU woken for every reply, as the host's threads are. Host and floor take turns
// in rounds (host, floor, host, floor), so that each ratio is taken against a floor measured
// minutes from it, whatever else the machine does meanwhile.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_host.h"
#include "bench/bench_options.h"
#include "bench/lean_floor.h"
#include "bench/plain_login.h"
#include "bench/process_usage.h"
#include "bench/sim_process.h"
#include "bench/threaded_floor.h"
#include "bench/usage_window.h"
#include "bench/wake_cost.h"

namespace {

using Clock = std::chrono::steady_clock;

// Goals at 1000 RTUs.
constexpr double kFloorRatioGoal = 1.25;         // host CPU / the floor's, same connections
constexpr double kSwitchesPerSecondGoal = 2000;  // voluntary context switches of the host
constexpr double kKiBPerRtuGoal = 96;
constexpr double kDescriptorsPerRtuGoal = 3;  // both threads of every RTU in an exchange
constexpr long kPollCycleSeconds = 9;  // a cycle begins when more than 8 whole seconds passed
constexpr int kPollsPerCycle = 3;
constexpr int kWakesMeasured = 200;
constexpr auto kWakesApart = std::chrono::milliseconds(20);

const char kUsage[] =
    "usage: pa-bench-rtus [--rtus N] [--seconds S] [--settle S] [--rounds R]\n"
    "                     [--plugin PATH] [--sim PATH] [--sim-cpus LIST] [--sim-threads N]\n"
    "                     [--keep-alive 0|1] [--max-connections N] [--label TEXT]\n"
    "  R rounds (default 2), each: starts N RTUs (default 1000) in this host against pa-sim\n"
    "  on 127.0.0.1, waits until all of them poll, lets them settle for S seconds (default\n"
    "  10), measures CPU time, voluntary context switches, resident memory and descriptors\n"
    "  over S seconds (default 63) and ends the RTUs; then measures the floor over as long,\n"
    "  fresh connections, kept ones, and fresh ones with a thread per RTU. After the rounds\n"
    "  the floor with every reply parsed. First: what one thread wake-up costs here.\n"
    "  Windows are rounded up to whole 9 s poll cycles. The simulator runs on the CPUs of\n"
    "  LIST (taskset's form) with N threads (default 64). --keep-alive and --max-connections\n"
    "  write the ini file's Transport section (default: none, the plug-in's defaults).\n"
    "  --label names the run in the last line, which sums it up for scripts.\n";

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

// The simulator's share of a core over a window of `wallSeconds`.
double SimPercent(double cpuBefore, double cpuAfter, double wallSeconds) {
    return wallSeconds > 0 ? 100 * (cpuAfter - cpuBefore) / wallSeconds : 0;
}

struct HostFigures {
    double loginSeconds = 0;
    long downOnTheWay = 0;  // exchanges without an answer before all RTUs polled
    UsageWindow window;
    double simPercent = 0;
    size_t baseKiB = 0;  // before the RTUs were made
    long up = 0;         // answered exchanges in the window
    long down = 0;       // exchanges without an answer in the window
    long logins = 0;     // registrations in the window: each one a login again
    long zonePolls = 0;  // whole poll cycles in the window, all RTUs
};

struct FloorFigures {
    LeanFloorFigures lean;
    double simPercent = 0;
};

struct Round {
    HostFigures host;
    FloorFigures fresh;
    FloorFigures kept;
    FloorFigures threads;
};

// Runs the RTUs, measures them and ends them; false when not all of them came to poll.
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
    const long zonePollsBefore = host.ZonePolls();
    const double simBefore = sim.CpuSeconds();
    figures.window = MeasureUsage(WholeCycles(options.Number("seconds")));
    figures.simPercent = SimPercent(simBefore, sim.CpuSeconds(), figures.window.wallSeconds);
    figures.window.peakKiB = std::max(figures.window.peakKiB, ResidentKiB());
    figures.up = host.LinkUp() - upBefore;
    figures.down = host.LinkDown() - figures.downOnTheWay;
    figures.logins = host.Registrations() - loginsBefore;
    figures.zonePolls = host.ZonePolls() - zonePollsBefore;
    return true;
}

FloorFigures WithSimPercent(const LeanFloorFigures& lean) {
    FloorFigures figures;
    figures.lean = lean;
    figures.simPercent = SimPercent(0, lean.otherCpuSeconds, lean.window.wallSeconds);
    return figures;
}

FloorFigures MeasureFloor(const BenchOptions& options, const SimProcess& sim, long rtus,
                          const std::string& token, LeanConnections connections, bool parse) {
    return WithSimPercent(MeasureLeanFloor(rtus, WholeCycles(options.Number("seconds")),
                                           sim.BaseUrl(), token, connections, parse,
                                           [&sim] { return sim.CpuSeconds(); }));
}

FloorFigures MeasureThreadsFloor(const BenchOptions& options, const SimProcess& sim, long rtus,
                                 const std::string& token) {
    return WithSimPercent(MeasureThreadedFloor(rtus, WholeCycles(options.Number("seconds")),
                                               sim.BaseUrl(), token, false,
                                               [&sim] { return sim.CpuSeconds(); }));
}

void PrintFloor(const char* what, const FloorFigures& floor, double hostPercent) {
    const UsageWindow& window = floor.lean.window;
    std::printf(
        "  %-34s %6.2f %% of one core, %6.0f switches/s; %ld answered, %ld failed, %ld late, "
        "longest %.3f s; pa-sim %.2f %%; host / this = %.2f\n",
        what, window.CorePercent(), window.SwitchesPerSecond(), floor.lean.answered,
        floor.lean.failed, floor.lean.late, floor.lean.maxSeconds, floor.simPercent,
        Ratio(hostPercent, window.CorePercent()));
}

const char* Verdict(bool met) {
    return met ? "met" : "MISSED";
}

int Run(const BenchOptions& options) {
    const long rtus = std::max(1L, options.Number("rtus"));
    const long rounds = std::max(1L, options.Number("rounds"));
    const bool keptConnections = options.Text("keep-alive") == "1";
    std::vector<std::string> simArguments = KeptConnectionsAllowed();
    simArguments.insert(simArguments.end(), {"--threads", options.Text("sim-threads")});
    SimProcess sim(options.Text("sim"), simArguments, options.Text("sim-cpus"));
    const std::string token = PlainLogin(sim.BaseUrl());
    if (token.empty()) {
        std::fprintf(stderr, "pa-bench-rtus: the floor could not log in\n");
        return 1;
    }

    std::printf("Many RTUs: %ld RTU%s in one host, logged in and polling against pa-sim\n", rtus,
                rtus == 1 ? "" : "s");
    std::printf("  plug-in %s, keep_alive %s, max_connections %s; pa-sim on CPUs %s, %s threads\n",
                options.Text("plugin").c_str(),
                options.Text("keep-alive").empty() ? "not set" : options.Text("keep-alive").c_str(),
                options.Text("max-connections").empty() ? "not set"
                                                        : options.Text("max-connections").c_str(),
                options.Text("sim-cpus").empty() ? "any" : options.Text("sim-cpus").c_str(),
                options.Text("sim-threads").c_str());
    std::printf("  one thread wake-up here: %.1f us of CPU (woken by another thread)\n",
                ThreadWakeMicroseconds(kWakesMeasured, kWakesApart));
    std::fflush(stdout);

    std::vector<Round> measured;
    for (long number = 1; number <= rounds; ++number) {
        Round round;
        if (!MeasureHost(options, sim, rtus, round.host)) return 1;
        round.fresh = MeasureFloor(options, sim, rtus, token, LeanConnections::kFresh, false);
        round.kept = MeasureFloor(options, sim, rtus, token, LeanConnections::kKept, false);
        round.threads = MeasureThreadsFloor(options, sim, rtus, token);
        const HostFigures& host = round.host;
        const UsageWindow& window = host.window;
        const double percent = window.CorePercent();
        std::printf("round %ld:\n", number);
        std::printf(
            "  host: all polling after %.1f s (%ld exchanges without an answer on the way); "
            "%ld answered, %ld without an answer, %ld logins again, %.2f zone polls per RTU "
            "in %.0f s\n",
            host.loginSeconds, host.downOnTheWay, host.up, host.down, host.logins,
            static_cast<double>(host.zonePolls) / static_cast<double>(rtus), window.wallSeconds);
        std::printf(
            "  %-34s %6.2f %% of one core, %6.0f switches/s (%.3f ms CPU per RTU and minute); "
            "pa-sim %.2f %%\n",
            "host:", percent, window.SwitchesPerSecond(),
            1000 * window.CpuSecondsPerMinute() / static_cast<double>(rtus), host.simPercent);
        PrintFloor("floor (a), fresh connections:", round.fresh, percent);
        PrintFloor("floor (b), 8 kept connections:", round.kept, percent);
        PrintFloor("floor (c), a thread per RTU:", round.threads, percent);
        std::fflush(stdout);
        measured.push_back(round);
    }
    const FloorFigures parsed =
        MeasureFloor(options, sim, rtus, token, LeanConnections::kFresh, true);
    PrintFloor("floor (a) with every reply parsed:", parsed, 0);

    // Over the rounds: the mean of the per-round ratios, their range, and the host's worst.
    double ratioSum = 0, ratioLow = 1e9, ratioHigh = 0, cpuSum = 0, simSum = 0;
    double freshSum = 0, keptSum = 0, threadsSum = 0, threadsRatioSum = 0, switchesHigh = 0;
    double kibPerRtu = 0, descriptorsPerRtu = 0;
    bool polled = true;
    for (const Round& round : measured) {
        const UsageWindow& window = round.host.window;
        const FloorFigures& floor = keptConnections ? round.kept : round.fresh;
        const double ratio = Ratio(window.CorePercent(), floor.lean.window.CorePercent());
        ratioSum += ratio;
        ratioLow = std::min(ratioLow, ratio);
        ratioHigh = std::max(ratioHigh, ratio);
        cpuSum += window.CorePercent();
        simSum += round.host.simPercent;
        freshSum += round.fresh.lean.window.CorePercent();
        keptSum += round.kept.lean.window.CorePercent();
        threadsSum += round.threads.lean.window.CorePercent();
        threadsRatioSum += Ratio(window.CorePercent(), round.threads.lean.window.CorePercent());
        switchesHigh = std::max(switchesHigh, window.SwitchesPerSecond());
        kibPerRtu = std::max(kibPerRtu, (static_cast<double>(window.peakKiB) -
                                         static_cast<double>(round.host.baseKiB)) /
                                            static_cast<double>(rtus));
        descriptorsPerRtu =
            std::max(descriptorsPerRtu,
                     static_cast<double>(window.peakDescriptors) / static_cast<double>(rtus));
        // A window cuts into a cycle at either end, so one cycle less than fits is in step.
        const double cycles = window.wallSeconds / static_cast<double>(kPollCycleSeconds);
        const double cyclesPerRtu =
            static_cast<double>(round.host.up) / (kPollsPerCycle * static_cast<double>(rtus));
        polled = polled && round.host.down == 0 && round.host.logins == 0 &&
                 cyclesPerRtu >= std::floor(cycles) - 1 &&
                 static_cast<double>(round.host.zonePolls) >=
                     (std::floor(cycles) - 1) * static_cast<double>(rtus);
    }
    const double count = static_cast<double>(measured.size());
    const double floorRatio = ratioSum / count;
    const double threadsRatio = threadsRatioSum / count;
    std::printf(
        "summary: label=%s rtus=%ld keep_alive=%s rounds=%zu cpu_percent=%.2f "
        "switches_per_second=%.0f kib_per_rtu=%.1f descriptors_per_rtu=%.2f "
        "floor_fresh_percent=%.2f floor_kept_percent=%.2f floor_threads_percent=%.2f "
        "floor_parsed_percent=%.2f sim_percent=%.2f ratio_to_floor=%.2f ratio_low=%.2f "
        "ratio_high=%.2f ratio_to_threads=%.2f polled=%d\n",
        options.Text("label").c_str(), rtus,
        options.Text("keep-alive").empty() ? "-" : options.Text("keep-alive").c_str(),
        measured.size(), cpuSum / count, switchesHigh, kibPerRtu, descriptorsPerRtu,
        freshSum / count, keptSum / count, threadsSum / count, parsed.lean.window.CorePercent(),
        simSum / count, floorRatio, ratioLow, ratioHigh, threadsRatio, polled ? 1 : 0);
    if (rtus < 1000) return 0;
    std::printf("  goals at %ld RTUs:\n", rtus);
    const bool cpuMet = rtus > 1000 || floorRatio <= kFloorRatioGoal;
    if (rtus == 1000) {
        std::printf(
            "    CPU at most %.2f x floor (%s), mean of the rounds: %.2f (%.2f to %.2f), %s\n",
            kFloorRatioGoal, keptConnections ? "b" : "a", floorRatio, ratioLow, ratioHigh,
            Verdict(cpuMet));
    }
    const bool switchesMet =
        switchesHigh <= kSwitchesPerSecondGoal * static_cast<double>(rtus) / 1000;
    const bool memoryMet = kibPerRtu <= kKiBPerRtuGoal;
    const bool descriptorsMet = descriptorsPerRtu <= kDescriptorsPerRtuGoal;
    std::printf("    at most %.0f voluntary switches a second per 1000 RTUs: %.0f, %s\n",
                kSwitchesPerSecondGoal, switchesHigh, Verdict(switchesMet));
    std::printf("    resident at most %.0f KiB per RTU: %.1f, %s\n", kKiBPerRtuGoal, kibPerRtu,
                Verdict(memoryMet));
    std::printf("    descriptors at most %.0f per RTU: %.2f, %s\n", kDescriptorsPerRtuGoal,
                descriptorsPerRtu, Verdict(descriptorsMet));
    std::printf(
        "    every RTU polled in every cycle, every exchange answered, no login again: %s\n",
        Verdict(polled));
    std::printf("  host / floor (c): %.2f (a thread per RTU, as the host has)\n", threadsRatio);
    const bool met = cpuMet && switchesMet && memoryMet && descriptorsMet && polled;
    return met ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    BenchOptions options({{"rtus", "1000"},
                          {"seconds", "63"},
                          {"settle", "10"},
                          {"rounds", "2"},
                          {"plugin", PA_BENCH_PLUGIN},
                          {"sim", PA_BENCH_SIM},
                          {"sim-cpus", ""},
                          {"sim-threads", "64"},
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
