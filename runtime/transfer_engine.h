#pragma once
// The module's transfer engine: one thread that carries out every exchange of the module,
// whatever its server (docs/architecture.md holds the thread model: threads, locks, wake-ups,
// bounds). What a caller must know: a worker hands its built transfer to the engine and waits
// for the result; it never drives a multi handle, never starts the engine's thread, and never
// removes or cleans up a handle it has handed over. Uses are taken on the host's thread; the
// first use asks for the thread and never waits for it (transfers handed over before it runs
// wait in its queue).

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "http/http_connection.h"
#include "runtime/wake_word.h"

// One transfer, shared by the worker that waits for it and the engine thread.
struct Transfer {
    // Built by the worker before SubmitTransfer; the engine's from then on. The engine removes
    // and cleans up the easy handle when the transfer finishes or is dropped, and clears
    // `connection.easy`; the rest goes when the last owner lets go.
    HttpConnection connection;

    WakeWord changed;               // rung when `done` is set (and by an ExchangeWaker)
    std::atomic<bool> done{false};  // set last: once it reads true, the fields below and the
                                    // body are final, and the engine touches none of them
    CURLcode result = CURLE_OK;
    long osErrno = 0;
    // When the transfer got a kept connection's slot after waiting for one, on the steady
    // clock (nanoseconds since its epoch) and the calendar (seconds), the calendar written
    // last; 0 while it has not waited or still waits. Its worker counts the exchange's bound
    // from then on, and reads them at its next look: not rung, so that a poll that waited in
    // line wakes its worker once, for its end, not twice.
    std::atomic<int64_t> startedLateSteady{0};
    std::atomic<uint32_t> startedLateAt{0};

    bool heldForSlot = false;  // the engine thread's: it waited in line for a slot
    std::chrono::steady_clock::time_point queuedAt;  // the engine thread's: when it did
};

// A use of the engine, taken on the host's thread (the object's first Init). While any use
// lives, the engine's thread runs; the first use asks for the thread and does not wait for
// it, the last one waits for its end with the bounds of docs/architecture.md. Never throws.
class TransferEngineUse {
  public:
    TransferEngineUse();
    ~TransferEngineUse();
    TransferEngineUse(const TransferEngineUse&) = delete;
    TransferEngineUse& operator=(const TransferEngineUse&) = delete;

  private:
    bool held_ = false;  // a use is held (false only when memory ran out)
};

// Hands `transfer` (its connection built, its handle not on any multi handle) to the engine.
// Returns false when no use lives; the transfer then stays the caller's. Never starts a
// thread. Never throws.
bool SubmitTransfer(const std::shared_ptr<Transfer>& transfer);

// Asks the engine to end a submitted transfer that its worker no longer waits for. No effect
// on one that has finished. Never throws.
void DropTransfer(const std::shared_ptr<Transfer>& transfer);

// True once in the life of the module, for the first caller after a transfer waited some
// seconds for one of the kept connections (a poll burst that the connections cannot carry):
// `limit` is the bound on kept connections it waited under, `waitedSeconds` how long. The
// engine thread makes no host calls, so a worker asks after its exchange and logs it.
// Never throws.
bool TakeConnectionShortage(long& limit, long& waitedSeconds);
