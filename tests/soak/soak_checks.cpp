/*
 * Judges a finished soak run from its recorded events and samples. CheckAnswers pairs commands
 * with reports by their place in each RTU's sequence, then ties starts to the simulator's log
 * through the code they carry, while the link and memory checks each work from their own input.
 * Problems are gathered as text instead of ending the check, so one run can show several. The
 * answer and memory checks depend on their inputs being in the order things happened. Only the
 * secret scanner keeps state between calls, and it can find just the secrets added before a
 * search.
 */
#include "tests/soak/soak_checks.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>

namespace {

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

// A start's code holds both its RTU and its sequence number, so a message can name the command
// from the code alone.
std::string Describe(uint32_t code) {
    return "start #" + std::to_string(CodeSequence(code)) + " of RTU " +
           std::to_string(CodeRtu(code));
}

struct Answer {
    int value = 0;
    double at = 0;
};

}  // namespace

// Counting goes on after the kept texts are full: 25 findings leave 20 texts and a count of 25.
void Findings::Add(std::string finding) {
    if (first.size() < kKept) first.push_back(std::move(finding));
    ++count;
}

// The i-th kind-2 report of an RTU is taken as the answer to its i-th start or stop. One lost
// answer therefore shifts every later pair of that RTU, and findings that follow a count mismatch
// may only be its consequences.
AnswerTally CheckAnswers(const std::vector<SentCommand>& commands,
                         const std::vector<HostReport>& reports,
                         const std::vector<SimMicRequest>& micRequests, double lateSeconds) {
    AnswerTally tally;
    std::map<int, std::vector<const SentCommand*>> answerable;  // by RTU, in the order sent
    std::set<uint32_t> sentCodes;
    for (const SentCommand& command : commands) {
        switch (command.kind) {
            case CommandKind::kStart:
                ++tally.starts;
                sentCodes.insert(command.code);
                answerable[command.rtuNumber].push_back(&command);
                break;
            case CommandKind::kStop:
                ++tally.stops;
                answerable[command.rtuNumber].push_back(&command);
                break;
            case CommandKind::kIgnored:
                ++tally.ignored;
                // The lookup alone creates an empty list, so an answer from such an RTU shows up
                // as 1 answer to 0 commands, not as an RTU that was sent nothing.
                answerable[command.rtuNumber];  // an RTU may have only ignored commands
                break;
        }
    }
    std::map<int, std::vector<const HostReport*>> answers;  // by RTU, in the order given
    for (const HostReport& report : reports) {
        if (report.kind != 2) continue;
        ++tally.answers;
        (report.value == 1 ? tally.ones : tally.zeros)++;
        if (report.value != 0 && report.value != 1) {
            tally.findings.Add("RTU " + std::to_string(report.rtuNumber) + " answered with " +
                               std::to_string(report.value));
        }
        answers[report.rtuNumber].push_back(&report);
        // The pairing below walks only the RTUs in answerable, so an answer from any other RTU has
        // to be caught here.
        if (answerable.count(report.rtuNumber) == 0) {
            tally.findings.Add("RTU " + std::to_string(report.rtuNumber) +
                               " answered, but no command was sent to it");
        }
    }

    std::map<uint32_t, std::vector<const SimMicRequest*>> onWire;  // by code
    for (const SimMicRequest& request : micRequests) {
        if (!request.start) {
            // Stops are compared only as totals, because no code is used to tie one to its
            // command.
            tally.stopsAccepted += request.accepted;
            continue;
        }
        if (request.code) onWire[*request.code].push_back(&request);
    }

    std::map<uint32_t, Answer> startAnswers;
    for (const auto& [rtuNumber, sent] : answerable) {
        // For an RTU that never answered this creates an empty list, which the size comparison
        // then reports.
        const std::vector<const HostReport*>& given = answers[rtuNumber];
        if (given.size() != sent.size()) {
            tally.findings.Add("RTU " + std::to_string(rtuNumber) + ": " +
                               std::to_string(given.size()) + " answers to " +
                               std::to_string(sent.size()) + " commands that want one");
        }
        for (size_t i = 0; i < std::min(given.size(), sent.size()); ++i) {
            const SentCommand& command = *sent[i];
            const HostReport& answer = *given[i];
            if (answer.at < command.at) {
                tally.findings.Add("RTU " + std::to_string(rtuNumber) + ": answer " +
                                   std::to_string(i + 1) + " came before its command was sent");
            }
            if (command.kind == CommandKind::kStop) {
                tally.stopOnes += answer.value == 1;
                continue;
            }
            // Stored before the checks that may skip ahead, because the wire-order pass below also
            // needs the answer of a start that went out twice. Codes must be unique among starts,
            // or a later one would overwrite an earlier one.
            startAnswers[command.code] = Answer{answer.value, answer.at};
            const auto found = onWire.find(command.code);
            const size_t times = found == onWire.end() ? 0 : found->second.size();
            if (times > 1) {
                tally.findings.Add(Describe(command.code) + " went to the server " +
                                   std::to_string(times) + " times");
                // With several requests for one code there is no single outcome to hold the answer
                // against.
                continue;
            }
            const SimMicRequest* request = times == 1 ? found->second.front() : nullptr;
            const bool accepted = request != nullptr && request->accepted;
            if (answer.value == 1 && !accepted) {
                tally.findings.Add(Describe(command.code) + " answered 1, but the server " +
                                   (request == nullptr ? "never saw it" : "did not accept it"));
            } else if (answer.value == 0 && accepted) {
                // With lateSeconds 2, a start accepted at 10.0 and answered 0 at 11.5 is a late
                // zero, while one answered at 12.5 is a finding. Only the upper limit is tested,
                // so a 0 given before the server accepted also counts as late.
                if (answer.at <= request->at + lateSeconds) {
                    ++tally.lateZeros;
                } else {
                    tally.findings.Add(Describe(command.code) + " answered 0 at " +
                                       Seconds(answer.at) + ", though the server accepted it at " +
                                       Seconds(request->at));
                }
            }
        }
    }
    // Only an excess of 1 answers is a finding; a stop that was accepted but answered 0 passes.
    if (tally.stopOnes > tally.stopsAccepted) {
        tally.findings.Add(std::to_string(tally.stopOnes) + " stops answered 1, but the server " +
                           "accepted only " + std::to_string(tally.stopsAccepted));
    }

    // On the wire, each RTU's starts come in the order sent, unless an earlier one's
    // exchange was given up while the server still held it.
    std::map<int, uint32_t> latestSequence;
    for (const SimMicRequest& request : micRequests) {
        if (!request.start || !request.code) continue;
        const uint32_t code = *request.code;
        if (sentCodes.count(code) == 0) {
            tally.findings.Add("the server saw " + Describe(code) + ", which was never sent");
            // Skipped before the sequence is touched, so an unknown code cannot make genuine
            // starts look overtaken.
            continue;
        }
        ++tally.startsOnWire;
        const auto answer = startAnswers.find(code);
        if (answer == startAnswers.end()) continue;  // unanswered: found above
        uint32_t& latest = latestSequence[CodeRtu(code)];
        // If starts 1, 3, 2 arrive, latest is 3 when 2 comes in: that is a finding if 2 was
        // answered 1, and passes if it was answered 0. A repeated code is equal, not lower, and
        // was already reported as sent twice.
        if (CodeSequence(code) < latest && answer->second.value != 0) {
            tally.findings.Add(Describe(code) + " reached the server after #" +
                               std::to_string(latest) + " and was still answered 1");
        }
        latest = std::max(latest, CodeSequence(code));
    }
    return tally;
}

LinkRecovery CheckLinkRecovery(const std::vector<HostReport>& reports,
                               const std::vector<int>& rtuNumbers, double faultEnd,
                               double limitSeconds, double until) {
    LinkRecovery recovery;
    std::map<int, double> firstUp;
    for (const HostReport& report : reports) {
        // Both ends are exclusive: a report exactly at faultEnd or at until is not judged.
        if (report.kind != 1 || report.at <= faultEnd || report.at >= until) continue;
        if (report.value == 1) {
            // emplace leaves an existing entry alone, so the first link 1 stays even if the link
            // drops and returns.
            firstUp.emplace(report.rtuNumber, report.at);
        } else if (report.at > faultEnd + limitSeconds) {
            // With faultEnd 100 and a limit of 30, a link 0 at 120 is tolerated as recovery and
            // one at 131 is a finding.
            recovery.findings.Add("RTU " + std::to_string(report.rtuNumber) + " reported link 0 " +
                                  Seconds(report.at - faultEnd) + " after the faults ended");
        }
    }
    // Walks the expected RTUs, not the reports, so an RTU that stayed silent is noticed. Such an
    // RTU adds nothing to slowest.
    for (const int rtuNumber : rtuNumbers) {
        const auto up = firstUp.find(rtuNumber);
        if (up == firstUp.end()) {
            recovery.findings.Add("RTU " + std::to_string(rtuNumber) +
                                  " never reported link 1 after the faults ended");
            continue;
        }
        const double delay = up->second - faultEnd;
        recovery.slowest = std::max(recovery.slowest, delay);
        if (delay > limitSeconds) {
            recovery.findings.Add("RTU " + std::to_string(rtuNumber) + " reported link 1 only " +
                                  Seconds(delay) + " after the faults ended");
        }
    }
    return recovery;
}

// Sums offsets from the mean index and mean value. For 10, 20, 60 the means are 1 and 30, the
// covariance sum is 20 + 0 + 30 = 50 and the variance sum is 2, giving a slope of 25.
double FittedSlope(const std::vector<double>& values) {
    const size_t count = values.size();
    // One value would give a zero variance to divide by, and with none count - 1 would wrap
    // around.
    if (count < 2) return 0;
    const double meanIndex = static_cast<double>(count - 1) / 2;
    double meanValue = 0;
    for (const double value : values) meanValue += value;
    meanValue /= static_cast<double>(count);
    double covariance = 0;
    double variance = 0;
    for (size_t i = 0; i < count; ++i) {
        const double offset = static_cast<double>(i) - meanIndex;
        covariance += offset * (values[i] - meanValue);
        variance += offset * offset;
    }
    return covariance / variance;
}

// Reduces the samples to one peak per cycle, then applies the band, then the slope. An early
// return leaves judged false with the reason in why, so callers must not read grew alone as a
// pass.
MemoryVerdict CheckMemory(const std::vector<MemorySample>& samples, int cycles,
                          const MemoryRule& rule) {
    MemoryVerdict verdict;
    // Slot 0 is the warm-up and slot cycles + 1 the quiet end, so 4 cycles need 6 slots. A peak
    // still 0 afterwards means the cycle had no sample.
    verdict.peakKiB.assign(static_cast<size_t>(std::max(cycles, 0)) + 2, 0);
    for (const MemorySample& sample : samples) {
        // Set before the hostile test, so hostile samples count here too; the last sample wins.
        verdict.hwmKiB = sample.hwmKiB;
        if (sample.hostile) {
            verdict.hostilePeakKiB = std::max(verdict.hostilePeakKiB, sample.rssKiB);
            continue;
        }
        if (sample.cycle < 0 || sample.cycle > cycles + 1) continue;
        long& peak = verdict.peakKiB[static_cast<size_t>(sample.cycle)];
        peak = std::max(peak, sample.rssKiB);
    }
    // The share is rounded down: 5 cycles at 0.5 give 2 warm-up cycles, leaving 3 to 5 and the
    // quiet end to be judged. A single cycle is all warm-up, so nothing is judged.
    verdict.warmUpCycles =
        std::max(1, static_cast<int>(static_cast<double>(cycles) * rule.warmUpShare));
    const int firstJudged = verdict.warmUpCycles + 1;
    if (firstJudged > cycles) {
        verdict.why = "no fault cycle after the warm-up";
        return verdict;
    }
    const auto name = [cycles](int cycle) {
        return cycle <= cycles ? "cycle " + std::to_string(cycle) : std::string("the quiet end");
    };
    std::vector<double> faultPeaks;
    verdict.bandLowKiB = verdict.peakKiB[static_cast<size_t>(firstJudged)];
    for (int cycle = firstJudged; cycle <= cycles + 1; ++cycle) {
        const long peak = verdict.peakKiB[static_cast<size_t>(cycle)];
        // A missing cycle must not enter the minimum, since a 0 would pull the band down to its
        // slack alone.
        if (peak == 0) {
            verdict.why = name(cycle) + " was not measured";
            return verdict;
        }
        verdict.bandLowKiB = std::min(verdict.bandLowKiB, peak);
        if (cycle <= cycles) faultPeaks.push_back(static_cast<double>(peak));
    }
    verdict.judged = true;
    // A lowest peak of 100000 KiB with ratio 1.05 and slack 2048 allows peaks up to 107048 KiB.
    // The minimum must be final first, hence a second loop for the comparison.
    verdict.bandHighKiB =
        static_cast<long>(static_cast<double>(verdict.bandLowKiB) * rule.bandRatio) +
        rule.bandSlackKiB;
    for (int cycle = firstJudged; cycle <= cycles + 1; ++cycle) {
        const long peak = verdict.peakKiB[static_cast<size_t>(cycle)];
        if (peak > verdict.bandHighKiB) {
            verdict.grew = true;
            verdict.why = name(cycle) + " peaked at " + std::to_string(peak) +
                          " KiB, above the band's top of " + std::to_string(verdict.bandHighKiB) +
                          " KiB (the lowest peak after the warm-up " +
                          std::to_string(verdict.bandLowKiB) + " KiB and the allowance)";
            break;
        }
    }
    verdict.sloped = faultPeaks.size() >= 3;
    if (!verdict.sloped) return verdict;
    verdict.slopeKiB = FittedSlope(faultPeaks);
    // Catches a steady climb that stays inside the band: peaks of 100000, 101000 and 102000 KiB
    // slope by 1000, above a bound of 768. Falling peaks pass, and a band failure keeps its own
    // reason.
    if (!verdict.grew && verdict.slopeKiB > static_cast<double>(rule.slopeBoundKiB)) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "the peaks of cycles %d to %d climb %.0f KiB per cycle, more than %ld",
                      firstJudged, cycles, verdict.slopeKiB, rule.slopeBoundKiB);
        verdict.grew = true;
        verdict.why = text;
    }
    return verdict;
}

// Each distinct length is kept once in ascending order, which Find relies on to stop early.
void SecretScanner::Add(const std::string& secret) {
    if (secret.empty() || !secrets_.insert(secret).second) return;
    if (std::find(lengths_.begin(), lengths_.end(), secret.size()) == lengths_.end()) {
        lengths_.push_back(secret.size());
        std::sort(lengths_.begin(), lengths_.end());
    }
}

// Tries every window of each known length inside each run. With the secret ab12, the line x=zab12;
// has the runs x and zab12, and the second window of the latter matches. Secrets must consist of
// letters and digits only, since a window never crosses another character.
std::string SecretScanner::Find(const std::string& line) const {
    if (lengths_.empty()) return "";
    // A secret shows only inside a run of letters and digits at least as long as it is.
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && !std::isalnum(static_cast<unsigned char>(line[at]))) ++at;
        size_t end = at;
        while (end < line.size() && std::isalnum(static_cast<unsigned char>(line[end]))) ++end;
        const size_t run = end - at;
        for (const size_t length : lengths_) {
            // Lengths ascend, so no later one fits this run either.
            if (length > run) break;
            for (size_t from = at; from + length <= end; ++from) {
                const std::string candidate = line.substr(from, length);
                if (secrets_.count(candidate) != 0) return candidate;
            }
        }
        at = end;
    }
    return "";
}
