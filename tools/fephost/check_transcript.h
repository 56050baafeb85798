#pragma once
// The check's output: one line per step ("NAME: ok ..." or "NAME: FAILED cause"), the lines
// that belong to a step indented below it, and last the result, which names the first failed
// step and its cause. The exit status follows from that step (see docs/fephost.md).

#include <string>

// fephost --check's exit statuses.
enum CheckStatus : int {
    kCheckPassed = 0,
    kCheckPluginFailed = 1,        // the plug-in could not be loaded or made no object
    kCheckNoConfiguration = 3,     // no configuration file was read: nothing was probed
    kCheckConfigurationError = 4,  // the file has a line that the reader cannot parse
    kCheckUnreachable = 5,         // the PA server could not be reached (name, TCP, TLS, silence)
    kCheckRefused = 6,             // the PA server answered, but refused or gave nothing usable
};

class CheckTranscript {
  public:
    // Prints a step's line; the first one that says FAILED decides the result, and the exit
    // status is `failedStatus` or, when that is 0, the one StatusOfFailedStep gives.
    void Step(const std::string& line, int failedStatus = 0);
    // Prints a line that belongs to the step above it, indented.
    void Under(const std::string& line);
    // Prints the result line; returns the exit status.
    int Finish(const std::string& passedText);

  private:
    std::string failedStep_;
    std::string failedCause_;
    int status_ = kCheckPassed;
};

// The exit status of the failed step `name` with `cause`.
int StatusOfFailedStep(const std::string& name, const std::string& cause);
