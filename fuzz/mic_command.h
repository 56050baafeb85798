#pragma once
// What a microphone command must produce, worked out from the record's bytes alone. These
// read the record at its offsets with a reader of their own, apart from the plug-in's
// decoding on purpose, so that a fault there shows as a difference.

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/host_command.h"
#include "mic/command_decoding.h"
#include "protocol/pa_protocol.h"

constexpr int kZoneMaskBits = 16;
constexpr int kSubsystemMaskBits = 32;

// The little-endian field of `width` bytes at `offset`.
uint32_t RecordField(const HostCommand& command, size_t offset, size_t width);

// The body the request of `command` must carry, given the index tables as they stand before
// the command is carried out (its lookups may add entries).
std::string ExpectedMicBody(const CPaProtocol& protocol, const HostCommand& command,
                            MicAction action);
