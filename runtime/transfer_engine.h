#pragma once
// The module's transfer engine: one libcurl multi handle, driven by one thread, on which the
// exchanges of every protocol object run. A worker thread builds its transfer, hands it over
// and waits for the result; it never drives the multi handle itself, and never removes or
// cleans up a handle that it has handed over. So the module needs four descriptors in all
// (libcurl's wake-up socket pair, the engine's epoll set and its wake-up counter), whatever the
// number of exchanges under way, and one connection cache for kept connections. Where
// connections are bounded, transfers beyond the bound wait in the engine, a start-mic or
// stop-mic ahead of every poll.
//
// The engine thread is started through the host's thread facility when the first user comes
// and ends when the last one goes. Its state is allocated once and never destroyed, so a
// process that exits with the thread still running never pulls it away from under it.

#include <curl/curl.h>

#include <atomic>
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
};

// A use of the engine. While any use lives, the engine thread runs; the first use starts it
// (waiting for its start for at most 2 s) and the last one waits for its end for at most 2 s.
// Never throws.
class TransferEngineUse {
  public:
    TransferEngineUse();
    ~TransferEngineUse();
    TransferEngineUse(const TransferEngineUse&) = delete;
    TransferEngineUse& operator=(const TransferEngineUse&) = delete;
};

// Hands `transfer` (its connection built, its handle not on any multi handle) to the engine.
// Returns false when no engine thread serves; the transfer then stays the caller's. Call only
// while holding a use. Never throws.
bool SubmitTransfer(const std::shared_ptr<Transfer>& transfer);

// Asks the engine to end a submitted transfer that its worker no longer waits for. No effect
// on one that has finished. Never throws.
void DropTransfer(const std::shared_ptr<Transfer>& transfer);
