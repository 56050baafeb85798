#pragma once
// One soak run: the simulator and the host started, warmed up, driven through the fault
// cycles and the quiet end, drained, and quit; everything they said recorded for the checks.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/soak/soak_checks.h"
#include "tests/soak/soak_events.h"
#include "tests/soak/soak_options.h"

struct SoakObservations {
    std::vector<int> rtuNumbers;
    std::vector<std::string> phases;  // the faults, in the order they ran
    std::vector<SentCommand> commands;
    std::vector<HostReport> reports;         // until the shutdown began
    std::vector<SimMicRequest> micRequests;  // until the shutdown began
    std::vector<MemorySample> memory;
    std::map<int, int> queueLengths;  // "queued" after the drain, per RTU

    double warmUpEnd = 0;               // every RTU logged in and holds the directory
    double faultEnd = 0;                // the last fault was lifted
    double drained = 0;                 // every command answered, or the drain gave up
    double tailStart = 0;               // the shutdown began: silent simulator, commands under way
    std::optional<double> quitSeconds;  // from "quit" to the host's exit
    int busyAtQuit = 0;                 // RTUs with a command in an unanswered exchange
    std::optional<int> hostStatus;
    std::optional<int> simStatus;

    std::vector<std::string> hostErrors;  // fephost's standard error
    std::vector<std::string> simErrors;   // pa-sim's standard error
    size_t outputLines = 0;               // of both programs, on both streams
    size_t secretsGranted = 0;
    Findings secretsShown;

    std::string workDirectory;
    std::string failure;  // a step of the run that could not be carried out
};

SoakObservations RunSoak(const SoakOptions& options);
