#pragma once
// The host's 528-byte command record. Its layout is the host's: fields are little-endian
// at fixed offsets, so they are read and written byte by byte rather than through a struct
// layout that a compiler could pad differently.

#include <cstddef>
#include <cstdint>

struct HostCommand {
    static constexpr std::size_t kSize = 528;
    unsigned char bytes[kSize] = {};
};
static_assert(sizeof(HostCommand) == HostCommand::kSize, "the host's record is 528 bytes");

namespace host_command {

// Offsets of the fields a PA command uses.
constexpr std::size_t kTypeOffset = 0;            // 16 bits: command type, 26 for PA
constexpr std::size_t kSubCommandOffset = 12;     // 8 bits: 1 start mic, 4 stop mic
constexpr std::size_t kStopFlagOffset = 13;       // 8 bits: stop carried out only when 1
constexpr std::size_t kZoneMaskOffset = 14;       // 16 bits: bit i selects zone id i + 1
constexpr std::size_t kSubsystemMaskOffset = 16;  // 32 bits: bit i selects subsystem position i
constexpr std::size_t kCallStationNoOffset = 24;  // 8 bits: 1-based call-station number

constexpr uint16_t kTypePa = 26;
constexpr uint8_t kSubStartMic = 1;
constexpr uint8_t kSubStopMic = 4;

inline uint32_t ReadLe(const HostCommand& c, std::size_t offset, std::size_t width) {
    uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value |= uint32_t{c.bytes[offset + i]} << (8 * i);
    return value;
}

inline void WriteLe(HostCommand& c, std::size_t offset, std::size_t width, uint32_t value) {
    for (std::size_t i = 0; i < width; ++i)
        c.bytes[offset + i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFFu);
}

// Records as the host fills them for a PA command; every byte not named stays zero.
inline HostCommand MakeStartMicCommand(uint8_t callStationNo, uint16_t zoneMask,
                                       uint32_t subsystemMask) {
    HostCommand command;
    WriteLe(command, kTypeOffset, 2, kTypePa);
    WriteLe(command, kSubCommandOffset, 1, kSubStartMic);
    WriteLe(command, kZoneMaskOffset, 2, zoneMask);
    WriteLe(command, kSubsystemMaskOffset, 4, subsystemMask);
    WriteLe(command, kCallStationNoOffset, 1, callStationNo);
    return command;
}

inline HostCommand MakeStopMicCommand(uint8_t callStationNo, uint8_t stopFlag) {
    HostCommand command;
    WriteLe(command, kTypeOffset, 2, kTypePa);
    WriteLe(command, kSubCommandOffset, 1, kSubStopMic);
    WriteLe(command, kStopFlagOffset, 1, stopFlag);
    WriteLe(command, kCallStationNoOffset, 1, callStationNo);
    return command;
}

// Any other command: its type and sub-command, with a payload of zeros.
inline HostCommand MakeRawCommand(uint16_t type, uint8_t subCommand) {
    HostCommand command;
    WriteLe(command, kTypeOffset, 2, type);
    WriteLe(command, kSubCommandOffset, 1, subCommand);
    return command;
}

}  // namespace host_command
