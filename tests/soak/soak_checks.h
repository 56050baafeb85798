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

struct MemoryVerdict {
    std::vector<long> peakKiB;  // VmRSS peak per cycle, index as MemorySample::cycle
    long hostilePeakKiB = 0;    // VmRSS peak of the hostile samples, not in peakKiB
    long hwmKiB = 0;            // VmHWM at the last sample
    bool grew = false;
    std::string why;
};

// Memory has stopped growing when no later cycle's peak passes the first fault cycle's by
// more than `ratio` and `slackKiB`. Hostile samples are left out of the cycles' peaks: how
// many of the worst replies meet at once is a matter of timing, not of growth.
MemoryVerdict CheckMemory(const std::vector<MemorySample>& samples, int cycles, double ratio,
                          long slackKiB);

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
