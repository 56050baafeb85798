#pragma once
// Reading the host's PA command: what it asks for and what it selects. Pure functions of the
// record's bytes; the record is read field by field at the host's offsets.

#include <cstdint>
#include <vector>

#include "host/host_command.h"

enum class MicAction {
    kNone,      // not a command of this plug-in, or a stop the host did not confirm
    kStartMic,  // type 26, sub-command 1
    kStopMic,   // type 26, sub-command 4 with stop flag 1
};

// What the command asks for. A stop whose stop flag is not 1 is no command at all.
MicAction ActionOf(const HostCommand& command);

// Zone ids 1 to `zoneBitCount` for the set bits of the zone mask, lowest bit first.
std::vector<uint16_t> ZoneIdsOf(const HostCommand& command, int32_t zoneBitCount);

// Positions 0 to `subsystemBitCount` - 1 for the set bits of the subsystem mask, lowest first.
std::vector<uint32_t> SubsystemPositionsOf(const HostCommand& command, int32_t subsystemBitCount);

// The host numbers call stations from 1; the index is keyed by 8-bit positions from 0, so
// number 0 wraps round to position 255.
uint8_t CallStationPositionOf(const HostCommand& command);
