// The stop-mic request: closes a call station's microphone. It goes out as DELETE, with its
// body.

#include <json/json.h>

#include "mic/mic_exchange.h"
#include "protocol/exchange_outcome.h"
#include "protocol/pa_protocol.h"

namespace {

// The answer lines have two blanks after "stopmic"; log readers match them as they stand.
const MicRequest kStopMicRequest = {
    {kStopMicEndpoint, "stopmic_callback is NULL!", &MarkServerReached, false},
    "RTU[%d] Rx stopmic  Answer success!",
    "RTU[%d] Rx stopmic  Answer failure!",
    "RTU[%d] stopmic refused by the PA server: code %d, message \"%s\"",
    "stop_mic",
    false,
};

}  // namespace

void CPaProtocol::StopMic(int32_t callStationId) {
    stopResult = 0;

    Json::Value body;  // stays null when the call station is unknown; the request still goes
    if (callStationId > 0) {
        body["call_station_id"] = callStationId;
    } else {
        Log(3, "call_station_id <= 0");
    }

    RunMicRequest(*this, kStopMicRequest, Json::FastWriter().write(body), stopResult);
}
