#pragma once
// The cheapest sound way for one thread to sleep until another says so: a 32-bit atomic word
// and the kernel's futex on it, without the mutex a condition variable would add.

#include <atomic>
#include <chrono>
#include <cstdint>

using FutexWord = std::atomic<uint32_t>;

// Sleeps while `word` holds `expected`: returns when woken, at once if it holds another value,
// and now and then without cause; the caller checks the word again.
void FutexWait(FutexWord& word, uint32_t expected);

// The same, but never sleeping past `deadline`.
void FutexWaitUntil(FutexWord& word, uint32_t expected,
                    std::chrono::steady_clock::time_point deadline);

// Wakes up to `sleepers` threads waiting on `word`.
void FutexWake(FutexWord& word, int sleepers);

// One thread waits for another's "done", once per arming. The waker makes the system call
// only when the waiter is asleep already.
class DoneSignal {
  public:
    // By the waiter, before it hands its work over.
    void Arm() { state_.store(kArmed, std::memory_order_relaxed); }

    // By the waker; everything written before it is seen by the waiter after Wait.
    void Signal() {
        if (state_.exchange(kDone, std::memory_order_release) == kAsleep) FutexWake(state_, 1);
    }

    void Wait() {
        uint32_t seen = kArmed;
        if (!state_.compare_exchange_strong(seen, kAsleep, std::memory_order_acquire)) return;
        while (state_.load(std::memory_order_acquire) == kAsleep) FutexWait(state_, kAsleep);
    }

  private:
    static constexpr uint32_t kArmed = 0;
    static constexpr uint32_t kAsleep = 1;
    static constexpr uint32_t kDone = 2;
    FutexWord state_{kDone};
};
