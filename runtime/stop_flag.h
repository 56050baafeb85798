#pragma once
// A worker's stop flag as the waits below its loops are given it: null when nobody stops
// them.

#include <atomic>
#include <cstdint>

inline bool Stopped(const std::atomic<uint8_t>* stop) {
    return stop != nullptr && stop->load() != 0;
}
