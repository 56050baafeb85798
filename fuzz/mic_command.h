#pragma once
// The request body that a microphone command must produce, worked out from the record's
// bytes alone.

#include <cstdint>
#include <string>

#include "host/host_command.h"
#include "mic/command_decoding.h"
#include "protocol/pa_protocol.h"

// The body the request of `command` must carry, given the index tables as they stand before
// the command is carried out (its lookups may add entries).
std::string ExpectedMicBody(const CPaProtocol& protocol, const HostCommand& command,
                            MicAction action);
