#pragma once
// A console reporter that ends the run with a table of ratios: each figure against its
// reference measured in the same run, since the machine is shared and absolute times drift.
// The goal is judged on wall time; the ratio of the benchmark thread's CPU time, which a
// busy machine disturbs less, is shown beside it.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

struct RatioLine {
    std::string label;            // what the line says, such as "start-mic exchange"
    std::string subject;          // benchmark name as registered
    std::string reference;        // benchmark name as registered
    double subjectDivisor = 1;    // the times are divided by these before the ratio is taken,
    double referenceDivisor = 1;  // so that a per-entry cost can be compared
    double goal = 0;              // the highest ratio that meets the goal; 0: no goal
};

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Colours only on a terminal: the runs are often kept in a file.
    explicit RatioReporter(std::vector<RatioLine> lines);

    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

    // True once Finalize found every line's figures and every goal met.
    bool AllGoalsMet() const { return allMet_; }

  private:
    std::vector<RatioLine> lines_;
    struct Times {
        double real = 0;  // seconds per iteration, median of the repetitions
        double cpu = 0;   // the same for the benchmark thread's CPU time
    };
    std::map<std::string, Times> times_;
    bool allMet_ = false;
};

// Arguments to hand to benchmark::Initialize: `defaults` first, so that the caller's own
// flags given later on the command line win.
std::vector<char*> WithDefaultFlags(int argc, char** argv, std::vector<std::string>& defaults);
