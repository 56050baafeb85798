#pragma once
// A word that one thread sleeps on until another rings it: a futex. A ring costs one system
// call, and the sleeper takes no lock when it returns. With a condition variable the sleeper
// re-takes its mutex marked as contended, so its unlock after every wait is one more system
// call, and the notifying thread pays for the mutex and the variable's own lock besides; at a
// thousand exchanges a second those calls were a tenth of the module's time.

#include <atomic>
#include <chrono>
#include <cstdint>

class WakeWord {
  public:
    // What to sleep against: take it, look at what you wait for, then sleep on it; a ring in
    // between ends the sleep at once.
    uint32_t Seen() const { return word_.load(std::memory_order_acquire); }
    // Sleeps while the word is still `seen`, at most `limit` (and may return early). Never
    // throws.
    void SleepWhile(uint32_t seen, std::chrono::milliseconds limit);
    // Changes the word and wakes every sleeper. Never throws.
    void Ring();

  private:
    std::atomic<uint32_t> word_{0};
};
