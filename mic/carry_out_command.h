#pragma once
// One decoded microphone command carried out: the lookups and the request it asks for.

#include <cstdint>

#include "host/host_command.h"
#include "mic/command_decoding.h"

class CPaProtocol;

// Clears `idle`, looks the call station and the subsystems up and runs StartMic or StopMic
// (`action` is not kNone). Returns the byte the host is answered with. Whatever it throws
// is the caller's to catch, and `idle` is then still 0.
uint8_t CarryOutMicCommand(CPaProtocol& protocol, const HostCommand& command, MicAction action);
