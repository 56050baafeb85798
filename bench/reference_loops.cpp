#include "bench/reference_loops.h"

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "bench/plain_request.h"
#include "http/header_texts.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kLoopTurn = std::chrono::milliseconds(100);
constexpr auto kPollCycle = std::chrono::seconds(9);
constexpr const char* kDirectoryPaths[] = {"/manual/api/pa/call_stations",
                                           "/manual/api/pa/subsystems", "/manual/api/pa/zones"};

// Starts the threads that `body` makes, lets them run for a second, measures, then ends
// and joins them.
template <typename Body>
UsageWindow MeasureThreads(long threads, long seconds, Body body) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> running;
    for (long i = 0; i < threads; ++i) running.emplace_back([&stop, &body, i] { body(stop, i); });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const UsageWindow window = MeasureUsage(seconds);
    stop = true;
    for (std::thread& thread : running) thread.join();
    return window;
}

void PollDirectory(const std::string& baseUrl, const std::string& headers) {
    for (const char* path : kDirectoryPaths) {
        std::string reply;
        if (!PlainRequest("GET", baseUrl + path, headers, std::string(), reply)) continue;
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
        const bool polls = index % 2 == 0;
        Clock::time_point nextPoll = start;
        while (!stop) {
            if (polls && Clock::now() >= nextPoll) {
                PollDirectory(baseUrl, headers);
                nextPoll += kPollCycle;
            }
            std::this_thread::sleep_for(kLoopTurn);
        }
    });
}
