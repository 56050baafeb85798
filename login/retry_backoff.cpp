/*
 * Computes growing pauses between failed logins. LoginFailed counts the failure, draws a
 * shortening and adds RetryPause's result to `now`, giving the resume time that Due compares
 * against; End clears both count and time.
 */
#include "login/retry_backoff.h"

#include <algorithm>

namespace {

constexpr std::chrono::milliseconds kFirstPause{100};
constexpr double kMostShortening = 0.2;

}  // namespace

std::chrono::milliseconds RetryPause(uint32_t failures, std::chrono::milliseconds maximum,
                                     double shortening) {
    if (failures == 0 || maximum <= std::chrono::milliseconds::zero()) {
        return std::chrono::milliseconds::zero();
    }
    // Doubled until it reaches the maximum, never past it, so no count of failures overflows.
    std::chrono::milliseconds pause = std::min(kFirstPause, maximum);
    // With a maximum of 1000 ms, failures 1 to 5 give 100, 200, 400, 800 and 1000 ms.
    for (uint32_t i = 1; i < failures && pause < maximum; ++i) pause = std::min(pause * 2, maximum);

    // A shortening of 0.5 cuts 10 %, so 800 ms becomes 720 ms.
    const double cut = std::clamp(shortening, 0.0, 1.0) * kMostShortening;
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(
        static_cast<double>(pause.count()) * (1 - cut)));
}

LoginPacing::LoginPacing(std::chrono::milliseconds maximum, uint32_t seed)
    : maximum_(maximum), random_(seed) {}

void LoginPacing::LoginFailed(Clock::time_point now) {
    if (maximum_ <= std::chrono::milliseconds::zero()) return;
    // Stops at the top value, since wrapping to 0 would mean no pause.
    if (failures_ < UINT32_MAX) ++failures_;
    const double shortening = std::uniform_real_distribution<double>(0.0, 1.0)(random_);
    resumeAt_ = now + RetryPause(failures_, maximum_, shortening);
}

void LoginPacing::End() {
    failures_ = 0;
    resumeAt_ = Clock::time_point{};
}
