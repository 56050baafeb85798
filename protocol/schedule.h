#pragma once
// Time arithmetic of the service loop: signed 32-bit whole seconds.

#include <cstdint>

// now - since as a signed 32-bit difference; it wraps instead of overflowing.
inline int32_t SecondsSince(int32_t now, int32_t since) {
    return static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(since));
}

// True when more than `period` seconds have passed since `since`, or when the clock was set
// back to before it (so that the step falls due and takes a fresh time stamp).
inline bool PeriodRunOut(int32_t now, int32_t since, int32_t period) {
    const int32_t elapsed = SecondsSince(now, since);
    return elapsed > period || elapsed < 0;
}
