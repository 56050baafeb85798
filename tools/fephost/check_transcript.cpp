/*
 * Prints each line of the check at once and remembers the first failed step, from which Finish
 * builds the result line and the exit status. Later failures are still printed but change neither.
 */
#include "tools/fephost/check_transcript.h"

#include <cstdio>

namespace {

constexpr char kFailed[] = ": FAILED ";

void Print(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

// Judges by the step's name first, then by how the cause begins, so the "no reply" and "no
// outcome" wordings of the callers decide between 5 and 6.
int StatusOfFailedStep(const std::string& name, const std::string& cause) {
    if (name == "plug-in") return kCheckPluginFailed;
    if (name == "configuration") return kCheckNoConfiguration;
    if (name == "resolve" || name == "tcp" || name == "tls") return kCheckUnreachable;
    // An exchange that got no answer; any other failure is an answer that refused.
    if (StartsWith(cause, "no reply") || StartsWith(cause, "no outcome")) return kCheckUnreachable;
    return kCheckRefused;
}

void CheckTranscript::Step(const std::string& line, int failedStatus) {
    Print(line);
    const std::size_t failed = line.find(kFailed);
    if (failed == std::string::npos || !failedStep_.empty()) return;
    failedStep_ = line.substr(0, failed);
    // The -1 leaves out the array's terminating null. "tcp: FAILED timed out" gives step "tcp",
    // cause "timed out" and, with `failedStatus` 0, status 5.
    failedCause_ = line.substr(failed + sizeof kFailed - 1);
    status_ = failedStatus != 0 ? failedStatus : StatusOfFailedStep(failedStep_, failedCause_);
}

void CheckTranscript::Under(const std::string& line) {
    Print("  " + line);
}

int CheckTranscript::Finish(const std::string& passedText) {
    if (failedStep_.empty()) {
        Print("result: ok " + passedText);
    } else {
        Print("result: FAILED at " + failedStep_ + ": " + failedCause_ + " (exit status " +
              std::to_string(status_) + ")");
    }
    return status_;
}
