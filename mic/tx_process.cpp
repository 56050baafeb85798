// The `txprocess` thread: drains the host's command queue for this RTU and carries out the
// start-mic and stop-mic commands, answering each through the sink.

#include "mic/carry_out_command.h"
#include "mic/command_decoding.h"
#include "protocol/pa_protocol.h"

namespace {


bool Stopping(const CPaProtocol& protocol) {
    return protocol.txflag != 0;
}

void LogInternalError(CPaProtocol& protocol, int rtuNumber, const char* what) {
    try {
        protocol.Log(4, "RTU[%d] txprocess: %s ended early on an internal error", rtuNumber, what);
    } catch (...) {
    }
}

// Every start, and every stop that the host confirmed, is answered: with 0 when its handling
// failed, so that the host never waits for an answer that cannot come.
void HandleCommand(CPaProtocol& protocol, const HostCommand& command, int rtuNumber) {
    const MicAction action = ActionOf(command);
    if (action == MicAction::kNone) return;

    uint8_t answer = 0;
    try {
        answer = CarryOutMicCommand(protocol, command, action);
    } catch (...) {
        // Nothing else would set it back, and the service loop would stay stopped for good.
        protocol.idle = 1;
        answer = 0;
        LogInternalError(protocol, rtuNumber, "a command");
    }
    try {
        protocol.ReportState(static_cast<uint16_t>(rtuNumber), kReportCommandAnswer, answer);
    } catch (...) {
        LogInternalError(protocol, rtuNumber, "a command answer");
    }
}

// Handles the queued commands one after another without a pause. Each copied command is
// removed once handled, whatever it was and however its exchange went; one whose copy
// failed stays at the head for the next turn. Commands not yet taken when the object is
// being destroyed stay in the host's queue.
void DrainQueue(CPaProtocol& protocol, CCommandQueue& queue, int rtuNumber) {
    while (!Stopping(protocol) && queue.Count(rtuNumber) > 0) {
        HostCommand command;
        if (queue.Get(rtuNumber, &command) == 0) return;
        HandleCommand(protocol, command, rtuNumber);
        queue.Pop(rtuNumber);
    }
}

}  // namespace

void* CPaProtocol::TxProcess(void* self) {
    auto* protocol = static_cast<CPaProtocol*>(self);
    int rtuNumber = 0;
    bool rtuNumberKnown = false;
    while (!Stopping(*protocol)) {
        // A host object that throws costs this turn only; the next one tries again.
        try {
            if (!rtuNumberKnown) {
                rtuNumber = protocol->RtuNumber();  // serves for the life of the thread
                rtuNumberKnown = true;
            }
            if (protocol->cmdQueue != nullptr)
                DrainQueue(*protocol, *protocol->cmdQueue, rtuNumber);
        } catch (...) {
            LogInternalError(*protocol, rtuNumber, "a queue turn");
        }
        protocol->SleepTurn(protocol->txflag);
    }
    protocol->LoopEnded();  // the last touch: the object may be destroyed from here on
    return nullptr;
}
