#include "bench/floor_window.h"

#include <thread>

#include "bench/lean_requests.h"

void FloorCounters::Ended(bool wasAnswered, long microseconds) {
    ++(wasAnswered ? answered : failed);
    long longest = maxMicroseconds.load(std::memory_order_relaxed);
    while (microseconds > longest && !maxMicroseconds.compare_exchange_weak(
                                         longest, microseconds, std::memory_order_relaxed)) {
    }
}

LeanFloorFigures MeasureFloorWindow(FloorCounters& counters, long seconds,
                                    const std::function<double()>& otherCpu) {
    std::this_thread::sleep_for(kLeanPollCycle);
    const long answeredBefore = counters.answered;
    const long failedBefore = counters.failed;
    const long lateBefore = counters.late;
    counters.maxMicroseconds = 0;
    LeanFloorFigures figures;
    const double otherBefore = otherCpu();
    figures.window = MeasureUsage(seconds);
    figures.otherCpuSeconds = otherCpu() - otherBefore;
    figures.answered = counters.answered - answeredBefore;
    figures.failed = counters.failed - failedBefore;
    figures.late = counters.late - lateBefore;
    figures.maxSeconds = static_cast<double>(counters.maxMicroseconds) / 1e6;
    return figures;
}
