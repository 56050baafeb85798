#pragma once
// pa_soak's command line.

#include <string>
#include <vector>

struct SoakOptions {
    std::string fephost;    // the stand-in host program
    std::string plugin;     // the protocol module
    std::string paSim;      // the PA simulator
    std::string directory;  // the simulator's directory file
    int rtus = 100;
    int cycles = 2;            // fault cycles
    double phaseSeconds = 9;   // each fault: a poll cycle, so that it meets every RTU
    double finalSeconds = 24;  // without faults at the end, commands still coming
    double commandsPerSecond = 25;
    unsigned seed = 1;
    double quitLimitSeconds = 5;  // from "quit" to the host's exit
    bool memoryCheck = true;
    bool tls = false;               // the simulator serves HTTPS and the plug-in uses it
    std::string certificateScript;  // makes the throw-away certificates for --tls
    bool keepAlive = false;         // the plug-in keeps its connections, and the simulator lets it
    std::string workDirectory;      // empty: a new one under /tmp, removed after a clean run
    bool keep = false;              // keep the work directory and its logs in any case
    bool help = false;
};

// Defaults for the program paths come from the build; `error` says what is wrong.
bool ParseSoakOptions(const std::vector<std::string>& arguments, SoakOptions& options,
                      std::string& error);
const char* SoakUsage();
