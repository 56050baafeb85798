// The `txprocess` thread: drains the host's command queue for this RTU and carries out the
// start-mic and stop-mic commands, answering each through the sink.

#include <memory>

#include "mic/carry_out_command.h"
#include "mic/command_decoding.h"
#include "mic/commands_in_flight.h"
#include "protocol/pa_protocol.h"
#include "runtime/command_watcher.h"
#include "runtime/worker_threads.h"

// The steps of the thread, friends of the object they work on.
struct TxProcessSteps {
    // While the module's command watcher serves the queue, the loop waits for its ring; this much
    // only in case a ring were ever lost.
    static constexpr auto kLongestCommandWait = std::chrono::seconds(60);

    // How a drain of the queue ended.
    enum class Drained {
        kEmpty,   // the count was 0: the next command may be waited for
        kNotAll,  // a copy failed, the object is being stopped, or a host object threw
    };

    static bool Stopping(const CPaProtocol& protocol) { return protocol.txflag != 0; }

    static void LogInternalError(CPaProtocol& protocol, int rtuNumber, const char* what) {
        try {
            protocol.Log(4, "RTU[%d] txprocess: %s ended early on an internal error", rtuNumber,
                         what);
        } catch (const ThreadAbandoned&) {
            throw;  // the object may be gone: not a touch more
        } catch (...) {
        }
    }

    // Answers the command at the head of the queue, unless another command thread took it over
    // meanwhile (it answers instead). The claim is made inside the host call, so that a thread
    // stopped before it could make the call leaves the answer to the next.
    static void AnswerCommand(CPaProtocol& protocol, CommandsInFlight& inFlight, int rtuNumber,
                              uint8_t answer) {
        CHostSink* const sink = protocol.sink;
        try {
            HostCall([&] {
                if (!inFlight.ClaimAnswer() || sink == nullptr) return;
                sink->Report(static_cast<uint16_t>(rtuNumber), kReportCommandAnswer, answer);
            });
        } catch (const ThreadAbandoned&) {
            throw;
        } catch (...) {
            LogInternalError(protocol, rtuNumber, "a command answer");
        }
    }

    // Removes the head command, unless another command thread took it over (it removes it).
    static void PopHead(CCommandQueue& queue, CommandsInFlight& inFlight, int rtuNumber) {
        HostCall([&] {
            if (!inFlight.BeginPop()) return;
            try {
                queue.Pop(rtuNumber);
            } catch (...) {
                inFlight.EndPop(false);
                throw;
            }
            inFlight.EndPop(true);
        });
    }

    // Every start, and every stop that the host confirmed, is answered: with 0 when its handling
    // failed, so that the host never waits for an answer that cannot come. A command cut short
    // because the object is being stopped is not answered: returns false, and the command stays
    // in the host's queue, remembered as sent by the object (see mic/commands_in_flight.h).
    static bool HandleCommand(CPaProtocol& protocol, CCommandQueue& queue,
                              CommandsInFlight& inFlight, const HostCommand& command,
                              int rtuNumber) {
        const MicAction action = ActionOf(command);
        if (action == MicAction::kNone) return true;

        inFlight.NoteTaken(&queue, rtuNumber, command);
        uint8_t answer = 0;
        try {
            answer = CarryOutMicCommand(protocol, command, action);
        } catch (const ThreadAbandoned&) {
            throw;
        } catch (...) {
            // Nothing else would set it back, and the service loop would stay stopped for good.
            protocol.idle = 1;
            WakeServiceLoop();
            answer = 0;
            LogInternalError(protocol, rtuNumber, "a command");
        }
        if (Stopping(protocol)) return false;
        AnswerCommand(protocol, inFlight, rtuNumber, answer);
        return true;
    }

    // A command that an earlier command thread of this object sent and could not finish, because
    // a second Init stopped it: it is answered, if it was not yet, with what its exchange earned,
    // and not sent again. Returns false when this thread is being stopped too (no host call then).
    static bool SettleCommandAlreadySent(CPaProtocol& protocol, CommandsInFlight& inFlight,
                                         const InFlightVerdict& verdict, int rtuNumber) {
        if (Stopping(protocol)) return false;
        protocol.Log(4, "RTU[%d] txprocess: a microphone command already sent is not sent again",
                     rtuNumber);
        if (!verdict.answered) AnswerCommand(protocol, inFlight, rtuNumber, verdict.answer);
        return true;
    }

    // Handles the queued commands one after another without a pause. Each copied command is
    // removed once handled, whatever it was and however its exchange went; one whose copy
    // failed stays at the head for the next turn. Commands not yet taken when the object is
    // being stopped stay in the host's queue, and so does the one cut short.
    static Drained DrainQueue(CPaProtocol& protocol, CCommandQueue& queue,
                              CommandsInFlight& inFlight, int rtuNumber) {
        while (!Stopping(protocol)) {
            if (HostCall([&] { return queue.Count(rtuNumber); }) <= 0) {
                // Whatever was cut short has left the queue: the same bytes queued later are new.
                inFlight.Forget();
                return Drained::kEmpty;
            }
            HostCommand command;
            if (HostCall([&] { return queue.Get(rtuNumber, &command); }) == 0)
                return Drained::kNotAll;
            const InFlightVerdict verdict = inFlight.TakeOver(&queue, rtuNumber, command);
            if (verdict.kind == InFlightVerdict::kWait) return Drained::kNotAll;
            if (verdict.kind == InFlightVerdict::kTakenOver) {
                if (!SettleCommandAlreadySent(protocol, inFlight, verdict, rtuNumber)) {
                    return Drained::kNotAll;
                }
            } else if (!HandleCommand(protocol, queue, inFlight, command, rtuNumber)) {
                return Drained::kNotAll;
            }
            PopHead(queue, inFlight, rtuNumber);
        }
        return Drained::kNotAll;
    }
};

// The loop waits for the command watcher's ring when the queue was found empty and the watcher
// serves it, and otherwise (a copy that failed, a host object that threw, no watcher thread,
// a watcher held in a slow count, a queue moved to its own turns) sleeps one turn, as it
// always did.
void* CPaProtocol::TxProcess(void* self) {
    auto* protocol = static_cast<CPaProtocol*>(self);
    // Held for the life of the thread: one abandoned inside a host call still notes what it
    // did when the call returns, and the object may be gone by then.
    const std::shared_ptr<CommandsInFlight> inFlight = protocol->commandsInFlight;
    if (!inFlight) return nullptr;  // not set up by Init
    int rtuNumber = 0;
    bool rtuNumberKnown = false;
    std::shared_ptr<CommandWatch> watch;
    while (!TxProcessSteps::Stopping(*protocol)) {
        TxProcessSteps::Drained drained = TxProcessSteps::Drained::kNotAll;
        // A host object that throws costs this turn only; the next one tries again.
        try {
            if (!rtuNumberKnown) {
                rtuNumber = protocol->RtuNumber();  // serves for the life of the thread
                rtuNumberKnown = true;
                watch = WatchThisObjectsQueue(protocol->cmdQueue, rtuNumber);
            }
            if (protocol->cmdQueue != nullptr)
                drained = TxProcessSteps::DrainQueue(*protocol, *protocol->cmdQueue, *inFlight,
                                                     rtuNumber);
        } catch (const ThreadAbandoned&) {
            throw;
        } catch (...) {
            TxProcessSteps::LogInternalError(*protocol, rtuNumber, "a queue turn");
        }
        if (!watch || drained != TxProcessSteps::Drained::kEmpty ||
            !WaitForCommand(protocol->txflag, *watch, TxProcessSteps::kLongestCommandWait)) {
            protocol->SleepTurn(protocol->txflag);
        }
    }
    return nullptr;
}
