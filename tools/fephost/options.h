#pragma once
// fephost's command line: fephost [options] PLUGIN

#include <map>
#include <optional>
#include <string>
#include <vector>

// The periods one RTU object answers, in seconds.
struct RtuPeriods {
    int registration = 0;
    int token = 0;
};

// Periods given for one RTU with --rtu N:REG:TOKEN; an empty field keeps the global option's.
struct RtuPeriodOverride {
    std::optional<int> registration;
    std::optional<int> token;
};

struct FephostOptions {
    std::vector<int> rtuNumbers;  // in the order given, which is the order of Init; {1} by default
    int registrationPeriod = 0;   // what every RTU object answers; 0 lets the plug-in choose
    int tokenPeriod = 0;
    std::map<int, RtuPeriodOverride> periodOverrides;  // by RTU number, from --rtu N:REG:TOKEN
    bool timestamps = false;  // prefix output lines with "+seconds.millis "
    bool check = false;       // --check: commission a site instead of reading commands
    bool help = false;
    bool version = false;
    std::string plugin;  // path of the protocol module
};

// Reads the arguments after the program name. On failure returns false and says why in
// `error`; `options` is then unspecified.
bool ParseOptions(const std::vector<std::string>& arguments, FephostOptions& options,
                  std::string& error);

// The periods RTU `rtuNumber` answers: its own from --rtu where given, else the global ones,
// wherever the options stood on the command line.
RtuPeriods PeriodsOf(const FephostOptions& options, int rtuNumber);

// The text printed by --help.
const char* UsageText();
