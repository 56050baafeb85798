#pragma once
// One HttpRequest with its outcome and how long it took.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "pa/http_request.h"

struct TimedOutcome {
    int result = 0;
    std::string reply;
    std::chrono::milliseconds elapsed{0};
};

inline TimedOutcome TimedExchange(const std::string& url, const std::string& headers,
                                  const std::string& body, std::string reply = std::string(),
                                  const std::atomic<uint8_t>* stop = nullptr) {
    TimedOutcome outcome;
    const auto start = std::chrono::steady_clock::now();
    outcome.result = HttpRequest(url, headers, body, reply, stop);
    outcome.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    outcome.reply = std::move(reply);
    return outcome;
}

// An exchange that runs to its bound lasts 7 to 9 seconds: whole seconds of calendar time,
// polled in 1000 ms steps. A little slack for slow (sanitizer) builds at the top.
constexpr std::chrono::milliseconds kBoundAtLeast{6900};
constexpr std::chrono::milliseconds kBoundAtMost{9500};
