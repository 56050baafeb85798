/*
 * Times a sleeper thread that waits on a futex word while the calling thread raises the word at
 * fixed times and wakes it. The sleeper reads its own CPU time before and after, and the caller
 * uses the difference only once the join has made it visible.
 */
#include "bench/wake_cost.h"

#include <sys/resource.h>

#include <cstdio>
#include <thread>

#include "bench/futex_word.h"

namespace {

// CPU time of the calling thread in nanoseconds: the scheduler's own count where there is
// one, else getrusage's.
double ThreadCpuNanoseconds() {
    if (std::FILE* file = std::fopen("/proc/thread-self/schedstat", "r")) {
        unsigned long long onCpu = 0;
        const int got = std::fscanf(file, "%llu", &onCpu);
        std::fclose(file);
        if (got == 1) return static_cast<double>(onCpu);
    }
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const auto nanoseconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) * 1e9 + static_cast<double>(time.tv_usec) * 1e3;
    };
    return nanoseconds(usage.ru_utime) + nanoseconds(usage.ru_stime);
}

}  // namespace

double ThreadWakeMicroseconds(int wakes, std::chrono::milliseconds apart) {
    FutexWord generation{0};
    double sleeperNanoseconds = 0;
    std::thread sleeper([&] {
        const double before = ThreadCpuNanoseconds();
        // Ends on the counter's value, not on the number of returns, so an early return only
        // reloads it, and two increments seen at once both count.
        for (uint32_t seen = 0; seen < static_cast<uint32_t>(wakes);) {
            FutexWait(generation, seen);
            seen = generation.load(std::memory_order_acquire);
        }
        sleeperNanoseconds = ThreadCpuNanoseconds() - before;
    });
    const auto start = std::chrono::steady_clock::now();
    for (int wake = 1; wake <= wakes; ++wake) {
        // Due times count from `start`, so a late wake does not shift the later ones: at 10 ms
        // apart, the third is due at 30 ms.
        std::this_thread::sleep_until(start + wake * apart);
        generation.fetch_add(1, std::memory_order_release);
        FutexWake(generation, 1);
    }
    sleeper.join();
    return wakes > 0 ? sleeperNanoseconds / 1e3 / wakes : 0;
}
