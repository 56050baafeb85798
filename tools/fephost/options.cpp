#include "tools/fephost/options.h"

#include <algorithm>
#include <climits>

#include "tools/fephost/number_text.h"

namespace {

// Splits "--name=value" into its two halves; a bare "--name" keeps `value` empty.
bool SplitInlineValue(const std::string& argument, std::string& name, std::string& value) {
    const std::size_t equals = argument.find('=');
    if (equals == std::string::npos) {
        name = argument;
        return false;
    }
    name = argument.substr(0, equals);
    value = argument.substr(equals + 1);
    return true;
}

bool ReadInt(const std::string& option, const std::string& text, long low, long high, int& out,
             std::string& error) {
    long value = 0;
    if (!ReadWholeNumber(text, low, high, value)) {
        error = "option " + option + " needs a whole number from " + std::to_string(low) + " to " +
                std::to_string(high) + ", not \"" + text + "\"";
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& arguments, FephostOptions& options,
                  std::string& error) {
    options = FephostOptions{};
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name;
        std::string value;
        const bool inlineValue = SplitInlineValue(argument, name, value);
        if (name == "--help" || name == "-h" || name == "--timestamps") {
            if (inlineValue) {
                error = "option " + name + " takes no value";
                return false;
            }
            if (name == "--timestamps") {
                options.timestamps = true;
            } else {
                options.help = true;
            }
            continue;
        }
        if (name != "--rtu" && name != "--registration-period" && name != "--token-period") {
            error = "unknown option " + name;
            return false;
        }
        if (!inlineValue) {
            if (i + 1 == arguments.size()) {
                error = "option " + name + " needs a value";
                return false;
            }
            value = arguments[++i];
        }
        if (name == "--rtu") {
            int number = 0;
            if (!ReadInt(name, value, 0, INT_MAX, number, error)) return false;
            if (std::find(options.rtuNumbers.begin(), options.rtuNumbers.end(), number) !=
                options.rtuNumbers.end()) {
                error = "RTU " + value + " is given twice";
                return false;
            }
            options.rtuNumbers.push_back(number);
        } else if (name == "--registration-period") {
            if (!ReadInt(name, value, INT_MIN, INT_MAX, options.registrationPeriod, error))
                return false;
        } else if (!ReadInt(name, value, INT_MIN, INT_MAX, options.tokenPeriod, error)) {
            return false;
        }
    }
    if (options.help) return true;
    if (positional.size() != 1) {
        error = positional.empty() ? "no PLUGIN given" : "only one PLUGIN may be given";
        return false;
    }
    options.plugin = positional[0];
    if (options.rtuNumbers.empty()) options.rtuNumbers.push_back(1);
    return true;
}

const char* UsageText() {
    return "Usage: fephost [options] PLUGIN\n"
           "Loads the protocol module PLUGIN, makes one protocol object per RTU, and feeds\n"
           "it commands read from standard input until its end or \"quit\".\n"
           "\n"
           "Options:\n"
           "  --rtu N                  serve RTU number N (repeatable; default one RTU, 1)\n"
           "  --registration-period S  registration period every RTU answers (default 0)\n"
           "  --token-period S         token period every RTU answers (default 0)\n"
           "  --timestamps             prefix every output line with \"+seconds \"\n"
           "  --help                   show this text\n"
           "\n"
           "Output (standard output, one line per event):\n"
           "  log rtu=<n> level=<l> <text>     a host-log line, GBK shown as UTF-8\n"
           "  report rtu=<n> kind=<k> value=<v> a report to the host sink\n"
           "In log texts a backslash shows as \\\\, control characters as \\n, \\r, \\t or\n"
           "\\xNN, and bytes that are not GBK as \\xNN.\n"
           "\n"
           "Commands (standard input, one per line; '#' starts a comment line):\n"
           "  start <callStationNo> <zones> <subsystems> [rtu=<n>]\n"
           "        zones: comma list of zone ids 1-16, subsystems: comma list of\n"
           "        positions 0-31, '-' for none\n"
           "  stop <callStationNo> [flag=<f>] [rtu=<n>]   (flag default 1)\n"
           "  raw <type> <subCommand> [rtu=<n>]            (payload zero)\n"
           "  wait <seconds>                               (fractions allowed)\n"
           "  queued [rtu=<n>]   show \"queued rtu=<n> count=<c>\", the commands that\n"
           "                     wait in each RTU's queue (or in RTU n's)\n"
           "  quit\n"
           "Without rtu=, a command goes to the first RTU.\n";
}
