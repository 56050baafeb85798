/*
 * Prints the usual benchmark table, then compares chosen pairs of its results. ReportRuns stores
 * one real and CPU time per benchmark name as results come in, and Finalize looks up both names of
 * each RatioLine, prints the ratio and settles `allMet_`. That flag therefore holds the verdict
 * only after Finalize.
 */
#include "bench/ratio_reporter.h"

#include <unistd.h>

#include <cstdio>
#include <ostream>

namespace {

// Builds the key that a RatioLine must spell exactly: function name "BM_X" with args "8" gives
// "BM_X/8". Other parts of the run name, such as the repetitions, are left out.
std::string NameOf(const benchmark::BenchmarkReporter::Run& run) {
    const benchmark::BenchmarkName& name = run.run_name;
    return name.args.empty() ? name.function_name : name.function_name + "/" + name.args;
}

// The multiplier is the number of units in a second, so 2500 in nanoseconds becomes 0.0000025.
// Runs reported in different units can then be compared.
double Seconds(double adjusted, const benchmark::BenchmarkReporter::Run& run) {
    return adjusted / benchmark::GetTimeUnitMultiplier(run.time_unit);
}

double Ratio(double subject, double reference) {
    return reference > 0 ? subject / reference : 0;
}

std::string Microseconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f us", seconds * 1e6);
    return text;
}

}  // namespace

RatioReporter::RatioReporter(std::vector<RatioLine> lines)
    : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular), lines_(std::move(lines)) {}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        if (run.error_occurred || run.report_big_o || run.report_rms) continue;
        // The median of the repetitions wins over any single repetition reported before it.
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        // With 5 repetitions the separate runs are passed over and the median is stored; without
        // repetitions there is no median, and the one run stands.
        const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
        if (median || single) {
            times_[NameOf(run)] = {Seconds(run.GetAdjustedRealTime(), run),
                                   Seconds(run.GetAdjustedCPUTime(), run)};
        }
    }
}

void RatioReporter::Finalize() {
    ConsoleReporter::Finalize();
    std::ostream& out = GetOutputStream();
    out << "\nRatios (each figure against its reference from this run):\n";
    allMet_ = true;
    for (const RatioLine& line : lines_) {
        const auto subject = times_.find(line.subject);
        const auto reference = times_.find(line.reference);
        if (subject == times_.end() || reference == times_.end()) {
            out << "  " << line.label << ": not measured in this run\n";
            // A pair that was not measured, for instance because a filter left it out, counts
            // against the overall result even when it has no goal.
            allMet_ = false;
            continue;
        }
        // The divisors bring both sides to the same amount of work: 800 us with divisor 8 is 100
        // us, and against a reference of 50 us the ratio is 2.000.
        const double subjectValue = subject->second.real / line.subjectDivisor;
        const double referenceValue = reference->second.real / line.referenceDivisor;
        const double ratio = Ratio(subjectValue, referenceValue);
        const double cpuRatio = Ratio(subject->second.cpu / line.subjectDivisor,
                                      reference->second.cpu / line.referenceDivisor);
        char text[256];
        std::snprintf(text, sizeof text, "  %-54s %14s / %14s = %6.3f  (CPU %6.3f)",
                      line.label.c_str(), Microseconds(subjectValue).c_str(),
                      Microseconds(referenceValue).c_str(), ratio, cpuRatio);
        out << text;
        // A line without a positive goal is printed for information and leaves `allMet_` as it is.
        // Only the real-time ratio is held against the goal, not the CPU one.
        if (line.goal > 0) {
            const bool met = ratio <= line.goal;
            allMet_ = allMet_ && met;
            std::snprintf(text, sizeof text, "  (goal <= %.2f: %s)", line.goal,
                          met ? "met" : "MISSED");
            out << text;
        }
        out << "\n";
    }
    out.flush();
}

// The defaults go before the caller's own flags, so a flag given on the command line is parsed
// later and wins. The result points into `defaults` and `argv`, which must outlive it and stay
// unchanged. The closing null is not an argument: the matching count is size() - 1.
std::vector<char*> WithDefaultFlags(int argc, char** argv, std::vector<std::string>& defaults) {
    std::vector<char*> arguments;
    arguments.push_back(argv[0]);
    for (std::string& flag : defaults) arguments.push_back(flag.data());
    for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    return arguments;
}
