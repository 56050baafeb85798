/*
 * Measures the process over a number of seconds: CPU time and switches as differences between both
 * ends, memory and descriptors as the highest of one sample a second.
 */
#include "bench/usage_window.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "bench/process_usage.h"

UsageWindow MeasureUsage(long seconds) {
    UsageWindow window;
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = ProcessCpuSeconds();
    const long switchesStart = ProcessVoluntarySwitches();
    for (long second = 0; second < seconds; ++second) {
        // Wakes at fixed points from the start, so the time spent sampling does not lengthen the
        // window.
        std::this_thread::sleep_until(start + std::chrono::seconds(second + 1));
        window.peakKiB = std::max(window.peakKiB, ResidentKiB());
        window.peakDescriptors = std::max(window.peakDescriptors, OpenDescriptors());
    }
    window.cpuSeconds = ProcessCpuSeconds() - cpuStart;
    // Takes off this thread's own sleeps, one a second: 5,000 switches in 10 seconds count as
    // 4,990.
    window.voluntarySwitches = std::max(0L, ProcessVoluntarySwitches() - switchesStart - seconds);
    window.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return window;
}
