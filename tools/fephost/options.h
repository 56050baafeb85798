#pragma once
// fephost's command line: fephost [options] PLUGIN

#include <string>
#include <vector>

struct FephostOptions {
    std::vector<int> rtuNumbers;  // in the order given; {1} when no --rtu was given
    int registrationPeriod = 0;   // what every RTU object answers; 0 lets the plug-in choose
    int tokenPeriod = 0;
    bool timestamps = false;  // prefix output lines with "+seconds.millis "
    bool help = false;
    std::string plugin;  // path of the protocol module
};

// Reads the arguments after the program name. On failure returns false and says why in
// `error`; `options` is then unspecified.
bool ParseOptions(const std::vector<std::string>& arguments, FephostOptions& options,
                  std::string& error);

// The text printed by --help.
const char* UsageText();
