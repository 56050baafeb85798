// The service loop's wait until its next step: a table of single cases, and a model of the
// loop run over simulated minutes that shows the sleeping loop makes every step in the same
// calendar second as the loop that turns every 100 ms.

#include "login/next_due.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr int32_t kNow = 1700000000;
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
// In seconds: 15 days here and one hour for the token.
constexpr int32_t kRegPeriod = 1296000;
constexpr int32_t kTokenPeriod = 3600;

// Logged in and polling: registered, token fetched and polled at `kNow - ago`.
ScheduleView Ready(int32_t ago) {
    ScheduleView view;
    view.needRegister = false;
    view.needToken = false;
    view.lastRegTime = kNow - ago;
    view.lastTokenTime = kNow - ago;
    view.lastPollTime = kNow - ago;
    view.registrationPeriod = kRegPeriod;
    view.tokenPeriod = kTokenPeriod;
    view.now = kNow;
    return view;
}

TEST(WaitUntilNextStep, TableOfCases) {
    struct Case {
        const char* name;
        // Changes a fresh Ready(0), in which the poll comes next, nine seconds on.
        std::function<void(ScheduleView&)> set;
        int64_t waitMs;
    };
    // A step that is due waits out the rest of the 100 ms turn. Otherwise the wait runs to the
    // second in which the next step falls due, but not less than the rest of the turn and not more
    // than the longest wait, 1000 ms unless a case sets it. A period has run out only when more
    // than its seconds have gone: a poll stamped at kNow - 8 is due at kNow + 1, one at kNow - 9
    // is due now.
    const Case cases[] = {
        {"start-up: registration due, rest of the turn", [](ScheduleView& v) { v = {}; }, 100},
        {"registration due, 40 ms of the turn gone",
         [](ScheduleView& v) {
             v = {};
             v.millisecondsSinceTurn = 40;
         },
         60},
        {"registration due, turn long over",
         [](ScheduleView& v) {
             v = {};
             v.millisecondsSinceTurn = 250;
         },
         0},
        {"token due after registration", [](ScheduleView& v) { v.needToken = true; }, 100},
        {"idle 0 holds everything back",
         [](ScheduleView& v) {
             // With idle false even a due registration does not shorten the wait, so the longest
             // wait applies.
             v.idle = false;
             v.needRegister = true;
         },
         1000},
        {"just polled: nine seconds, capped", [](ScheduleView&) {}, 1000},
        {"poll due at the next second", [](ScheduleView& v) { v.lastPollTime = kNow - 8; }, 1000},
        {"poll due in 700 ms",
         [](ScheduleView& v) {
             v.lastPollTime = kNow - 8;
             v.millisecondsIntoNow = 300;
         },
         700},
        {"poll due in 50 ms: not before the turn's end",
         [](ScheduleView& v) {
             v.lastPollTime = kNow - 8;
             // 1000 - 950 leaves 50 ms, fewer than the 100 ms still left of the turn, so the turn
             // decides.
             v.millisecondsIntoNow = 950;
         },
         100},
        {"poll due in 50 ms, the turn over",
         [](ScheduleView& v) {
             v.lastPollTime = kNow - 8;
             v.millisecondsIntoNow = 950;
             v.millisecondsSinceTurn = 100;
         },
         50},
        {"poll overdue", [](ScheduleView& v) { v.lastPollTime = kNow - 9; }, 100},
        {"clock set back before the poll", [](ScheduleView& v) { v.lastPollTime = kNow + 5; }, 100},
        {"clock set back before the token", [](ScheduleView& v) { v.lastTokenTime = kNow + 1; },
         100},
        {"token period exactly gone: due next second",
         [](ScheduleView& v) {
             // 3600 seconds gone is not yet more than 3600; the next second makes 3601, and 1000 -
             // 600 = 400.
             v.lastTokenTime = kNow - kTokenPeriod;
             v.millisecondsIntoNow = 600;
         },
         400},
        {"registration period exactly gone",
         [](ScheduleView& v) {
             v.lastRegTime = kNow - kRegPeriod;
             v.millisecondsIntoNow = 999;
         },
         100},
        {"polls wait while the token is due",
         [](ScheduleView& v) {
             v.needToken = true;
             v.lastPollTime = kNow;
         },
         100},
        {"longest period from now: capped",
         [](ScheduleView& v) {
             // kNow + kMax does not fit in 32 bits; the sum must not turn up as a time in the
             // past, or this would give 100. The poll is seven seconds off, so 1000 caps the wait.
             v.registrationPeriod = kMax;
             v.tokenPeriod = kMax;
             v.lastPollTime = kNow - 2;
         },
         1000},
        {"period 0, stamped this second",
         [](ScheduleView& v) {
             // A period of 0 still needs one second to go by: 1000 - 250 = 750.
             v.registrationPeriod = 0;
             v.millisecondsIntoNow = 250;
         },
         750},
        {"fraction out of range is clamped",
         [](ScheduleView& v) {
             v.lastPollTime = kNow - 8;
             v.millisecondsIntoNow = 1500;
         },
         100},
        {"watched clock: the whole pause to the next poll",
         [](ScheduleView& v) {
             // With the cap raised the poll's nine seconds show: 9000 - 250 = 8750.
             v.longestWait = std::chrono::milliseconds(60000);
             v.millisecondsIntoNow = 250;
         },
         8750},
        {"watched clock: the longest wait still bounds",
         [](ScheduleView& v) {
             v.longestWait = std::chrono::milliseconds(60000);
             v.lastPollTime = kNow + 100;  // set back: due at once
             v.idle = false;
         },
         60000},
        {"wrapping clock: stamp before the wrap",
         [](ScheduleView& v) {
             // The clock went from kMax to the lowest value and two further, so now is the smaller
             // number and the stamps must be compared by wrapped difference. Eight seconds since
             // the poll make it due at the next second: 1000 - 200 = 800.
             v.now = std::numeric_limits<int32_t>::min() + 2;
             v.lastRegTime = kMax;  // three seconds ago
             v.lastTokenTime = kMax;
             v.lastPollTime = kMax - 5;  // eight seconds ago
             v.millisecondsIntoNow = 200;
         },
         800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScheduleView view = Ready(0);
        c.set(view);
        EXPECT_EQ(WaitUntilNextStep(view).count(), c.waitMs);
    }
}

// A model of one service cycle on a server that answers as `answers` says, recording each
// step with the calendar second it was made in. The rules are RunCycle's.
struct ModelLoop {
    ScheduleView state;
    std::function<bool(const std::string& step, int attempt)> answers;
    std::vector<std::string> steps;
    int attempts = 0;
    long turns = 0;

    // The order of the three steps counts: each reads the flags the one before has set, so one
    // cycle can register, fetch the token and poll.
    void Cycle(int32_t now) {
        ++turns;
        state.now = now;
        if (state.needRegister || PeriodRunOut(now, state.lastRegTime, state.registrationPeriod)) {
            const bool granted = Attempt("reg", now);
            state.needRegister = !granted;
            // Set on a refusal as well; the token step below then waits for needRegister to clear.
            state.needToken = true;
            if (!state.needRegister) state.lastRegTime = now;
        }
        if (!state.needRegister &&
            (state.needToken || PeriodRunOut(now, state.lastTokenTime, state.tokenPeriod))) {
            const bool granted = Attempt("token", now);
            // The registration step of this cycle has passed, so the new registration comes in the
            // next one.
            if (!granted) state.needRegister = true;
            state.needToken = !granted;
            if (!state.needToken) state.lastTokenTime = now;
        }
        if (PeriodRunOut(now, state.lastPollTime, kPollPause) && !state.needRegister &&
            !state.needToken) {
            if (!Attempt("poll", now)) state.needRegister = state.needToken = true;
            // Stamped after a failed poll too, unlike the other two stamps, which move only on a
            // grant.
            state.lastPollTime = now;
        }
    }

    // Notes a step as "reg@1700000000", so two lists are equal only if each step fell in the same
    // second. The attempt number starts at 0 and runs on over all kinds of step.
    bool Attempt(const char* step, int32_t now) {
        steps.push_back(std::string(step) + "@" + std::to_string(now));
        return answers(step, attempts++);
    }
};

struct Scenario {
    const char* name;
    int64_t startMs;  // calendar milliseconds at the loop's start
    int32_t registrationPeriod;
    int32_t tokenPeriod;
    std::function<bool(const std::string&, int)> answers;
};

// Long enough for a registration period of 120 s to run out three times, while the default periods
// do not run out once.
constexpr int64_t kSimulatedMs = 400 * 1000;

// Keeps the low 32 bits, so the second after kMax becomes the lowest int32_t.
int32_t CalendarSecond(int64_t ms) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(ms / 1000)));
}

ModelLoop Fresh(const Scenario& s) {
    ModelLoop loop;
    loop.state.registrationPeriod = s.registrationPeriod;
    loop.state.tokenPeriod = s.tokenPeriod;
    loop.answers = s.answers;
    return loop;
}

// The loop as it always was: a cycle, then 100 ms.
std::vector<std::string> Turning(const Scenario& s) {
    ModelLoop loop = Fresh(s);
    for (int64_t t = s.startMs; t < s.startMs + kSimulatedMs; t += kServiceTurn.count()) {
        loop.Cycle(CalendarSecond(t));
    }
    return loop.steps;
}

// The loop that sleeps: a cycle, then the wait that WaitUntilNextStep gives.
std::vector<std::string> Sleeping(const Scenario& s, long* turns) {
    ModelLoop loop = Fresh(s);
    for (int64_t t = s.startMs; t < s.startMs + kSimulatedMs;) {
        loop.Cycle(CalendarSecond(t));
        ScheduleView view = loop.state;
        view.now = CalendarSecond(t);
        view.millisecondsIntoNow = static_cast<int32_t>(t % 1000);
        view.millisecondsSinceTurn = 0;
        const int64_t wait = WaitUntilNextStep(view).count();
        EXPECT_GT(wait, 0);
        // EXPECT_GT does not stop the run; without this break a wait of 0 would keep t in place
        // for ever.
        if (wait <= 0) break;
        t += wait;
    }
    *turns = loop.turns;
    return loop.steps;
}

TEST(WaitUntilNextStep, SleepingLoopMakesEveryStepInTheSecondTheTurningLoopDoes) {
    const auto always = [](const std::string&, int) { return true; };
    const Scenario scenarios[] = {
        {"working server, default periods", int64_t{kNow} * 1000, kRegPeriod, kTokenPeriod, always},
        {"working server, start 437 ms into a second", int64_t{kNow} * 1000 + 437, kRegPeriod,
         kTokenPeriod, always},
        {"short periods", int64_t{kNow} * 1000 + 910, 120, 30, always},
        {"registration refused five times, then a token and a poll", int64_t{kNow} * 1000 + 50, 120,
         30,
         [](const std::string& step, int attempt) {
             // Attempts 0 to 4 are refused registrations and 5 is granted; 6 is the first token
             // request, refused, which leads back to a registration.
             if (step == "reg") return attempt >= 5;
             return !(step == "token" && attempt == 6) && !(step == "poll" && attempt == 20);
         }},
        {"a server that refuses everything", int64_t{kNow} * 1000, 120, 30,
         [](const std::string&, int) { return false; }},
        {"the 32-bit clock wraps", int64_t{kMax - 100} * 1000 + 730, 120, 30, always},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        long turns = 0;
        const std::vector<std::string> sleeping = Sleeping(s, &turns);
        EXPECT_EQ(sleeping, Turning(s));
        EXPECT_FALSE(sleeping.empty());
        // Against a working server it looks once a second or less, not ten times.
        if (s.answers("reg", 1000) && s.answers("poll", 1000)) {
            // Allows one cycle a second, 400, plus two for each step made; the turning loop makes
            // 4000.
            EXPECT_LE(turns, kSimulatedMs / 1000 + static_cast<long>(sleeping.size()) * 2);
        }
    }
}

}  // namespace
