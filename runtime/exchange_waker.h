#pragma once
// Where another thread can end the wait of the exchange that one thread is running. The thread
// that runs exchanges installs its waker for its lifetime; whoever sets that thread's stop flag
// then calls Wake, and the exchange sees its flag at once instead of after its 1000 ms step.

#include <mutex>

#include "runtime/wake_word.h"

class ExchangeWaker {
  public:
    // Ends the current wait of the exchange under way on the waker's thread, if any. Call after
    // setting the stop flag that the exchange watches. Thread-safe; never throws.
    void Wake();

    // For RunHttpExchange: the exchange on this thread now sleeps on `changed` (which outlives the
    // registration), or on nothing (null).
    void Watch(WakeWord* changed);

  private:
    std::mutex mutex_;
    WakeWord* exchangeChanged_ = nullptr;
};

// The waker of the calling thread's exchanges; null on a thread that installed none.
ExchangeWaker* ThreadExchangeWaker();
// Installs `waker` (or null) for the calling thread. It must outlive its installation.
void InstallThreadExchangeWaker(ExchangeWaker* waker);
