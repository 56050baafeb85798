#pragma once
// CPU time and resident memory of this process over a stretch of wall time.

#include <cstddef>

struct UsageWindow {
    double wallSeconds = 0;
    double cpuSeconds = 0;  // all threads of the process
    size_t peakKiB = 0;     // highest resident set seen, sampled once a second

    double CorePercent() const { return wallSeconds > 0 ? 100 * cpuSeconds / wallSeconds : 0; }
    double CpuSecondsPerMinute() const {
        return wallSeconds > 0 ? 60 * cpuSeconds / wallSeconds : 0;
    }
};

// Sleeps `seconds` and says what the process used meanwhile.
UsageWindow MeasureUsage(long seconds);
