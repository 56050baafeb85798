#pragma once
// How long the service loop may wait before it looks again: from what the flags, the three
// time stamps, the periods and the clock say, the time until the next step of a cycle falls
// due. The loop's rules stay those of RunCycle; this only tells it when running one can
// change anything, so that it sleeps instead of turning every 100 ms.

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "protocol/schedule.h"

// One loop turn: a cycle never begins sooner than this after the turn before it ended, so a
// failed registration is retried after it, as the loop always did.
constexpr std::chrono::milliseconds kServiceTurn{100};
// The longest wait: calendar time decides what is due, and a clock set back or forward is
// noticed within this much, whatever the steps' times say.
constexpr std::chrono::milliseconds kLongestServiceWait{1000};
// Polls when more than this many seconds have passed since the last poll cycle began.
constexpr int32_t kPollPause = 8;

// What the schedule depends on, as read at one moment.
struct ScheduleView {
    bool needRegister = true;
    bool needToken = true;
    bool idle = true;  // false: a microphone exchange holds the loop back until woken
    int32_t lastRegTime = 0;
    int32_t lastTokenTime = 0;
    int32_t lastPollTime = 0;
    int32_t registrationPeriod = 0;
    int32_t tokenPeriod = 0;
    int32_t now = 0;                    // calendar seconds
    int32_t millisecondsIntoNow = 0;    // how far the clock is into `now`, 0 to 999; 0 if unknown
    int32_t millisecondsSinceTurn = 0;  // since the loop's last turn ended
    // The longest wait. Longer than kLongestServiceWait only where something else wakes the
    // loop when the calendar clock is set.
    std::chrono::milliseconds longestWait = kLongestServiceWait;
};

namespace next_due_detail {

// Milliseconds from now until more than `period` seconds have passed since `since`; 0 when
// they have, or when the clock was set back to before `since` (PeriodRunOut's rule).
inline int64_t UntilRunOut(const ScheduleView& view, int32_t since, int32_t period) {
    if (PeriodRunOut(view.now, since, period)) return 0;
    const int64_t wholeSeconds = int64_t{period} - SecondsSince(view.now, since) + 1;
    return std::max<int64_t>(0, wholeSeconds * 1000 - view.millisecondsIntoNow);
}

}  // namespace next_due_detail

// The wait before the loop's next cycle: until the earliest step is due, but at least what is
// left of the turn, and at most `longestWait`. A wake-up (the stop flags, `idle` back
// at 1, a microphone exchange asking for a login) may end it early; the loop then asks again.
inline std::chrono::milliseconds WaitUntilNextStep(ScheduleView view) {
    using next_due_detail::UntilRunOut;
    view.millisecondsIntoNow = std::clamp(view.millisecondsIntoNow, 0, 999);
    const int64_t longest = std::max<int64_t>(0, view.longestWait.count());
    int64_t untilDue = longest;
    if (view.idle) {
        if (view.needRegister) {
            untilDue = 0;
        } else {
            untilDue = UntilRunOut(view, view.lastRegTime, view.registrationPeriod);
            // The token and the polls can fall due only once the registration is in order.
            if (view.needToken) {
                untilDue = 0;
            } else {
                untilDue =
                    std::min(untilDue, UntilRunOut(view, view.lastTokenTime, view.tokenPeriod));
                untilDue = std::min(untilDue, UntilRunOut(view, view.lastPollTime, kPollPause));
            }
        }
    }
    const int64_t restOfTurn = kServiceTurn.count() - std::max(0, view.millisecondsSinceTurn);
    const int64_t wait = std::min<int64_t>(std::max(untilDue, restOfTurn), longest);
    return std::chrono::milliseconds(std::max<int64_t>(0, wait));
}
