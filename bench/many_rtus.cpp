// Many RTUs: one host with N RTUs logged in and polling against the PA simulator (in a
// process of its own): CPU time, voluntary context switches, resident memory and open
// descriptors of the host process, and the simulator's CPU beside them. The floors, in the
// same process once the host's objects are gone: the same polls from one thread on one libcurl
// multi handle over fresh connections and over kept ones, and with a thread per RTU woken for
// every reply, as the host's threads are, over fresh connections and over kept ones; each with
// and without every reply parsed. The host's thread model is a thread per RTU, so a setting is
// judged against the thread-per-RTU floor over its own connections, with the parse the plug-in
// does. One RTU is set against the turn of 100 ms an idle RTU's two threads are meant to keep.
// Host and floors take turns in rounds, so that each ratio is taken against floors measured
// minutes from it, whatever else the machine does meanwhile; the rounds' median is judged.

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
#include "bench/floor_kinds.h"
#include "bench/idle_turn.h"
#include "bench/plain_login.h"
#include "bench/process_usage.h"
#include "bench/sim_process.h"
#include "bench/usage_window.h"
#include "bench/wake_cost.h"
#include "protocol/connection_reuse.h"

namespace {

using Clock = std::chrono::steady_clock;

// Goals.
constexpr double kFloorRatioGoal = 1.25;         // host CPU / the judged floor's, at 1000 and up
constexpr double kIdleRatioGoal = 1;             // one idle RTU / the 100 ms turn
constexpr double kSwitchesPerSecondGoal = 2000;  // voluntary switches of the host per 1000 RTUs
constexpr double kKiBPerRtuGoal = 96;
constexpr double kDescriptorsPerRtuGoal = 3;  // both threads of every RTU in an exchange
constexpr long kJudgedFromRtus = 1000;
// Has to agree with `kLeanPollCycle`: the floors poll by that one, while the windows and the check
// for missed polls are worked out from this one.
constexpr long kPollCycleSeconds = 9;  // a cycle begins when more than 8 whole seconds passed
constexpr int kPollsPerCycle = 3;
constexpr int kWakesMeasured = 200;
constexpr auto kWakesApart = std::chrono::milliseconds(20);

const char kUsage[] =
    "usage: pa-bench-rtus [--rtus N] [--seconds S] [--settle S] [--rounds R] [--floors LIST]\n"
    "                     [--plugin PATH] [--sim PATH] [--sim-cpus LIST] [--sim-threads N]\n"
    "                     [--keep-alive 0|1] [--max-connections N] [--label TEXT]\n"
    "  R rounds (default 3), each: starts N RTUs (default 1000) in this host against pa-sim\n"
    "  on 127.0.0.1, waits until all of them poll, lets them settle for S seconds (default\n"
    "  10), measures CPU time, voluntary context switches, resident memory and descriptors\n"
    "  over S seconds (default 63) and ends the RTUs; then measures each floor of LIST over\n"
    "  as long (default all: a, a+parse, b, b+parse, c, c+parse, c-kept, c-kept+parse; or\n"
    "  none, or names joined by commas): (a) one thread, fresh connections; (b) one thread,\n"
    "  8 kept connections; (c) a thread per RTU, fresh connections; c-kept a thread per RTU,\n"
    "  kept connections (at most --max-connections, else the plug-in's default); +parse:\n"
    "  every reply parsed. With one RTU, each round also measures the 100 ms turn of two\n"
    "  threads. First: what one thread wake-up costs here. Windows are rounded up to whole\n"
    "  9 s poll cycles. The simulator runs on the CPUs of LIST (taskset's form) with N\n"
    "  threads (default 64). --keep-alive and --max-connections write the ini file's\n"
    "  Transport section (default: none, the plug-in's defaults). The default settings are\n"
    "  judged against c+parse, keep_alive 1 against c-kept+parse. --label names the run in\n"
    "  the last line, which sums it up for scripts.\n";

// The RTUs start within a second or two, so their polls come in bursts, one per cycle; a
// stretch of whole cycles holds the same number of bursts wherever it begins.
long WholeCycles(long seconds) {
    // Adding 8 before the division rounds up: 63 gives 71 / 9 = 7 cycles, so 63 s, and 64 gives 72
    // / 9 = 8 cycles, so 72 s. Zero or less still makes one cycle.
    return std::max(1L, (seconds + kPollCycleSeconds - 1) / kPollCycleSeconds) * kPollCycleSeconds;
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Without a reference the result is 0 instead of a division by zero, so a printed 0.00 can mean
// that there was nothing to compare with.
double Ratio(double subject, double reference) {
    return reference > 0 ? subject / reference : 0;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The simulator's share of a core over a window of `wallSeconds`.
double SimPercent(double cpuBefore, double cpuAfter, double wallSeconds) {
    // 12.6 s of CPU over a window of 63 s make 20 %; a process busy on several cores can go above
    // 100.
    return wallSeconds > 0 ? 100 * (cpuAfter - cpuBefore) / wallSeconds : 0;
}

// A window cuts into a cycle at either end, so one cycle less than fits is in step.
double CyclesInStep(const UsageWindow& window) {
    return std::max(0.0, std::floor(window.wallSeconds / kPollCycleSeconds) - 1);
}

struct HostFigures {
    double loginSeconds = 0;
    long downOnTheWay = 0;  // exchanges without an answer before all RTUs polled
    UsageWindow window;
    double simPercent = 0;
    size_t baseKiB = 0;   // before the RTUs were made
    long up = 0;          // answered exchanges in the window
    long down = 0;        // exchanges without an answer in the window
    long logins = 0;      // registrations in the window: each one a login again
    long zonePolls = 0;   // whole poll cycles in the window, all RTUs
    long missedRtus = 0;  // RTUs with fewer whole cycles in the window than were in step
};

// A floor's figures with the simulator's CPU given as a percentage, the form `HostFigures` has it
// in, so that the two can be set side by side.
struct FloorFigures {
    LeanFloorFigures lean;
    double simPercent = 0;
};

struct Round {
    HostFigures host;
    std::vector<FloorFigures> floors;  // one per floor picked, in their order
    UsageWindow idleTurn;              // one RTU only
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
    const std::vector<long> zonePollsBefore = host.ZonePollsOfEach();
    const double simBefore = sim.CpuSeconds();
    figures.window = MeasureUsage(WholeCycles(options.Number("seconds")));
    figures.simPercent = SimPercent(simBefore, sim.CpuSeconds(), figures.window.wallSeconds);
    figures.window.peakKiB = std::max(figures.window.peakKiB, ResidentKiB());
    figures.up = host.LinkUp() - upBefore;
    figures.down = host.LinkDown() - figures.downOnTheWay;
    figures.logins = host.Registrations() - loginsBefore;
    const std::vector<long> zonePollsAfter = host.ZonePollsOfEach();
    const double inStep = CyclesInStep(figures.window);
    for (size_t rtu = 0; rtu < zonePollsAfter.size(); ++rtu) {
        const long cycles = zonePollsAfter[rtu] - zonePollsBefore[rtu];
        figures.zonePolls += cycles;
        if (static_cast<double>(cycles) < inStep) ++figures.missedRtus;
    }
    return true;
}

FloorFigures MeasureFloor(const BenchOptions& options, const SimProcess& sim, long rtus,
                          const std::string& token, const FloorKind& kind) {
    const long maxConnections = options.Text("max-connections").empty()
                                    ? ConnectionReuse::kDefaultMaxConnections
                                    : options.Number("max-connections");
    FloorFigures figures;
    figures.lean =
        MeasureFloorKind(kind, rtus, WholeCycles(options.Number("seconds")), sim.BaseUrl(), token,
                         maxConnections, [&sim] { return sim.CpuSeconds(); });
    figures.simPercent =
        SimPercent(0, figures.lean.otherCpuSeconds, figures.lean.window.wallSeconds);
    return figures;
}

void PrintFloor(const std::string& what, const FloorFigures& floor, double hostPercent) {
    const UsageWindow& window = floor.lean.window;
    std::printf(
        "  %-38s %6.2f %% of one core, %6.0f switches/s; %ld answered, %ld failed, %ld late, "
        "longest %.3f s; pa-sim %.2f %%; host / this = %.2f\n",
        what.c_str(), window.CorePercent(), window.SwitchesPerSecond(), floor.lean.answered,
        floor.lean.failed, floor.lean.late, floor.lean.maxSeconds, floor.simPercent,
        Ratio(hostPercent, window.CorePercent()));
}

void PrintIdleTurn(const UsageWindow& turn, const UsageWindow& host) {
    std::printf(
        "  %-38s %6.2f %% of one core, %6.0f switches/s; host / this = %.2f (CPU), %.2f "
        "(switches)\n",
        "the 100 ms turn, two threads:", turn.CorePercent(), turn.SwitchesPerSecond(),
        Ratio(host.CorePercent(), turn.CorePercent()),
        Ratio(host.SwitchesPerSecond(), turn.SwitchesPerSecond()));
}

void PrintRound(long number, long rtus, const Round& round, const std::vector<FloorKind>& kinds) {
    const HostFigures& host = round.host;
    const UsageWindow& window = host.window;
    const double percent = window.CorePercent();
    std::printf("round %ld:\n", number);
    std::printf(
        "  host: all polling after %.1f s (%ld exchanges without an answer on the way); "
        "%ld answered, %ld without an answer, %ld logins again, %.2f zone polls per RTU "
        "in %.0f s, %ld RTU%s missed a cycle\n",
        host.loginSeconds, host.downOnTheWay, host.up, host.down, host.logins,
        static_cast<double>(host.zonePolls) / static_cast<double>(rtus), window.wallSeconds,
        host.missedRtus, host.missedRtus == 1 ? "" : "s");
    std::printf(
        "  %-38s %6.2f %% of one core, %6.0f switches/s (%.3f ms CPU per RTU and minute); "
        "pa-sim %.2f %%\n",
        "host:", percent, window.SwitchesPerSecond(),
        1000 * window.CpuSecondsPerMinute() / static_cast<double>(rtus), host.simPercent);
    for (size_t i = 0; i < kinds.size(); ++i) PrintFloor(kinds[i].title, round.floors[i], percent);
    if (rtus == 1) PrintIdleTurn(round.idleTurn, window);
    std::fflush(stdout);
}

const char* Verdict(bool met) {
    return met ? "met" : "MISSED";
}

// A figure of the summary line, "-" when it was not measured.
std::string Figure(bool measured, double value, const char* format = "%.2f") {
    if (!measured) return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

int Run(const BenchOptions& options) {
    const long rtus = std::max(1L, options.Number("rtus"));
    const long rounds = std::max(1L, options.Number("rounds"));
    const bool keptConnections = options.Text("keep-alive") == "1";
    std::vector<FloorKind> kinds;
    std::string unknown;
    if (!PickFloorKinds(options.Text("floors"), kinds, unknown)) {
        std::fprintf(stderr, "pa-bench-rtus: --floors: no floor \"%s\"\n", unknown.c_str());
        return 2;
    }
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
        for (const FloorKind& kind : kinds)
            round.floors.push_back(MeasureFloor(options, sim, rtus, token, kind));
        if (rtus == 1)
            round.idleTurn = MeasureIdleTurn(rtus, WholeCycles(options.Number("seconds")));
        PrintRound(number, rtus, round, kinds);
        measured.push_back(round);
    }

    // Over the rounds: medians of the host's figures, of each floor's and of the per-round
    // ratios; the host's worst for the bounds it must keep in every round.
    std::vector<double> cpu, simCpu, idleCpu, idleSwitches, idleCpuRatio, idleSwitchesRatio;
    std::vector<std::vector<double>> floorPercent(kinds.size()), floorRatio(kinds.size());
    double switchesHigh = 0, kibPerRtu = 0, descriptorsPerRtu = 0;
    long missedRtus = 0;
    bool polled = true;
    for (const Round& round : measured) {
        const UsageWindow& window = round.host.window;
        cpu.push_back(window.CorePercent());
        simCpu.push_back(round.host.simPercent);
        for (size_t i = 0; i < kinds.size(); ++i) {
            const double floor = round.floors[i].lean.window.CorePercent();
            floorPercent[i].push_back(floor);
            floorRatio[i].push_back(Ratio(window.CorePercent(), floor));
        }
        idleCpu.push_back(round.idleTurn.CorePercent());
        idleSwitches.push_back(round.idleTurn.SwitchesPerSecond());
        idleCpuRatio.push_back(Ratio(window.CorePercent(), round.idleTurn.CorePercent()));
        idleSwitchesRatio.push_back(
            Ratio(window.SwitchesPerSecond(), round.idleTurn.SwitchesPerSecond()));
        switchesHigh = std::max(switchesHigh, window.SwitchesPerSecond());
        kibPerRtu = std::max(kibPerRtu, (static_cast<double>(window.peakKiB) -
                                         static_cast<double>(round.host.baseKiB)) /
                                            static_cast<double>(rtus));
        descriptorsPerRtu =
            std::max(descriptorsPerRtu,
                     static_cast<double>(window.peakDescriptors) / static_cast<double>(rtus));
        missedRtus = std::max(missedRtus, round.host.missedRtus);
        const double cyclesPerRtu =
            static_cast<double>(round.host.up) / (kPollsPerCycle * static_cast<double>(rtus));
        polled = polled && round.host.down == 0 && round.host.logins == 0 &&
                 round.host.missedRtus == 0 && cyclesPerRtu >= CyclesInStep(window);
    }
    const auto find = [&kinds](const std::string& name) {
        for (size_t i = 0; i < kinds.size(); ++i)
            if (kinds[i].name == name) return static_cast<long>(i);
        return -1L;
    };
    const long judged = find(JudgedFloorName(keptConnections));
    std::vector<double> judgedRatios =
        judged >= 0 ? floorRatio[static_cast<size_t>(judged)] : std::vector<double>();
    const double judgedRatio = Median(judgedRatios);
    const double ratioLow =
        judgedRatios.empty() ? 0 : *std::min_element(judgedRatios.begin(), judgedRatios.end());
    const double ratioHigh =
        judgedRatios.empty() ? 0 : *std::max_element(judgedRatios.begin(), judgedRatios.end());

    std::printf("medians of %zu round%s: host %.2f %% of one core\n", measured.size(),
                measured.size() == 1 ? "" : "s", Median(cpu));
    for (size_t i = 0; i < kinds.size(); ++i)
        std::printf("  %-38s %6.2f %%; host / this = %.2f\n", kinds[i].title.c_str(),
                    Median(floorPercent[i]), Median(floorRatio[i]));
    if (rtus == 1)
        std::printf(
            "  %-38s %6.2f %%, %.0f switches/s; host / this = %.2f (CPU), %.2f (switches)\n",
            "the 100 ms turn, two threads:", Median(idleCpu), Median(idleSwitches),
            Median(idleCpuRatio), Median(idleSwitchesRatio));

    std::string summary =
        "summary: label=" + options.Text("label") + " rtus=" + std::to_string(rtus) +
        " keep_alive=" + (options.Text("keep-alive").empty() ? "-" : options.Text("keep-alive")) +
        " rounds=" + std::to_string(measured.size()) + " cpu_percent=" + Figure(true, Median(cpu)) +
        " switches_per_second=" + Figure(true, switchesHigh, "%.0f") +
        " kib_per_rtu=" + Figure(true, kibPerRtu, "%.1f") +
        " descriptors_per_rtu=" + Figure(true, descriptorsPerRtu);
    for (const FloorKind& kind : AllFloorKinds()) {
        const long at = find(kind.name);
        summary += " floor_" + kind.key + "_percent=" +
                   Figure(at >= 0, at >= 0 ? Median(floorPercent[static_cast<size_t>(at)]) : 0);
    }
    const long threads = find("c");
    summary +=
        " sim_percent=" + Figure(true, Median(simCpu)) +
        " judged_floor=" + (judged >= 0 ? JudgedFloorName(keptConnections) : "-") +
        " ratio_to_floor=" + Figure(judged >= 0, judgedRatio) +
        " ratio_low=" + Figure(judged >= 0, ratioLow) +
        " ratio_high=" + Figure(judged >= 0, ratioHigh) + " ratio_to_threads=" +
        Figure(threads >= 0, threads >= 0 ? Median(floorRatio[static_cast<size_t>(threads)]) : 0) +
        " idle_turn_percent=" + Figure(rtus == 1, Median(idleCpu), "%.3f") +
        " idle_cpu_ratio=" + Figure(rtus == 1, Median(idleCpuRatio)) +
        " idle_switches_ratio=" + Figure(rtus == 1, Median(idleSwitchesRatio)) +
        " missed_rtus=" + std::to_string(missedRtus) + " polled=" + (polled ? "1" : "0");
    std::printf("%s\n", summary.c_str());

    std::printf("  goals at %ld RTU%s:\n", rtus, rtus == 1 ? "" : "s");
    bool met = true;
    if (rtus == 1) {
        const bool idleMet =
            Median(idleCpuRatio) <= kIdleRatioGoal && Median(idleSwitchesRatio) <= kIdleRatioGoal;
        std::printf(
            "    idle at most as costly as the 100 ms turn: CPU %.2f x, switches %.2f x "
            "(medians), %s\n",
            Median(idleCpuRatio), Median(idleSwitchesRatio), Verdict(idleMet));
        met = idleMet;
    }
    if (rtus >= kJudgedFromRtus) {
        if (judged >= 0) {
            const bool cpuMet = judgedRatio <= kFloorRatioGoal;
            std::printf(
                "    CPU at most %.2f x floor %s (%s), median of the rounds: %.2f (%.2f to "
                "%.2f), %s\n",
                kFloorRatioGoal, JudgedFloorName(keptConnections).c_str(),
                keptConnections ? "a thread per RTU, kept connections, every reply parsed"
                                : "a thread per RTU, fresh connections, every reply parsed",
                judgedRatio, ratioLow, ratioHigh, Verdict(cpuMet));
            met = met && cpuMet;
        } else {
            std::printf("    CPU: not judged, floor %s was not measured\n",
                        JudgedFloorName(keptConnections).c_str());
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
        met = met && switchesMet && memoryMet && descriptorsMet;
    }
    std::printf(
        "    every RTU polled in every cycle (%ld missed a cycle), every exchange answered, no "
        "login again: %s\n",
        missedRtus, Verdict(polled));
    met = met && polled;
    return met ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    BenchOptions options({{"rtus", "1000"},
                          {"seconds", "63"},
                          {"settle", "10"},
                          {"rounds", "3"},
                          {"floors", "all"},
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
