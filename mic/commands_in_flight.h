#pragma once
// The module's memory, by RTU number, of the microphone command that a command thread has
// taken from the host's queue and not yet removed. A command thread that stops in the middle
// of an exchange (a second Init, the destructor) makes no host call, so its command stays at
// the head of the host's queue; the next command thread for that RTU, of the same object or of
// a new one, finds it here and answers and removes it instead of sending it a second time: a
// stale start-mic could open a microphone long after the operator asked.
//
// Each record belongs to the command thread that took the command, or last took it over; only
// that thread's notes change it. Module-wide, allocated once and never freed, one record at
// most per RTU number in use. Thread-safe: one small lock, never held across a host call.

#include <cstdint>

#include "host/host_command.h"

// For the calling command thread: `command`, a start or a stop, is about to be carried out for
// `rtuNumber`. Replaces what was recorded for the RTU.
void NoteCommandTaken(int rtuNumber, const HostCommand& command);

// For the calling command thread, right before its request goes to the server: from here on
// the command counts as sent, whatever follows.
void NoteCommandSending(int rtuNumber);

// For the calling command thread, as soon as its exchange has returned and before any host
// call: the answer the host is to hear (1 only when the server said yes).
void NoteCommandAnswer(int rtuNumber, uint8_t answer);

// For the calling command thread, from inside the host call that answers the command: whether
// it may answer. False once another command thread has taken the command over; true when
// nothing is recorded for the RTU.
bool ClaimCommandAnswer(int rtuNumber);

// For the calling command thread, from inside the host call that removes the head command:
// whether it may remove it (false once another thread took the command over; true when
// nothing is recorded). Then EndCommandPop with whether the host's Pop returned.
bool BeginCommandPop(int rtuNumber);
void EndCommandPop(int rtuNumber, bool popped);

// What a command thread does with the head command it has just copied.
struct InFlightVerdict {
    enum Kind {
        kCarryOut,  // not a command already sent: handle it as always
        kTakenOver, // already sent: answer it (unless `answered`) with `answer`, and remove it
        kWait,      // another thread is removing it from the queue right now: look again later
    };
    Kind kind = kCarryOut;
    uint8_t answer = 0;     // the answer its exchange earned
    bool answered = false;  // the host has already been answered for it
};

// For the calling command thread, about to handle `head` for `rtuNumber`. When `head` is the
// command recorded for the RTU and its request went (or may have gone) to the server, the
// calling thread takes the record over. A record of a command that was never sent, or a head
// of other bytes (the recorded command has left the queue), is forgotten.
InFlightVerdict TakeOverCommandInFlight(int rtuNumber, const HostCommand& head);
