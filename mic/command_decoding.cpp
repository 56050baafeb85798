/*
 * Decodes a host command in two stages: ActionOf decides from type, sub-command and stop flag
 * whether there is anything to do, and the other functions extract the selected zones, subsystems
 * and call station. Both masks go through SetBits, which differs only in bit count and first
 * value.
 */
#include "mic/command_decoding.h"

#include <algorithm>

namespace {

// These widths cap the configured counts, so SetBits never shifts a 32-bit mask by 32 or more,
// which would be undefined.
constexpr int32_t kZoneMaskBits = 16;
constexpr int32_t kSubsystemMaskBits = 32;

// Positions of the set bits among the lowest `count` bits of `mask`, lowest first.
template <typename Position>
std::vector<Position> SetBits(uint32_t mask, int32_t count, Position first) {
    std::vector<Position> positions;
    // Mask 0b101 with count 3 gives 1 and 3 when `first` is 1, or 0 and 2 when it is 0; a zero or
    // negative count gives an empty list.
    for (int32_t bit = 0; bit < count; ++bit) {
        if ((mask >> bit) & 1u) positions.push_back(static_cast<Position>(first + bit));
    }
    return positions;
}

}  // namespace

MicAction ActionOf(const HostCommand& command) {
    using namespace host_command;
    if (ReadLe(command, kTypeOffset, 2) != kTypePa) return MicAction::kNone;
    const uint32_t subCommand = ReadLe(command, kSubCommandOffset, 1);
    if (subCommand == kSubStartMic) return MicAction::kStartMic;
    if (subCommand == kSubStopMic && ReadLe(command, kStopFlagOffset, 1) == 1) {
        return MicAction::kStopMic;
    }
    return MicAction::kNone;
}

std::vector<uint16_t> ZoneIdsOf(const HostCommand& command, int32_t zoneBitCount) {
    const uint32_t mask = host_command::ReadLe(command, host_command::kZoneMaskOffset, 2);
    return SetBits<uint16_t>(mask, std::min(zoneBitCount, kZoneMaskBits), 1);
}

std::vector<uint32_t> SubsystemPositionsOf(const HostCommand& command, int32_t subsystemBitCount) {
    const uint32_t mask = host_command::ReadLe(command, host_command::kSubsystemMaskOffset, 4);
    return SetBits<uint32_t>(mask, std::min(subsystemBitCount, kSubsystemMaskBits), 0);
}

uint8_t CallStationPositionOf(const HostCommand& command) {
    const uint32_t number = host_command::ReadLe(command, host_command::kCallStationNoOffset, 1);
    return static_cast<uint8_t>(number - 1);
}
