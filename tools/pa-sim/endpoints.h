#pragma once
// The seven paths of the PA server's interface, as the simulator serves them.

#include <array>
#include <optional>
#include <string>

enum class Endpoint { RegAppId, GetToken, CallStations, Subsystems, Zones, StartMic, StopMic };

constexpr std::size_t kEndpointCount = 7;

struct EndpointInfo {
    Endpoint endpoint;
    const char* path;    // e.g. "/auth/regappid"
    const char* method;  // the only method the path answers
    const char* name;    // short name for faults and logs, e.g. "regappid"
    bool needsToken;     // checks the "AccessTokenThird" header line
};

// Every endpoint, in the order of the interface table.
const std::array<EndpointInfo, kEndpointCount>& AllEndpoints();

const EndpointInfo& InfoOf(Endpoint endpoint);

// Accepts the short name ("zones") or the whole path ("/manual/api/pa/zones").
std::optional<Endpoint> EndpointByName(const std::string& name);
