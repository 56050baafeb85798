/*
 * Builds command records field by field with WriteLe, at offsets and with codes taken from
 * host_command. The number after each offset matches the value's type: 2 for uint16_t, 1 for
 * uint8_t, 4 for uint32_t. Bytes that no call writes keep what HostCommand starts with.
 */
#pragma once
// The host's command records that fephost can queue.

#include <cstdint>

#include "host/host_command.h"

inline HostCommand MakeStartMicCommand(uint8_t callStationNo, uint16_t zoneMask,
                                       uint32_t subsystemMask) {
    using namespace host_command;
    HostCommand command;
    WriteLe(command, kTypeOffset, 2, kTypePa);
    WriteLe(command, kSubCommandOffset, 1, kSubStartMic);
    WriteLe(command, kZoneMaskOffset, 2, zoneMask);
    WriteLe(command, kSubsystemMaskOffset, 4, subsystemMask);
    WriteLe(command, kCallStationNoOffset, 1, callStationNo);
    return command;
}

// Unlike the start record, this one sets no zone or subsystem mask, only the stop flag and the
// call station.
inline HostCommand MakeStopMicCommand(uint8_t callStationNo, uint8_t stopFlag) {
    using namespace host_command;
    HostCommand command;
    WriteLe(command, kTypeOffset, 2, kTypePa);
    WriteLe(command, kSubCommandOffset, 1, kSubStopMic);
    WriteLe(command, kStopFlagOffset, 1, stopFlag);
    WriteLe(command, kCallStationNoOffset, 1, callStationNo);
    return command;
}

// Any other command: its type and sub-command, with a payload of zeros.
inline HostCommand MakeRawCommand(uint16_t type, uint8_t subCommand) {
    using namespace host_command;
    HostCommand command;
    WriteLe(command, kTypeOffset, 2, type);
    WriteLe(command, kSubCommandOffset, 1, subCommand);
    return command;
}
