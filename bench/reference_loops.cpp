/*
 * Runs groups of threads as cost references and returns the usage of the whole process while they
 * work. Each public function builds a thread body and hands it to MeasureThreads, which starts the
 * threads, measures, raises the stop flag and joins. The loop bodies look at that flag once per
 * turn, while the floor's pollers sleep on a condition variable and need a wake as well. The
 * bodies refer to locals of the public function, which holds because the join comes before it
 * returns.
 */
#include "bench/reference_loops.h"

#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/plain_request.h"
#include "pa/header_texts.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kLoopTurn = std::chrono::milliseconds(100);
constexpr auto kPollCycle = std::chrono::seconds(9);
constexpr const char* kDirectoryPaths[] = {"/manual/api/pa/call_stations",
                                           "/manual/api/pa/subsystems", "/manual/api/pa/zones"};

// Starts the threads that `body` makes, lets them run for a second, measures, then ends
// them (`wake` ends a wait that the stop flag alone would not) and joins them.
template <typename Body, typename Wake>
UsageWindow MeasureThreads(long threads, long seconds, Body body, Wake wake) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> running;
    // The flag and the body are shared by reference; the index is copied, since `i` moves on while
    // the threads start.
    for (long i = 0; i < threads; ++i) running.emplace_back([&stop, &body, i] { body(stop, i); });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const UsageWindow window = MeasureUsage(seconds);
    // Set before the wake: a waiter woken earlier would find the flag still false and sleep on.
    stop = true;
    wake();
    for (std::thread& thread : running) thread.join();
    return window;
}

template <typename Body>
UsageWindow MeasureThreads(long threads, long seconds, Body body) {
    return MeasureThreads(threads, seconds, body, [] {});
}

// `client` null: every request on a new connection.
void PollDirectory(const std::string& baseUrl, const std::string& headers, PlainClient* client) {
    for (const char* path : kDirectoryPaths) {
        std::string reply;
        const bool arrived =
            client != nullptr
                ? client->Request("GET", baseUrl + path, headers, std::string(), reply)
                : PlainRequest("GET", baseUrl + path, headers, std::string(), reply);
        // A failed request only drops its own parse; the remaining paths are still asked.
        if (!arrived) continue;
        Json::Reader reader(Json::Features::strictMode());
        Json::Value root;
        reader.parse(reply, root, false);
    }
}

}  // namespace

UsageWindow MeasureBareLoops(long threads, long seconds) {
    return MeasureThreads(threads, seconds, [](const std::atomic<bool>& stop, long) {
        while (!stop) std::this_thread::sleep_for(kLoopTurn);
    });
}

UsageWindow MeasurePlainRtus(long rtus, long seconds, const std::string& baseUrl,
                             const std::string& token) {
    const std::string headers = TokenHeaders(token);
    const Clock::time_point start = Clock::now();
    return MeasureThreads(2 * rtus, seconds, [&](const std::atomic<bool>& stop, long index) {
        // Even indexes poll, odd ones only turn: 3 RTUs give threads 0 to 5, of which 0, 2 and 4
        // poll.
        const bool polls = index % 2 == 0;
        Clock::time_point nextPoll = start;
        while (!stop) {
            if (polls && Clock::now() >= nextPoll) {
                PollDirectory(baseUrl, headers, nullptr);
                // Counted from the previous due time, not from now, so that delays do not add up:
                // a poll made at 9.08 s is followed by one due at 18 s.
                nextPoll += kPollCycle;
            }
            std::this_thread::sleep_for(kLoopTurn);
        }
    });
}

UsageWindow MeasurePlainFloor(long rtus, long seconds, const std::string& baseUrl,
                              const std::string& token, FloorConnections connections) {
    const std::string headers = TokenHeaders(token);
    const Clock::time_point start = Clock::now();
    // Divides by `rtus`, which must therefore be at least 1; 90 RTUs give a poll every 100 ms.
    const Clock::duration spacing = std::chrono::duration_cast<Clock::duration>(kPollCycle) / rtus;
    // Never more threads than RTUs: a thread without an RTU would skip the inner loop, and with it
    // the only wait and exit, and spin forever.
    const long threads = std::min(rtus, kFloorThreads);
    std::mutex mutex;
    std::condition_variable stopped;  // ends a poller's wait for its next poll
    const auto poller = [&](const std::atomic<bool>& stop, long first) {
        std::unique_ptr<PlainClient> client;
        if (connections == FloorConnections::kKept) client = std::make_unique<PlainClient>();
        for (long cycle = 0;; ++cycle) {
            // RTUs are dealt out in strides: with 20 RTUs and 8 threads, thread 3 serves 3, 11 and
            // 19.
            for (long rtu = first; rtu < rtus; rtu += threads) {
                const Clock::time_point due = start + cycle * kPollCycle + rtu * spacing;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    // True means stop; false means the poll is due, at once if its time has
                    // passed. The lock ends with this block, so the threads' requests can overlap.
                    if (stopped.wait_until(lock, due, [&stop] { return stop.load(); })) return;
                }
                PollDirectory(baseUrl, headers, client.get());
            }
        }
    };
    return MeasureThreads(threads, seconds, poller, [&] {
        // The flag is set without this mutex. Taking it here means a poller that has just read
        // false is already waiting, so the notification cannot slip in between and be lost.
        std::lock_guard<std::mutex> lock(mutex);
        stopped.notify_all();
    });
}
