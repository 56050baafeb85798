#include "bench/idle_turn.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "host-stand-in/stand_in_objects.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kTurn = std::chrono::milliseconds(100);
constexpr int kClockReadsPerTurn = 3;

// Kept where the compiler cannot drop the reads that fill it.
std::atomic<long> clockSink{0};

void ClockTurns(const std::atomic<bool>& stop) {
    while (!stop.load(std::memory_order_relaxed)) {
        long sum = 0;
        for (int read = 0; read < kClockReadsPerTurn; ++read)
            sum += static_cast<long>(Clock::now().time_since_epoch().count());
        clockSink.fetch_add(sum, std::memory_order_relaxed);
        std::this_thread::sleep_for(kTurn);
    }
}

void QueueTurns(const std::atomic<bool>& stop, StandInCommandQueue& queue, int rtuNumber) {
    while (!stop.load(std::memory_order_relaxed)) {
        clockSink.fetch_add(queue.Count(rtuNumber), std::memory_order_relaxed);
        std::this_thread::sleep_for(kTurn);
    }
}

}  // namespace

UsageWindow MeasureIdleTurn(long rtus, long seconds) {
    StandInCommandQueue queue;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (long rtu = 1; rtu <= std::max(1L, rtus); ++rtu) {
        threads.emplace_back([&stop] { ClockTurns(stop); });
        threads.emplace_back(
            [&stop, &queue, rtu] { QueueTurns(stop, queue, static_cast<int>(rtu)); });
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const UsageWindow window = MeasureUsage(seconds);
    stop = true;
    for (std::thread& thread : threads) thread.join();
    return window;
}
