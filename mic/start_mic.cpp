// The start-mic request: opens a call station's microphone on the selected subsystems and
// zones.

#include <json/json.h>

#include "mic/mic_exchange.h"
#include "protocol/exchange_outcome.h"
#include "protocol/pa_protocol.h"

namespace {

const MicRequest kStartMicRequest = {
    {kStartMicEndpoint, "startmic_callback is NULL!", &MarkServerReached, false},
    "RTU[%d] Rx startmic Answer success!",
    "RTU[%d] Rx startmic Answer failure!",
    "RTU[%d] startmic refused by the PA server: code %d, message \"%s\"",
    "Num of startmic_callback_information is %d",
    true,
};

}  // namespace

void CPaProtocol::StartMic(int32_t callStationId, std::vector<int32_t> subsystemIds,
                           std::vector<uint16_t> zoneIds) {
    startResult = 0;

    // Members without a value are left out and the request goes all the same: the server
    // decides. With none at all the body is the JSON null.
    Json::Value body;
    if (callStationId > 0) {
        body["call_station_id"] = callStationId;
    } else {
        Log(3, "call_station_id <= 0");
    }
    if (!subsystemIds.empty()) {
        Json::Value& list = body["subsystem_ids"];
        // The server takes subsystem ids as unsigned numbers.
        for (const int32_t id : subsystemIds) {
            list.append(Json::Value(static_cast<Json::UInt>(static_cast<uint32_t>(id))));
        }
    } else {
        Log(4, "subsystems_ids is NULL!");
    }
    if (!zoneIds.empty()) {
        Json::Value& list = body["zone_ids"];
        for (const uint16_t id : zoneIds) list.append(Json::Value(static_cast<Json::Int>(id)));
    } else {
        Log(4, "zone_ids is NULL!");
    }

    RunMicRequest(*this, kStartMicRequest, Json::FastWriter().write(body), startResult);
}
