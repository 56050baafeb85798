#pragma once
// The soak's verdicts, worked out after the run from what it sent and what it read.

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

#include "tests/soak/soak_events.h"

// Problems found by one check: the first few in words, and how many in all.
struct Findings {
    static constexpr size_t kKept = 20;
    std::vector<std::string> first;
    size_t count = 0;
    void Add(std::string finding);
    bool empty() const { return count == 0; }
};

struct AnswerTally {
    size_t starts = 0;   // start commands sent
    size_t stops = 0;    // stop commands with stopFlag 1 sent
    size_t ignored = 0;  // commands the plug-in must drop without an answer
    size_t answers = 0;  // kind-2 reports
    size_t ones = 0;
    size_t zeros = 0;
    size_t lateZeros = 0;      // 0 to a start the server accepted as the exchange gave up
    size_t startsOnWire = 0;   // start requests in the simulator's log, tied to a command
    size_t stopOnes = 0;       // stops answered 1
    size_t stopsAccepted = 0;  // stop requests the simulator accepted
    Findings findings;
};

// Every start and every stop with stopFlag 1 answered exactly once and in order per RTU;
// nothing else answered; each start's answer agrees with what the simulator did with its
// request, which went out once and after the RTU's earlier starts (a request overtaken on
// the simulator's side must be one whose exchange was given up). A start answered 0 that
// the simulator accepted counts as late when the answer came at most `lateSeconds` after
// the simulator's reply.
AnswerTally CheckAnswers(const std::vector<SentCommand>& commands,
                         const std::vector<HostReport>& reports,
                         const std::vector<SimMicRequest>& micRequests, double lateSeconds);

struct LinkRecovery {
    double slowest = 0;  // seconds from the end of the faults to an RTU's first link 1
    Findings findings;
};

// After `faultEnd` every RTU reports link 1 within `limitSeconds`, and no RTU reports link 0
// from then until `until`.
LinkRecovery CheckLinkRecovery(const std::vector<HostReport>& reports,
                               const std::vector<int>& rtuNumbers, double faultEnd,
                               double limitSeconds, double until);

struct MemorySample {
    double at = 0;
    int cycle = 0;  // 0 warm-up, 1..n the fault cycles, n + 1 the quiet end
    long rssKiB = 0;
    long hwmKiB = 0;
    // Taken while the worst replies came, or in the phase after them, when the last of them
    // may still wait for the parse budget.
    bool hostile = false;
};

// How memory is judged. The heap of a host with many RTUs fills for several fault cycles
// before it levels off (its caches, the allocator's arenas), so the first cycles are warm-up;
// a leak shows after them as peaks that climb cycle by cycle.
struct MemoryRule {
    double warmUpShare = 0.5;  // this share of the fault cycles (at least one) is warm-up
    double bandRatio = 1.05;   // every judged peak stays at or below the lowest judged peak
    long bandSlackKiB = 2048;  // times this ratio, plus this slack
    long slopeBoundKiB = 768;  // bound on the least-squares slope of the judged fault cycles'
                               // peaks, per cycle; fitted only over at least three of them
};

struct MemoryVerdict {
    std::vector<long> peakKiB;  // VmRSS peak per cycle, index as MemorySample::cycle
    long hostilePeakKiB = 0;    // VmRSS peak of the hostile samples, not in peakKiB
    long hwmKiB = 0;            // VmHWM at the last sample
    int warmUpCycles = 0;       // fault cycles 1..warmUpCycles are not judged
    bool judged = false;        // whether any cycle came after the warm-up
    long bandLowKiB = 0;        // the lowest judged peak
    long bandHighKiB = 0;       // the highest a judged peak may reach
    bool sloped = false;        // whether enough cycles were judged to fit a slope
    double slopeKiB = 0;        // the fitted slope, KiB per cycle
    bool grew = false;
    std::string why;  // the first cycle above the band, or else the slope above its bound
};

// The fault cycles after the warm-up and the quiet end are judged: each peak within the band,
// and the fault cycles' peaks not trending upward (the quiet end, a phase of another kind, is
// held to the band only). Hostile samples are left out of the cycles' peaks: how many of the
// worst replies meet at once is a matter of timing, not of growth.
MemoryVerdict CheckMemory(const std::vector<MemorySample>& samples, int cycles,
                          const MemoryRule& rule);

// The least-squares slope of `values` over their indices; 0 for fewer than two.
double FittedSlope(const std::vector<double>& values);

// Finds granted secrets in output lines.
class SecretScanner {
  public:
    void Add(const std::string& secret);
    size_t size() const { return secrets_.size(); }
    // The first secret that `line` shows in clear, or "".
    std::string Find(const std::string& line) const;

  private:
    std::unordered_set<std::string> secrets_;
    std::vector<size_t> lengths_;
};
