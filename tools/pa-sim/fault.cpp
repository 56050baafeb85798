/*
 * Turns the text form of a fault into a Fault and back, and keeps one fault per endpoint for the
 * threads that serve requests. ParseMode reads the part before the comma and ParseFault the limit
 * after it; the result is handed out only when both succeed. FaultTable guards its slots with one
 * mutex and gives out copies, so no caller holds a reference into the table. Take counts a limited
 * fault down, while Snapshot leaves the counts alone.
 */
#include "tools/pa-sim/fault.h"

#include <climits>
#include <cstdio>

#include "tools/pa-sim/numbers.h"

namespace {

struct Mode {
    const char* name;
    FaultKind kind;
};

// ParseMode and NameOf both search this table, so a new kind needs a row here to be read and to be
// described.
constexpr Mode kModes[] = {
    {"ok", FaultKind::Ok},
    {"refuse", FaultKind::Refuse},
    {"empty", FaultKind::Empty},
    {"garbage", FaultKind::Garbage},
    {"status500", FaultKind::Status500},
    {"silent", FaultKind::Silent},
    {"close", FaultKind::Close},
    {"delay", FaultKind::Delay},
    {"huge", FaultKind::Huge},
    {"deep", FaultKind::Deep},
    {"gzip", FaultKind::Gzip},
};

const char* NameOf(FaultKind kind) {
    for (const Mode& mode : kModes) {
        if (mode.kind == kind) return mode.name;
    }
    return "?";
}

bool ParseMode(const std::string& text, Fault& fault, std::string& error) {
    const std::size_t equals = text.find('=');
    // Without "=" the position is npos and substr takes the whole text.
    const std::string name = text.substr(0, equals);
    const bool hasValue = equals != std::string::npos;
    const std::string value = hasValue ? text.substr(equals + 1) : std::string();
    for (const Mode& mode : kModes) {
        if (name != mode.name) continue;
        fault.kind = mode.kind;
        // A bare "refuse" passes by this branch and returns true further down, with the default
        // code of Fault kept.
        if (mode.kind == FaultKind::Refuse && hasValue) {
            long long code = 0;
            // The code is read as a long long so that a value beyond int is refused here instead
            // of being cut by the cast.
            if (!ParseWholeInteger(value, code) || code < INT_MIN || code > INT_MAX) {
                error = "refuse=CODE wants an integer code, not \"" + value + "\"";
                return false;
            }
            fault.refuseCode = static_cast<int>(code);
            return true;
        }
        if (mode.kind == FaultKind::Delay) {
            double seconds = 0;
            if (!hasValue || !ParseSeconds(value, seconds) || seconds > kMaxDelaySeconds) {
                error = "delay wants seconds from 0 to 3600, such as delay=2.5";
                return false;
            }
            fault.delaySeconds = seconds;
            return true;
        }
        if (hasValue) {
            error = "fault \"" + name + "\" takes no value";
            return false;
        }
        return true;
    }
    error = "unknown fault \"" + name +
            "\" (ok, refuse[=CODE], empty, garbage, status500, silent, close, delay=SECONDS, "
            "huge, deep, gzip)";
    return false;
}

}  // namespace

bool ParseFault(const std::string& text, Fault& out, std::string& error) {
    // Filled in place of `out`, which therefore keeps its old value on every failure.
    Fault fault;
    const std::size_t comma = text.find(',');
    if (!ParseMode(text.substr(0, comma), fault, error)) return false;
    if (comma != std::string::npos) {
        const std::string option = text.substr(comma + 1);
        long long times = 0;
        // For "delay=2.5,times=3" the option is "times=3", and substr(6) leaves "3".
        if (option.rfind("times=", 0) != 0 || !ParseWholeInteger(option.substr(6), times) ||
            times < 1 || times > INT_MAX) {
            error = "after the fault only \",times=N\" may follow, N a positive whole number";
            return false;
        }
        fault.times = static_cast<int>(times);
    }
    out = fault;
    return true;
}

std::string DescribeFault(const Fault& fault) {
    std::string text = NameOf(fault.kind);
    if (fault.kind == FaultKind::Refuse) text += "=" + std::to_string(fault.refuseCode);
    if (fault.kind == FaultKind::Delay) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", fault.delaySeconds);
        text += std::string("=") + seconds;
    }
    if (fault.times > 0) text += ",times=" + std::to_string(fault.times);
    return text;
}

void FaultTable::Set(std::optional<Endpoint> endpoint, const Fault& fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (endpoint) {
        faults_[static_cast<std::size_t>(*endpoint)] = fault;
    } else {
        // Each path gets its own copy and so its own count: with times=2, every path has two
        // faulty requests.
        faults_.fill(fault);
    }
}

Fault FaultTable::Take(Endpoint endpoint) {
    std::lock_guard<std::mutex> lock(mutex_);
    Fault& slot = faults_[static_cast<std::size_t>(endpoint)];
    const Fault taken = slot;
    // The copy is taken before the count goes down, so the last limited request still gets the
    // fault. With times=2 the slot goes to 1, then to 0 and back to Ok. A count of 0 is not
    // touched, which makes that fault last.
    if (slot.times > 0 && --slot.times == 0) slot = Fault{};
    return taken;
}

std::array<Fault, kEndpointCount> FaultTable::Snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}
