#pragma once
// Host command records as the host fills them, for the microphone tests.

#include <cstdint>
#include <cstring>

#include "host/host_command.h"

struct CommandFields {
    uint16_t type = host_command::kTypePa;
    uint8_t subCommand = host_command::kSubStartMic;
    uint8_t stopFlag = 0;
    uint16_t zoneMask = 0;
    uint32_t subsystemMask = 0;
    uint8_t callStationNo = 1;
};

// The bytes the plug-in must not read hold noise, so that a field read at a wrong offset or
// width shows.
inline HostCommand MakeCommand(const CommandFields& fields) {
    using namespace host_command;
    HostCommand command;
    std::memset(command.bytes, 0xA5, sizeof command.bytes);
    WriteLe(command, kTypeOffset, 2, fields.type);
    WriteLe(command, kSubCommandOffset, 1, fields.subCommand);
    WriteLe(command, kStopFlagOffset, 1, fields.stopFlag);
    WriteLe(command, kZoneMaskOffset, 2, fields.zoneMask);
    WriteLe(command, kSubsystemMaskOffset, 4, fields.subsystemMask);
    WriteLe(command, kCallStationNoOffset, 1, fields.callStationNo);
    return command;
}

inline HostCommand StartCommand(uint8_t callStationNo, uint16_t zoneMask, uint32_t subsystemMask) {
    CommandFields fields;
    fields.callStationNo = callStationNo;
    fields.zoneMask = zoneMask;
    fields.subsystemMask = subsystemMask;
    return MakeCommand(fields);
}

inline HostCommand StopCommand(uint8_t callStationNo, uint8_t stopFlag = 1) {
    CommandFields fields;
    fields.subCommand = host_command::kSubStopMic;
    fields.stopFlag = stopFlag;
    fields.callStationNo = callStationNo;
    return MakeCommand(fields);
}
