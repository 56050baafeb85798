/*
 * Puts threads to sleep and wakes them through futex calls on a counter, which the kernel compares
 * with the sleeper's earlier reading before it sleeps.
 */
#include "runtime/wake_word.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "the kernel reads the word as a plain 32-bit value");

uint32_t* Address(std::atomic<uint32_t>& word) {
    return reinterpret_cast<uint32_t*>(&word);
}

}  // namespace

void WakeWord::SleepWhile(uint32_t seen, std::chrono::milliseconds limit) {
    if (limit.count() <= 0) return;
    timespec relative{};
    // 1500 ms becomes 1 s and 500000000 ns; the kernel rejects a nanosecond part of a whole
    // second.
    relative.tv_sec = static_cast<time_t>(limit.count() / 1000);
    relative.tv_nsec = static_cast<long>(limit.count() % 1000) * 1000000L;
    // A changed word, a ring, the time-out or a signal all end it; the caller looks again.
    syscall(SYS_futex, Address(word_), FUTEX_WAIT_PRIVATE, seen, &relative, nullptr, 0);
}

void WakeWord::Ring() {
    // Counted up before the wake, so a thread about to sleep finds the word changed.
    word_.fetch_add(1, std::memory_order_release);
    syscall(SYS_futex, Address(word_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}
