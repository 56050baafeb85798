#pragma once
// What a lean floor counts while it runs, and the window over which it is measured: one
// cycle to warm up (kept connections opened, the allocator warm), then whole cycles.

#include <atomic>
#include <functional>

#include "bench/usage_window.h"

// Written by the floor's threads, read by the measuring one.
struct FloorCounters {
    std::atomic<long> answered{0};
    std::atomic<long> failed{0};
    std::atomic<long> late{0};
    std::atomic<long> maxMicroseconds{0};

    // One request ended after `microseconds`, with a whole 200 reply or not.
    void Ended(bool wasAnswered, long microseconds);
};

struct LeanFloorFigures {
    UsageWindow window;          // this process, the floor's threads all but alone in it
    long answered = 0;           // requests with a whole 200 reply in the window
    long failed = 0;             // requests that ended otherwise in the window
    long late = 0;               // polls begun more than a cycle after they were due
    double maxSeconds = 0;       // the longest request in the window, from its start
    double otherCpuSeconds = 0;  // what `otherCpu` counted over the window
};

// With the floor running and counting in `counters`: waits one poll cycle, then measures
// over `seconds`. `otherCpu` (the server's CPU seconds so far) is read at both ends.
LeanFloorFigures MeasureFloorWindow(FloorCounters& counters, long seconds,
                                    const std::function<double()>& otherCpu);
