/*
 * Turns the program's arguments into a SoakOptions in one pass from left to right, stopping at the
 * first word it cannot accept. Flags are settled first in the loop; every other option takes the
 * next word as its value, and numbers go through two range-checking readers. When parsing fails,
 * the error text names the option at fault, and options read before it stay stored in the caller's
 * struct. The usage text at the end is a separate constant that repeats the defaults by hand, so a
 * changed default has to be changed there too.
 */
#include "tests/soak/soak_options.h"

#include <cstdlib>

namespace {

// Leaves `value` alone unless the whole text is a number in the closed range from `low` to `high`,
// so a rejected option keeps its earlier setting.
bool ReadNumber(const std::string& name, const std::string& text, double low, double high,
                double& value, std::string& error) {
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so "9s" leaves `end` on the "s" and is
    // refused. The range test is negated because "nan" parses but fails every comparison; written
    // as number < low || number > high, it would get through.
    if (text.empty() || *end != '\0' || !(number >= low && number <= high)) {
        error = name + " wants a number from " + std::to_string(low) + " to " +
                std::to_string(high) + ", not \"" + text + "\"";
        return false;
    }
    value = number;
    return true;
}

// Reads through ReadNumber first, so "1e2" is accepted as 100 while "2.5" passes the range check
// and fails here. The range check also makes the cast below well defined, because both limits are
// ints.
bool ReadWhole(const std::string& name, const std::string& text, int low, int high, int& value,
               std::string& error) {
    double number = 0;
    if (!ReadNumber(name, text, low, high, number, error)) return false;
    if (number != static_cast<int>(number)) {
        error = name + " wants a whole number, not \"" + text + "\"";
        return false;
    }
    value = static_cast<int>(number);
    return true;
}

}  // namespace

bool ParseSoakOptions(const std::vector<std::string>& arguments, SoakOptions& options,
                      std::string& error) {
    // The paths are set before any argument is looked at, so they replace what the caller had
    // stored, and a path option can still override them. The remaining fields start from what the
    // caller passed in.
    options.fephost = PA_SOAK_FEPHOST;
    options.plugin = PA_SOAK_PLUGIN;
    options.paSim = PA_SOAK_PA_SIM;
    options.directory = PA_SOAK_DIRECTORY;
    options.certificateScript = PA_SOAK_CERTIFICATE_SCRIPT;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        if (name == "--help") {
            options.help = true;
            continue;
        }
        if (name == "--keep") {
            options.keep = true;
            continue;
        }
        if (name == "--tls") {
            options.tls = true;
            continue;
        }
        if (name == "--no-memory-check") {
            options.memoryCheck = false;
            continue;
        }
        if (name == "--keep-alive") {
            options.keepAlive = true;
            continue;
        }
        // Whatever gets this far needs a word after it. As the last argument, "--seed" is told
        // that it wants a value, while "seed" is called an unknown argument.
        if (i + 1 >= arguments.size()) {
            error = name.rfind("--", 0) == 0 ? name + " wants a value" : "unknown argument " + name;
            return false;
        }
        // Steps over the value, so the loop does not read it again as an option name.
        const std::string& value = arguments[++i];
        int whole = 0;
        if (name == "--fephost") {
            options.fephost = value;
        } else if (name == "--plugin") {
            options.plugin = value;
        } else if (name == "--pa-sim") {
            options.paSim = value;
        } else if (name == "--directory") {
            options.directory = value;
        } else if (name == "--work-dir") {
            options.workDirectory = value;
        } else if (name == "--rtus") {
            if (!ReadWhole(name, value, 1, 1000, options.rtus, error)) return false;
        } else if (name == "--cycles") {
            if (!ReadWhole(name, value, 1, 1000, options.cycles, error)) return false;
        } else if (name == "--seed") {
            // Goes through `whole` because ReadWhole fills an int and the seed is unsigned; the
            // upper limit, 1073741824, fits both.
            if (!ReadWhole(name, value, 0, 1 << 30, whole, error)) return false;
            options.seed = static_cast<unsigned>(whole);
        } else if (name == "--phase-seconds") {
            if (!ReadNumber(name, value, 1, 3600, options.phaseSeconds, error)) return false;
        } else if (name == "--final-seconds") {
            if (!ReadNumber(name, value, 20, 3600, options.finalSeconds, error)) return false;
        } else if (name == "--commands-per-second") {
            // Zero is allowed: no command ever falls due, and the sending phases only let their
            // time pass.
            if (!ReadNumber(name, value, 0, 1000, options.commandsPerSecond, error)) return false;
        } else if (name == "--quit-limit") {
            if (!ReadNumber(name, value, 0.1, 600, options.quitLimitSeconds, error)) return false;
        } else {
            error = "unknown option " + name;
            return false;
        }
    }
    return true;
}

const char* SoakUsage() {
    return "Usage: pa_soak [options]\n"
           "Runs one fephost with many RTUs against pa-sim while commands keep coming and the\n"
           "simulator cycles through its faults; checks answers, link recovery, memory, the\n"
           "host's exit and that no secret shows in any output. Exit status 0 when all hold.\n"
           "\n"
           "  --rtus N                 RTUs in the host (default 100)\n"
           "  --cycles N               fault cycles (default 2)\n"
           "  --phase-seconds S        length of each fault (default 9)\n"
           "  --final-seconds S        quiet end with commands, at least 20 (default 24)\n"
           "  --commands-per-second R  commands over all RTUs (default 25)\n"
           "  --seed N                 seed of the command mix (default 1)\n"
           "  --quit-limit S           longest time from quit to the host's exit (default 5)\n"
           "  --no-memory-check        report memory, do not judge it (sanitizer builds)\n"
           "  --tls                    over HTTPS: the simulator with a certificate made for\n"
           "                           the run, the plug-in trusting its authority\n"
           "  --keep-alive             kept connections: keep_alive = 1 in the ini file, and a\n"
           "                           simulator that keeps connections open\n"
           "  --work-dir DIR           where the configuration and the logs go\n"
           "  --keep                   keep the work directory after a clean run\n"
           "  --fephost, --plugin, --pa-sim, --directory PATH   the programs and files used\n";
}
