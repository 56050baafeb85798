#pragma once
// The cycle of faults that the soak puts the simulator through, as lines of the simulator's
// standard input.

#include <string>
#include <vector>

struct FaultPhase {
    std::string name;                // for the summary
    std::vector<std::string> enter;  // at the start of the phase
    std::vector<std::string> leave;  // at its end
};

// Every fault the simulator has, on every path, one after the other; then one with a
// different fault on each path, the revocation of every token, and the simulator going down
// and coming up again. The last phase's leave ends the faults.
std::vector<FaultPhase> FaultCycle();
