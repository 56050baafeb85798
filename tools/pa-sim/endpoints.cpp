/*
 * Keeps the one table that ties each path to its method, short name and token rule. InfoOf finds a
 * row by enum value, EndpointByName by comparing text.
 */
#include "tools/pa-sim/endpoints.h"

const std::array<EndpointInfo, kEndpointCount>& AllEndpoints() {
    static const std::array<EndpointInfo, kEndpointCount> endpoints{{
        {Endpoint::RegAppId, "/auth/regappid", "POST", "regappid", false},
        {Endpoint::GetToken, "/auth/gettoken", "POST", "gettoken", false},
        {Endpoint::CallStations, "/manual/api/pa/call_stations", "GET", "call_stations", true},
        {Endpoint::Subsystems, "/manual/api/pa/subsystems", "GET", "subsystems", true},
        {Endpoint::Zones, "/manual/api/pa/zones", "GET", "zones", true},
        {Endpoint::StartMic, "/manual/api/pa/start_mic", "POST", "start_mic", true},
        {Endpoint::StopMic, "/manual/api/pa/stop_mic", "DELETE", "stop_mic", true},
    }};
    return endpoints;
}

const EndpointInfo& InfoOf(Endpoint endpoint) {
    // The enum value is the row index, so the table must keep the order of the enumerators: Zones
    // is 4 and finds the fifth row.
    return AllEndpoints()[static_cast<std::size_t>(endpoint)];
}

std::optional<Endpoint> EndpointByName(const std::string& name) {
    for (const EndpointInfo& info : AllEndpoints()) {
        if (name == info.name || name == info.path) return info.endpoint;
    }
    return std::nullopt;
}
