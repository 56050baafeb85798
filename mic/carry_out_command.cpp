/*
 * Turns a decoded microphone command into a StartMic or StopMic call, resolving the command's
 * station and subsystem positions to ids through the protocol object, then returns the result
 * field belonging to that call.
 */
#include "mic/carry_out_command.h"

#include <utility>
#include <vector>

#include "protocol/pa_protocol.h"

uint8_t CarryOutMicCommand(CPaProtocol& protocol, const HostCommand& command, MicAction action) {
    // Holds the service loop back until the exchange has returned.
    protocol.idle = 0;
    const uint8_t position = CallStationPositionOf(command);
    if (action == MicAction::kStartMic) {
        std::vector<uint16_t> zoneIds = ZoneIdsOf(command, protocol.zoneBitCount);
        // Zone bits yield ids directly, while subsystem bits yield only positions, which need this
        // mapping.
        std::vector<int32_t> subsystemIds =
            protocol.MapSubsystemIds(SubsystemPositionsOf(command, protocol.subsystemBitCount));
        const int32_t callStationId = protocol.CallStationIdAt(position);
        protocol.StartMic(callStationId, std::move(subsystemIds), std::move(zoneIds));
        return protocol.startResult;
    }
    protocol.StopMic(protocol.CallStationIdAt(position));
    return protocol.stopResult;
}
