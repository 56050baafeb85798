#pragma once
// A microphone command carried out as the command loop does it, without the loop's thread,
// and the request body that the command must produce, worked out from the record's bytes
// alone.

#include <cstdint>
#include <string>

#include "host/host_command.h"
#include "mic/command_decoding.h"
#include "protocol/pa_protocol.h"

// Decodes the record, looks the call station and the subsystems up and runs StartMic or
// StopMic (`action` is not kNone). Returns the answer byte the host would get.
uint8_t CarryOutCommand(CPaProtocol& protocol, const HostCommand& command, MicAction action);

// The body the request of `command` must carry, given the index tables as they stand before
// the command is carried out (its lookups may add entries).
std::string ExpectedMicBody(const CPaProtocol& protocol, const HostCommand& command,
                            MicAction action);
