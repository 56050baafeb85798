/*
 * Reads the arguments in one pass from left to right and stops at the first error. Flags are told
 * apart from options with a value, whose text comes from behind '=' or from the next argument and
 * goes through small readers that also word the error. Rules about the arguments as a whole, such
 * as the single PLUGIN and the default RTU, wait until the pass is over. PeriodsOf joins global
 * and per-RTU periods only when asked, so the order of the options does not matter.
 */
#include "tools/fephost/options.h"

#include <algorithm>
#include <climits>

#include "tools/fephost/number_text.h"

namespace {

// Splits "--name=value" into its two halves; a bare "--name" keeps `value` empty.
bool SplitInlineValue(const std::string& argument, std::string& name, std::string& value) {
    // The first '=' splits, so a value may hold further ones. The result, not an empty `value`,
    // tells whether one was given: "--rtu=" returns true and so does not take the next argument.
    const std::size_t equals = argument.find('=');
    if (equals == std::string::npos) {
        name = argument;
        return false;
    }
    name = argument.substr(0, equals);
    value = argument.substr(equals + 1);
    return true;
}

// Leaves `out` as it was on failure. `low` and `high` must lie within int, as the cast relies on
// the range check.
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

// One field of N:REG:TOKEN; an empty one leaves `period` unset.
bool ReadPeriodField(const std::string& field, const char* fieldName, std::optional<int>& period,
                     std::string& error) {
    if (field.empty()) return true;
    int value = 0;
    // The field name is joined to the option, so a bad REG is reported as "option --rtu REG needs
    // a whole number". Negative periods pass.
    if (!ReadInt(std::string("--rtu ") + fieldName, field, INT_MIN, INT_MAX, value, error))
        return false;
    period = value;
    return true;
}

// "N" or "N:REG:TOKEN".
bool ReadRtuOption(const std::string& value, int& number, RtuPeriodOverride& periods,
                   std::string& error) {
    const std::size_t first = value.find(':');
    if (first == std::string::npos) return ReadInt("--rtu", value, 0, INT_MAX, number, error);
    const std::size_t second = value.find(':', first + 1);
    // Either no colon or exactly two: "5:60" and "5:60:300:1" are refused, while "5::" is accepted
    // and sets no period.
    if (second == std::string::npos || value.find(':', second + 1) != std::string::npos) {
        error = "option --rtu needs N or N:REG:TOKEN, not \"" + value + "\"";
        return false;
    }
    // For "7:60:300" the colons are at 1 and 4, so the fields are "7", the two characters from 2
    // on, "60", and the rest from 5, "300". The && stops at the first bad field, so `error` tells
    // of the leftmost one.
    return ReadInt("--rtu", value.substr(0, first), 0, INT_MAX, number, error) &&
           ReadPeriodField(value.substr(first + 1, second - first - 1), "REG", periods.registration,
                           error) &&
           ReadPeriodField(value.substr(second + 1), "TOKEN", periods.token, error);
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& arguments, FephostOptions& options,
                  std::string& error) {
    options = FephostOptions{};
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // An empty argument and a lone "-" count as positional. After "--" everything does, which
        // lets a PLUGIN path begin with '-'.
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
        if (name == "--help" || name == "-h" || name == "--timestamps" || name == "--version" ||
            name == "--check") {
            if (inlineValue) {
                error = "option " + name + " takes no value";
                return false;
            }
            if (name == "--timestamps") {
                options.timestamps = true;
            } else if (name == "--check") {
                options.check = true;
            } else if (name == "--version") {
                options.version = true;
            } else {
                // Only --help and -h are left here; a further flag added to the condition above
                // needs its own branch before this one.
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
            // The next argument is taken whatever it looks like, so "--token-period -5" works, and
            // the increment keeps the loop from reading it again as an option.
            value = arguments[++i];
        }
        if (name == "--rtu") {
            int number = 0;
            RtuPeriodOverride periods;
            if (!ReadRtuOption(value, number, periods, error)) return false;
            // RTU numbers stay unique because one protocol object is made per entry and the
            // overrides are keyed by number.
            if (std::find(options.rtuNumbers.begin(), options.rtuNumbers.end(), number) !=
                options.rtuNumbers.end()) {
                error = "RTU " + std::to_string(number) + " is given twice";
                return false;
            }
            options.rtuNumbers.push_back(number);
            // Tests whether a period was given, not its value: "5:0:" stores an override with
            // registration 0, while "5::" stores none.
            if (periods.registration || periods.token) options.periodOverrides[number] = periods;
        } else if (name == "--registration-period") {
            // A repeated global period replaces the earlier one. The last branch below tests no
            // name, because the check above leaves only --token-period for it; a further option
            // with a value needs its branch before that.
            if (!ReadInt(name, value, INT_MIN, INT_MAX, options.registrationPeriod, error))
                return false;
        } else if (!ReadInt(name, value, INT_MIN, INT_MAX, options.tokenPeriod, error)) {
            return false;
        }
    }
    // Help and version need no PLUGIN, so the checks below are skipped and `plugin` stays empty. A
    // bad option anywhere in the arguments has already failed the call by now.
    if (options.help || options.version) return true;
    if (positional.size() != 1) {
        error = positional.empty() ? "no PLUGIN given" : "only one PLUGIN may be given";
        return false;
    }
    options.plugin = positional[0];
    if (options.check && !options.rtuNumbers.empty()) {
        error = "option --check serves RTU 1 alone and takes no --rtu";
        return false;
    }
    // Filled in only after the pass, so that "--rtu 5" gives {5} and not {1, 5}.
    if (options.rtuNumbers.empty()) options.rtuNumbers.push_back(1);
    return true;
}

// Each field falls back on its own. With --registration-period 60, "--rtu 2::300" gives 60 and
// 300, while "--rtu 2:0:300" gives 0 and 300, because a given 0 counts as a value.
RtuPeriods PeriodsOf(const FephostOptions& options, int rtuNumber) {
    RtuPeriods periods{options.registrationPeriod, options.tokenPeriod};
    const auto found = options.periodOverrides.find(rtuNumber);
    if (found != options.periodOverrides.end()) {
        periods.registration = found->second.registration.value_or(periods.registration);
        periods.token = found->second.token.value_or(periods.token);
    }
    return periods;
}

// A string literal, so the pointer stays valid for the whole run and nobody frees it. The text
// repeats by hand what the parser does: a change to an option, its default or its fallback must be
// made here too.
const char* UsageText() {
    return "Usage: fephost [options] PLUGIN\n"
           "       fephost --check PLUGIN\n"
           "Loads the protocol module PLUGIN, makes one protocol object per RTU, and feeds\n"
           "it commands read from standard input until its end or \"quit\".\n"
           "\n"
           "With --check it commissions a site instead: it loads PLUGIN with one RTU, which\n"
           "reads $FEPROOT/cfg/Pa4line.ini as in production, lists each line of the file\n"
           "that is never read (one that does not parse, an unknown section or key), prints\n"
           "every setting and whether it came from the file or is the default, whether\n"
           "failed logins are paced, then one line per step towards the configured PA\n"
           "server: name resolution, TCP connection, TLS handshake and certificate (https),\n"
           "HTTP status, registration, token, and the call-station, subsystem and zone\n"
           "polls with their counts or the server's refusal code and message; the\n"
           "plug-in's own lines stand indented under their step. It sends no microphone\n"
           "command. The last line names the first failed step and its cause. Exit status:\n"
           "0 the login and the three polls succeeded; 1 the plug-in could not be loaded;\n"
           "3 no configuration file was read (nothing is then probed); 4 the file has a\n"
           "line that does not parse; 5 the PA server could not be reached; 6 it answered\n"
           "but refused. Each step is bounded by the plug-in's 8-second exchange bound, so\n"
           "a check ends within about 40 s.\n"
           "\n"
           "Options:\n"
           "  --check                  commission a site (above); no other option applies\n"
           "  --rtu N[:REG:TOKEN]      serve RTU number N (repeatable; default one RTU, 1);\n"
           "                           REG and TOKEN are the periods this RTU answers in\n"
           "                           place of the two options below (empty: the option's)\n"
           "  --registration-period S  registration period for RTUs without REG (default 0)\n"
           "  --token-period S         token period for RTUs without TOKEN (default 0)\n"
           "  --timestamps             prefix every output line with \"+seconds \"\n"
           "  --version                show the version and the library versions built with\n"
           "  --help                   show this text\n"
           "\n"
           "The objects are made and initialised in the order of the --rtu options. The PA\n"
           "plug-in holds one pair of periods for the whole process and every Init sets it,\n"
           "so the periods of the last --rtu apply to all of its RTUs.\n"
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
