#pragma once
// An object's record of the microphone command that its `txprocess` has taken from the host's
// queue and not yet removed. A command thread stopped in the middle of an exchange by a second
// Init makes no host call, so its command stays at the head of the host's queue; the object's
// next command thread finds it here and answers and removes it instead of sending it again. A
// destroyed object's record goes with it: the command it cut short stays at the head of the
// queue for whoever serves that queue next (docs/architecture.md, the end of an object's life).
//
// The entry belongs to the command thread that took the command, or last took it over; only
// that thread's notes change it. Shared by the object and its command threads, so that a thread
// abandoned inside a host call may still note what it did after the object is gone.
// Thread-safe: one small lock, never held across a host call.

#include <cstdint>
#include <mutex>
#include <thread>

#include "host/host_command.h"
#include "host/host_objects.h"

// What a command thread does with the head command it has just copied.
struct InFlightVerdict {
    enum Kind {
        kCarryOut,   // not a command already sent: handle it as always
        kTakenOver,  // already sent: answer it (unless `answered`) with `answer`, and remove it
        kWait,       // another thread is removing it from the queue right now: look again later
    };
    Kind kind = kCarryOut;
    uint8_t answer = 0;     // the answer its exchange earned
    bool answered = false;  // the host has already been answered for it
};

class CommandsInFlight {
  public:
    // For the calling command thread: `command`, a start or a stop, copied from `queue` for
    // `rtuNumber`, is about to be carried out. Replaces what was recorded.
    void NoteTaken(CCommandQueue* queue, int rtuNumber, const HostCommand& command);

    // For the calling command thread, right before its request goes to the server: from here on
    // the command counts as sent, whatever follows.
    void NoteSending();

    // For the calling command thread, as soon as its exchange has returned and before any host
    // call: the answer the host is to hear (1 only when the server said yes).
    void NoteAnswer(uint8_t answer);

    // For the calling command thread, from inside the host call that answers the command:
    // whether it may answer. False once another command thread has taken the command over; true
    // when nothing is recorded.
    bool ClaimAnswer();

    // For the calling command thread, from inside the host call that removes the head command:
    // whether it may remove it (false once another thread took the command over; true when
    // nothing is recorded). Then EndPop with whether the host's Pop returned.
    bool BeginPop();
    void EndPop(bool popped);

    // For the calling command thread, about to handle `head`, copied from `queue` for
    // `rtuNumber`. When `head` is the recorded command of that queue and its request went (or
    // may have gone) to the server, the calling thread takes the entry over. An entry of a
    // command that was never sent, or of another queue, or a head of other bytes (the recorded
    // command has left the queue), is forgotten.
    InFlightVerdict TakeOver(CCommandQueue* queue, int rtuNumber, const HostCommand& head);

    // For the calling command thread, whose queue was found empty: the recorded command has
    // left it, and a command of the same bytes queued later is a new one.
    void Forget();

  private:
    struct Entry {
        HostCommand command;             // the bytes as the host's queue gave them
        CCommandQueue* queue = nullptr;  // taken from this queue
        int rtuNumber = 0;               // with this RTU number
        std::thread::id owner;           // the command thread that carries it out or took it over
        bool sent = false;               // its request went, or may have gone, to the server
        uint8_t answer = 0;              // what its exchange earned
        bool answered = false;           // the host's answer call was made
        bool popping = false;            // the owner is inside the host's Pop for it
    };

    // The calling thread's entry, or null. Under `mutex_`.
    Entry* Own();
    // Whether the calling thread may make the host call on the head command; on its own entry,
    // it marks the call (`mark`) as made.
    bool ClaimHostCall(bool Entry::*mark);

    std::mutex mutex_;
    bool held_ = false;  // `entry_` records a command
    Entry entry_;
};
