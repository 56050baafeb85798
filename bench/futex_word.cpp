/*
 * Makes the futex system calls for a 32-bit atomic word, in their private form, which works
 * between threads of one process. The results are dropped, so a wake-up, a changed word, a signal
 * and a timeout look alike to the caller, who has to read the word again.
 */
#include "bench/futex_word.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

static_assert(sizeof(FutexWord) == sizeof(uint32_t) && FutexWord::is_always_lock_free,
              "the kernel waits on the atomic's own 32 bits");

namespace {

uint32_t* Address(FutexWord& word) {
    return reinterpret_cast<uint32_t*>(&word);
}

}  // namespace

void FutexWait(FutexWord& word, uint32_t expected) {
    syscall(SYS_futex, Address(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void FutexWaitUntil(FutexWord& word, uint32_t expected,
                    std::chrono::steady_clock::time_point deadline) {
    // The steady clock is CLOCK_MONOTONIC, the clock of an absolute FUTEX_WAIT_BITSET.
    const auto since = deadline.time_since_epoch();
    // Such a deadline has passed already, and the kernel would refuse a negative time instead of
    // treating it as past.
    if (since.count() <= 0) return;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    timespec until{};
    until.tv_sec = static_cast<time_t>(seconds.count());
    until.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
    syscall(SYS_futex, Address(word), FUTEX_WAIT_BITSET_PRIVATE, expected, &until, nullptr,
            FUTEX_BITSET_MATCH_ANY);
}

void FutexWake(FutexWord& word, int sleepers) {
    syscall(SYS_futex, Address(word), FUTEX_WAKE_PRIVATE, sleepers, nullptr, nullptr, 0);
}
