/*
 * Turns one line of text into a HostAction, or into an error message. ParseCommandLine splits the
 * line at white space, looks the first word up in the CommandForms table and lets ReadArguments
 * check the rest against that row. Only then do ReadStart, ReadStop and ReadRaw index the
 * positional arguments, relying on the count already checked. A helper that fails returns false
 * with error set, and its caller passes that on at once.
 */
#include "tools/fephost/command_line.h"

#include <algorithm>
#include <climits>
#include <map>
#include <sstream>

#include "host/host_command.h"
#include "tools/fephost/number_text.h"

namespace {

// One command's grammar. positionalCount is exact, not a minimum, while the namedArguments may be
// left out; usage is quoted in error messages.
struct CommandForm {
    const char* name;
    std::size_t positionalCount;
    std::vector<std::string> namedArguments;
    const char* usage;
};

const std::vector<CommandForm>& CommandForms() {
    static const std::vector<CommandForm> forms = {
        {"start", 3, {"rtu"}, "start <callStationNo> <zones> <subsystems> [rtu=<n>]"},
        {"stop", 1, {"flag", "rtu"}, "stop <callStationNo> [flag=<f>] [rtu=<n>]"},
        {"raw", 2, {"rtu"}, "raw <type> <subCommand> [rtu=<n>]"},
        {"wait", 1, {}, "wait <seconds>"},
        {"queued", 0, {"rtu"}, "queued [rtu=<n>]"},
        {"quit", 0, {}, "quit"},
    };
    return forms;
}

// "start, stop, ... or quit": every command, from the same table that reads them, so the
// message cannot fall behind a new command.
std::string CommandNames() {
    const std::vector<CommandForm>& forms = CommandForms();
    std::string names;
    for (std::size_t i = 0; i < forms.size(); ++i) {
        // The last separator differs: the six rows give "start, stop, raw, wait, queued or quit".
        if (i > 0) names += i + 1 == forms.size() ? " or " : ", ";
        names += forms[i].name;
    }
    return names;
}

const CommandForm* FindForm(const std::string& name) {
    for (const CommandForm& form : CommandForms())
        if (name == form.name) return &form;
    return nullptr;
}

struct Arguments {
    std::vector<std::string> positional;
    std::map<std::string, std::string> named;  // from words of the form name=value
};

// Sorts the words after the command word into positional and named arguments, checking
// them against the command's form.
bool ReadArguments(const CommandForm& form, const std::vector<std::string>& words,
                   Arguments& arguments, std::string& error) {
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        // Only the first = splits the word, so rtu=1=2 gives the name rtu and the value 1=2, left
        // for ReadField to judge. Named arguments may stand anywhere among the positional ones.
        const std::size_t equals = word.find('=');
        if (equals == std::string::npos) {
            arguments.positional.push_back(word);
            continue;
        }
        const std::string name = word.substr(0, equals);
        if (std::find(form.namedArguments.begin(), form.namedArguments.end(), name) ==
            form.namedArguments.end()) {
            error = "unknown argument \"" + word + "\"; usage: " + form.usage;
            return false;
        }
        // emplace leaves an existing entry alone and returns false in second, which is how a
        // repeat shows up.
        if (!arguments.named.emplace(name, word.substr(equals + 1)).second) {
            error = "argument " + name + "= given twice";
            return false;
        }
    }
    if (arguments.positional.size() != form.positionalCount) {
        error = std::string("wrong number of arguments; usage: ") + form.usage;
        return false;
    }
    return true;
}

bool ReadField(const std::string& what, const std::string& text, long low, long high, long& value,
               std::string& error) {
    if (ReadWholeNumber(text, low, high, value)) return true;
    error = what + " must be a whole number from " + std::to_string(low) + " to " +
            std::to_string(high) + ", not \"" + text + "\"";
    return false;
}

// A comma list of numbers within [low, high], or "-" for none; number n sets bit n - low.
bool ReadBitList(const std::string& what, const std::string& text, long low, long high,
                 uint32_t& mask, std::string& error) {
    mask = 0;
    if (text == "-") return true;
    std::string item;
    // getline drops an empty last item, so the added comma keeps it: "3," yields "3" and "", and
    // ReadField gets to see the empty item.
    std::istringstream items(text + ",");
    while (std::getline(items, item, ',')) {
        long value = 0;
        if (!ReadField(what, item, low, high, value, error)) return false;
        // Zones start at 1 and subsystems at 0: zones 1,3,16 set bits 0, 2 and 15, giving 0x8005,
        // while subsystems 0,31 give 0x80000001. A repeated number changes nothing. The range must
        // span at most 32 numbers to keep the shift valid.
        mask |= uint32_t{1} << (value - low);
    }
    return true;
}

// Picks the target RTU: the one named by rtu=, which must be in rtuNumbers, or else the first one
// served.
bool ReadRtu(const Arguments& arguments, const std::vector<int>& rtuNumbers, int& rtuNumber,
             std::string& error) {
    const auto given = arguments.named.find("rtu");
    if (given == arguments.named.end()) {
        if (rtuNumbers.empty()) {
            error = "no RTU is served";
            return false;
        }
        rtuNumber = rtuNumbers.front();
        return true;
    }
    long value = 0;
    if (!ReadField("rtu", given->second, 0, INT_MAX, value, error)) return false;
    if (std::find(rtuNumbers.begin(), rtuNumbers.end(), value) == rtuNumbers.end()) {
        error = "RTU " + given->second + " is not served here";
        return false;
    }
    rtuNumber = static_cast<int>(value);
    return true;
}

bool ReadStart(const Arguments& arguments, HostAction& action, std::string& error) {
    long callStationNo = 0;
    uint32_t zoneMask = 0;
    uint32_t subsystemMask = 0;
    if (!ReadField("callStationNo", arguments.positional[0], 0, 255, callStationNo, error) ||
        !ReadBitList("zone", arguments.positional[1], 1, 16, zoneMask, error) ||
        !ReadBitList("subsystem", arguments.positional[2], 0, 31, subsystemMask, error))
        return false;
    // The zone range 1 to 16 keeps zoneMask within the low 16 bits, so the cast loses nothing.
    action.command = host_command::MakeStartMicCommand(
        static_cast<uint8_t>(callStationNo), static_cast<uint16_t>(zoneMask), subsystemMask);
    return true;
}

bool ReadStop(const Arguments& arguments, HostAction& action, std::string& error) {
    long callStationNo = 0;
    // The value used when the line has no flag= argument.
    long stopFlag = 1;
    if (!ReadField("callStationNo", arguments.positional[0], 0, 255, callStationNo, error))
        return false;
    const auto flag = arguments.named.find("flag");
    if (flag != arguments.named.end() && !ReadField("flag", flag->second, 0, 255, stopFlag, error))
        return false;
    action.command = host_command::MakeStopMicCommand(static_cast<uint8_t>(callStationNo),
                                                      static_cast<uint8_t>(stopFlag));
    return true;
}

bool ReadRaw(const Arguments& arguments, HostAction& action, std::string& error) {
    long type = 0;
    long subCommand = 0;
    if (!ReadField("type", arguments.positional[0], 0, 65535, type, error) ||
        !ReadField("subCommand", arguments.positional[1], 0, 255, subCommand, error))
        return false;
    action.command =
        host_command::MakeRawCommand(static_cast<uint16_t>(type), static_cast<uint8_t>(subCommand));
    return true;
}

}  // namespace

bool ParseCommandLine(const std::string& line, const std::vector<int>& rtuNumbers,
                      HostAction& action, std::string& error) {
    // Reset first, so a blank or comment line returns kNothing, whatever the caller's object held.
    action = HostAction{};
    std::vector<std::string> words;
    std::istringstream stream(line);
    for (std::string word; stream >> word;) words.push_back(word);
    // Only a # that begins the first word makes a comment; in "quit # now" the extra words count
    // as arguments and the line is refused.
    if (words.empty() || words[0][0] == '#') return true;

    const CommandForm* form = FindForm(words[0]);
    if (form == nullptr) {
        error = "unknown command \"" + words[0] + "\" (" + CommandNames() + ")";
        return false;
    }
    Arguments arguments;
    if (!ReadArguments(*form, words, arguments, error)) return false;

    const std::string& name = words[0];
    if (name == "quit") {
        action.kind = HostAction::Kind::kQuit;
        return true;
    }
    if (name == "wait") {
        if (!ReadSeconds(arguments.positional[0], action.seconds)) {
            error = "wait needs a count of seconds such as 2 or 0.5 (at most a day), not \"" +
                    arguments.positional[0] + "\"";
            return false;
        }
        action.kind = HostAction::Kind::kWait;
        return true;
    }
    if (name == "queued") {
        action.kind = HostAction::Kind::kQueued;
        // Without rtu= the number stays 0, which here stands for all RTUs, unlike start, stop and
        // raw, where ReadRtu falls back to the first one.
        return arguments.named.count("rtu") == 0 ||
               ReadRtu(arguments, rtuNumbers, action.rtuNumber, error);
    }
    // ReadRaw takes whatever name is left, so a new row in CommandForms needs its own branch
    // before this point.
    const bool read = name == "start"  ? ReadStart(arguments, action, error)
                      : name == "stop" ? ReadStop(arguments, action, error)
                                       : ReadRaw(arguments, action, error);
    if (!read || !ReadRtu(arguments, rtuNumbers, action.rtuNumber, error)) return false;
    // Set last, so a start, stop or raw line that fails leaves kNothing, even if command is
    // already filled in.
    action.kind = HostAction::Kind::kQueue;
    return true;
}
