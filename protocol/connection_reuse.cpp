#include "protocol/connection_reuse.h"

#include "http/connection_reuse_setting.h"
#include "protocol/pa_protocol.h"
#include "protocol/settings_file.h"

namespace {

constexpr char kSection[] = "Transport";

std::string ReadValue(const SettingsValues& reader, const char* key) {
    char value[SettingsValues::kValueSize] = {};
    reader.ReadString(kSection, key, value, "");
    return value;
}

bool IsWholeNumber(const std::string& text) {
    // At most nine digits, so 999999999 is the largest value and std::stol cannot overflow even a
    // 32-bit long; signs and spaces fail too.
    return !text.empty() && text.size() <= 9 &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

ConnectionReuse ParseConnectionReuse(const std::string& keepAlive,
                                     const std::string& maxConnections,
                                     std::vector<std::string>& problems) {
    ConnectionReuse reuse;
    if (keepAlive == "1") {
        reuse.keepAlive = true;
    } else if (!keepAlive.empty() && keepAlive != "0") {
        problems.push_back("Transport keep_alive \"" + keepAlive +
                           "\" is neither 0 nor 1, 0 used: a new connection per exchange");
    }
    if (maxConnections.empty()) return reuse;
    // 0 lies below the accepted range, so "abc", "-5" and "0" all end in the same problem line and
    // keep the default of 8.
    const long value = IsWholeNumber(maxConnections) ? std::stol(maxConnections) : 0;
    if (value >= 1 && value <= ConnectionReuse::kMostMaxConnections) {
        reuse.maxConnections = value;
    } else {
        problems.push_back("Transport max_connections \"" + maxConnections +
                           "\" is not a whole number from 1 to " +
                           std::to_string(ConnectionReuse::kMostMaxConnections) + ", " +
                           std::to_string(ConnectionReuse::kDefaultMaxConnections) + " used");
    }
    return reuse;
}

void ReadConnectionReuse(CPaProtocol& protocol, const SettingsValues& reader) {
    try {
        std::vector<std::string> problems;
        const ConnectionReuse reuse = ParseConnectionReuse(
            ReadValue(reader, "keep_alive"), ReadValue(reader, "max_connections"), problems);
        for (const std::string& problem : problems) {
            protocol.Log(4, "RTU[%d] %s", protocol.RtuNumber(), problem.c_str());
        }
        SetConnectionReuse(reuse.keepAlive, reuse.maxConnections);
    } catch (...) {
        // A throw while reading, parsing or logging lands here, and even valid values then give
        // way to no reuse.
        SetConnectionReuse(false, ConnectionReuse::kDefaultMaxConnections);
    }
}
