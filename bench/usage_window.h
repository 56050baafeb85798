#pragma once
// CPU time, context switches, resident memory and descriptors of this process over a
// stretch of wall time.

#include <cstddef>

struct UsageWindow {
    double wallSeconds = 0;
    double cpuSeconds = 0;       // all threads of the process
    long voluntarySwitches = 0;  // all threads of the process
    size_t peakKiB = 0;          // highest resident set seen, sampled once a second
    size_t peakDescriptors = 0;  // most descriptors open at once, sampled once a second

    double CorePercent() const { return wallSeconds > 0 ? 100 * cpuSeconds / wallSeconds : 0; }
    double CpuSecondsPerMinute() const {
        return wallSeconds > 0 ? 60 * cpuSeconds / wallSeconds : 0;
    }
    double SwitchesPerSecond() const {
        return wallSeconds > 0 ? static_cast<double>(voluntarySwitches) / wallSeconds : 0;
    }
};

// Sleeps `seconds` and says what the process used meanwhile. The sampling thread's own
// switches, one a second, are left out.
UsageWindow MeasureUsage(long seconds);
