#pragma once
// Pacing of failed logins while the PA server is down or refuses them. Off by default: with
// a maximum of 0 the service loop tries again after every 100 ms turn, as it always has.

#include <chrono>
#include <cstdint>
#include <random>

// The pause after the `failures`-th failed login in a row (1 for the first): 100 ms, twice as
// long for each further failure up to `maximum`, then shortened by `shortening` times 20 %, so
// that RTUs that failed together spread out. `shortening` is a random draw from [0, 1).
// 0 failures, or a maximum of 0 (pacing off), give no pause.
std::chrono::milliseconds RetryPause(uint32_t failures, std::chrono::milliseconds maximum,
                                     double shortening);

// One object's pacing, kept by its service loop: when the next login may be tried.
class LoginPacing {
  public:
    using Clock = std::chrono::steady_clock;

    // `seed` starts the object's own random draws.
    LoginPacing(std::chrono::milliseconds maximum, uint32_t seed);

    // Whether a service cycle may run at `now`: false only within a pause.
    bool Due(Clock::time_point now) const { return now >= resumeAt_; }
    // When the pause under way ends (a time in the past when there is none).
    Clock::time_point ResumeAt() const { return resumeAt_; }

    // The longest pause from the next failure on.
    void SetMaximum(std::chrono::milliseconds maximum) { maximum_ = maximum; }
    // A login failed at `now`: the next pause begins.
    void LoginFailed(Clock::time_point now);
    // A login succeeded, or a poll or command reached the server: no pause, count from 0.
    void End();

    uint32_t Failures() const { return failures_; }

  private:
    std::chrono::milliseconds maximum_;
    std::minstd_rand random_;
    uint32_t failures_ = 0;
    Clock::time_point resumeAt_{};
};
