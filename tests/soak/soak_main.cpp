// pa_soak: one fephost with many RTUs against pa-sim under a cycle of faults, with commands
// throughout; prints what it measured and exits 0 when every check holds.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/soak/soak_checks.h"
#include "tests/soak/soak_options.h"
#include "tests/soak/soak_run.h"

namespace {

// A link must be back within two poll cycles of about 9 seconds each.
constexpr double kPollCycleSeconds = 9;
// A start answered 0 that the simulator accepted: the answer came as the exchange gave up,
// at most this long after the simulator's reply left.
constexpr double kLateSeconds = 2;
// The first half of the fault cycles is warm-up (the heap grows for several cycles, more over
// TLS, before it levels off: in 10 cycles plain 23.7 MiB at the first, 28.6 at the ninth; over
// TLS 33.7 and 39.9); after it the peaks stay within 5 % and 2 MiB of the lowest and climb by
// less than 768 KiB per cycle (four sound runs of 10 cycles: 90 to 420). A leak of one directory
// reply (about 1 KiB) per RTU and poll cycle adds about 1.1 MiB per fault cycle; of 200 bytes
// per exchange (a cycle has some 20,000), about 4 MiB.
const MemoryRule kMemoryRule{0.5, 1.05, 2048, 768};
constexpr long kHostileBoundKiB = 512 * 1024;

double MiB(long kiB) {
    return static_cast<double>(kiB) / 1024.0;
}

bool IsSanitizerLine(const std::string& line) {
    for (const char* mark : {"Sanitizer", "runtime error:"}) {
        if (line.find(mark) != std::string::npos) return true;
    }
    return false;
}

class Verdict {
  public:
    void Check(bool holds, const std::string& what) {
        if (holds) return;
        std::printf("soak: FAILED: %s\n", what.c_str());
        passed_ = false;
    }
    void Show(const Findings& findings) {
        for (const std::string& finding : findings.first)
            std::printf("soak:   %s\n", finding.c_str());
        if (findings.count > findings.first.size()) {
            std::printf("soak:   ... %zu more\n", findings.count - findings.first.size());
        }
    }
    bool passed() const { return passed_; }

  private:
    bool passed_ = true;
};

std::string PhaseList(const std::vector<std::string>& phases, size_t perCycle) {
    std::string list;
    for (size_t i = 0; i < phases.size() && i < perCycle; ++i) list += (i ? ", " : "") + phases[i];
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    SoakOptions options;
    std::string error;
    if (!ParseSoakOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::fprintf(stderr, "pa_soak: %s\n%s", error.c_str(), SoakUsage());
        return 2;
    }
    if (options.help) {
        std::fputs(SoakUsage(), stdout);
        return 0;
    }
    std::printf("soak: %d RTUs, %d fault cycle(s), %.0f s per fault, %.0f commands/s, seed %u\n",
                options.rtus, options.cycles, options.phaseSeconds, options.commandsPerSecond,
                options.seed);
    std::fflush(stdout);

    const SoakObservations seen = RunSoak(options);
    Verdict verdict;
    verdict.Check(seen.failure.empty(), seen.failure);

    // Answers: everything recorded before the shutdown began.
    std::vector<SimMicRequest> micRequests;
    for (const SimMicRequest& request : seen.micRequests) {
        if (request.at < seen.tailStart) micRequests.push_back(request);
    }
    const AnswerTally tally = CheckAnswers(seen.commands, seen.reports, micRequests, kLateSeconds);
    const size_t perCycle = seen.phases.size() / static_cast<size_t>(options.cycles);
    std::printf("soak: faults cycled %d time(s): %s\n", options.cycles,
                PhaseList(seen.phases, perCycle).c_str());
    std::printf(
        "soak: commands sent %zu: %zu starts, %zu stops with stopFlag 1, %zu to be dropped\n",
        seen.commands.size(), tally.starts, tally.stops, tally.ignored);
    std::printf(
        "soak: answers %zu (%zu of them 1, %zu of them 0, %zu late 0s); %zu starts and %zu "
        "accepted stops seen by the simulator\n",
        tally.answers, tally.ones, tally.zeros, tally.lateZeros, tally.startsOnWire,
        tally.stopsAccepted);
    verdict.Check(tally.findings.empty(), "answers do not match the commands");
    verdict.Show(tally.findings);
    verdict.Check(tally.answers == tally.starts + tally.stops,
                  "answers and commands that want one differ in number");
    verdict.Check(tally.ones > 0 && tally.zeros > 0, "the answers never vary");

    size_t queued = 0;
    for (const auto& [rtu, count] : seen.queueLengths) queued += static_cast<size_t>(count);
    std::printf(
        "soak: queues after the drain (%.1f s after the last command): %zu commands left "
        "in %zu queues reported\n",
        seen.drained - seen.faultEnd - options.finalSeconds, queued, seen.queueLengths.size());
    verdict.Check(queued == 0 && seen.queueLengths.size() == seen.rtuNumbers.size(),
                  "not every command left its queue");

    const LinkRecovery recovery = CheckLinkRecovery(seen.reports, seen.rtuNumbers, seen.faultEnd,
                                                    2 * kPollCycleSeconds, seen.tailStart);
    std::printf("soak: link 1 again on every RTU at most %.1f s after the last fault ended\n",
                recovery.slowest);
    verdict.Check(recovery.findings.empty(), "links did not return within two poll cycles");
    verdict.Show(recovery.findings);

    const MemoryVerdict memory = CheckMemory(seen.memory, options.cycles, kMemoryRule);
    std::string peaks;
    for (size_t cycle = 0; cycle < memory.peakKiB.size(); ++cycle) {
        char text[48];
        std::snprintf(text, sizeof text, "%s%.1f", cycle ? " / " : "", MiB(memory.peakKiB[cycle]));
        peaks += text;
    }
    std::printf(
        "soak: fephost VmRSS peaks (warm-up / each cycle / quiet end) %s MiB, with the worst "
        "replies %.1f MiB, VmHWM %.1f MiB\n",
        peaks.c_str(), MiB(memory.hostilePeakKiB), MiB(memory.hwmKiB));
    // The bound on what the worst replies may cost 100 RTUs answered at once.
    if (options.memoryCheck && memory.hostilePeakKiB > 0) {
        verdict.Check(memory.hostilePeakKiB - memory.peakKiB[0] <= kHostileBoundKiB,
                      "the worst replies took more than 512 MiB above the warm-up peak");
    }
    if (memory.judged) {
        const std::string slope =
            memory.sloped
                ? "fitted slope " + std::to_string(static_cast<long>(memory.slopeKiB)) +
                      " KiB per cycle (bound " + std::to_string(kMemoryRule.slopeBoundKiB) + ")"
                : "no slope fitted (fewer than three fault cycles after the warm-up)";
        std::printf(
            "soak: memory judged after a warm-up of %d fault cycle(s): lowest peak %.1f MiB, "
            "at most %.1f MiB allowed; %s\n",
            memory.warmUpCycles, MiB(memory.bandLowKiB), MiB(memory.bandHighKiB), slope.c_str());
    }
    if (options.memoryCheck && memory.judged) {
        verdict.Check(!memory.grew, "memory kept growing: " + memory.why);
    } else {
        std::printf("soak: memory reported, not judged (%s)\n",
                    options.memoryCheck ? memory.why.c_str() : "--no-memory-check");
    }

    if (seen.quitSeconds) {
        std::printf("soak: quit to exit %.2f s, %d RTUs in a silent exchange, exit status %d\n",
                    *seen.quitSeconds, seen.busyAtQuit, *seen.hostStatus);
    }
    verdict.Check(seen.quitSeconds && *seen.quitSeconds <= options.quitLimitSeconds,
                  "fephost did not exit within the limit after quit");
    verdict.Check(seen.hostStatus == 0, "fephost did not exit with status 0");
    verdict.Check(seen.simStatus == 0, "pa-sim did not exit with status 0");

    // The host says nothing on standard error unless something went wrong, sanitizer
    // reports included.
    verdict.Check(seen.hostErrors.empty(), "fephost wrote to standard error");
    for (size_t i = 0; i < seen.hostErrors.size() && i < 20; ++i) {
        std::printf("soak:   fephost: %s\n", seen.hostErrors[i].c_str());
    }
    size_t simSanitizerLines = 0;
    for (const std::string& line : seen.simErrors) simSanitizerLines += IsSanitizerLine(line);
    verdict.Check(simSanitizerLines == 0, "a sanitizer reported on pa-sim");

    std::printf("soak: %zu secrets granted, %zu output lines scanned, %zu show one\n",
                seen.secretsGranted, seen.outputLines, seen.secretsShown.count);
    verdict.Check(seen.secretsGranted > 0, "no secret was granted, so none could be looked for");
    verdict.Check(seen.secretsShown.empty(), "a granted secret shows in clear");
    verdict.Show(seen.secretsShown);

    std::printf("soak: %s; logs in %s\n", verdict.passed() ? "PASSED" : "FAILED",
                seen.workDirectory.c_str());
    if (verdict.passed() && !options.keep && options.workDirectory.empty() &&
        !seen.workDirectory.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(seen.workDirectory, ignored);
    }
    return verdict.passed() ? 0 : 1;
}
