#pragma once
// One line of fephost's standard input, read into what the host does with it.

#include <string>
#include <vector>

#include "host/host_command.h"

struct HostAction {
    enum class Kind {
        kNothing,  // a blank or comment line
        kQueue,    // put `command` into the queue of RTU `rtuNumber`
        kWait,     // sleep `seconds`
        kQueued,   // show how many commands wait for RTU `rtuNumber`, or for each RTU if 0
        kQuit,
    };
    Kind kind = Kind::kNothing;
    int rtuNumber = 0;
    HostCommand command;
    double seconds = 0;
};

// Reads `line`; `rtuNumbers` are the RTUs served, the first of them the default target.
// Returns false, with a one-line reason in `error`, for a line that cannot be read.
bool ParseCommandLine(const std::string& line, const std::vector<int>& rtuNumbers,
                      HostAction& action, std::string& error);
