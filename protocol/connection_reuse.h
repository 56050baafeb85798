#pragma once
// Whether the module's exchanges keep their connections to the PA server: the "Transport"
// keys "keep_alive" and "max_connections" of the ini file. Off by default: one new connection
// per exchange, as always.

#include <string>
#include <vector>

struct ConnectionReuse {
    static constexpr long kDefaultMaxConnections = 8;
    static constexpr long kMostMaxConnections = 1000;

    bool keepAlive = false;                        // "keep_alive" = "1"
    long maxConnections = kDefaultMaxConnections;  // bound on the connections to the server
};

class CPaProtocol;
class SettingsValues;

// Reads the two values as the ini file gives them (empty: not given). A value that is not
// valid gives the default, and `problems` gets one line for it, without the "RTU[n] " that
// the log line begins with. Never throws but for an allocation.
ConnectionReuse ParseConnectionReuse(const std::string& keepAlive,
                                     const std::string& maxConnections,
                                     std::vector<std::string>& problems);

// Takes the two keys of section "Transport" from the ini file's values as ReadIni read them, logs a
// line at level 4 for each value that is not valid, and sets the module's choice
// (http/connection_reuse_setting.h). For ReadIni. Never throws.
void ReadConnectionReuse(CPaProtocol& protocol, const SettingsValues& reader);
