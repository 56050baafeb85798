// The `rxprocess` thread: registration, token and directory polls, each when it is due.

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "login/next_due.h"
#include "login/retry_backoff.h"
#include "protocol/pa_protocol.h"
#include "protocol/schedule.h"
#include "runtime/worker_threads.h"

// The steps of the thread, friends of the object they work on.
struct RxProcessSteps {
    using SteadyClock = std::chrono::steady_clock;

    // Where a step of the clock rings the loop (the module's command watcher does for the
    // calendar clock), the loop may wait until its next step is due however far off that is;
    // this bounds it all the same.
    static constexpr std::chrono::milliseconds kLongestWatchedWait{60000};

    static bool Stopping(const CPaProtocol& protocol) { return protocol.rxflag != 0; }

    // What the login steps of one cycle came to; the polls that may follow play no part.
    enum class LoginOutcome { kNotTried, kSucceeded, kFailed };

    static LoginOutcome OutcomeOfLogin(const CPaProtocol& protocol, bool tried) {
        if (!tried) return LoginOutcome::kNotTried;
        return protocol.needRegister == 0 && protocol.needToken == 0 ? LoginOutcome::kSucceeded
                                                                     : LoginOutcome::kFailed;
    }

    // One cycle. Each step learns what the one before achieved from the flags alone, so a
    // registration that succeeds is followed by a token request, and that by the polls, in the
    // same cycle. The stop flag is looked at between steps so that a destructor need not wait
    // for the rest of a long cycle. No exception leaves it but ThreadAbandoned: a failed cycle
    // is simply followed by the next one, which the flags send back to whatever is still due.
    static LoginOutcome RunCycle(CPaProtocol& protocol) try {
        // A configuration file that could not be read for a reason that passes is read again
        // before every login attempt; until it is, nothing goes out on the defaults.
        if (protocol.configPending != 0 && !protocol.ReadIniAgain()) return LoginOutcome::kNotTried;
        const std::string authNameCopy = protocol.authName;
        const int32_t userNumber = protocol.userNum;
        bool loginTried = false;

        const int32_t registrationTime = protocol.clock->Now();
        if (protocol.needRegister != 0 ||
            PeriodRunOut(registrationTime, protocol.lastRegTime, registrationPeriod)) {
            loginTried = true;
            protocol.RegAppId(authNameCopy, userNumber);
            if (protocol.needRegister == 0) protocol.lastRegTime = registrationTime;
        }
        if (Stopping(protocol)) return LoginOutcome::kNotTried;

        const int32_t tokenTime = protocol.clock->Now();
        if (protocol.needRegister == 0 &&
            (protocol.needToken != 0 ||
             PeriodRunOut(tokenTime, protocol.lastTokenTime, tokenPeriod))) {
            loginTried = true;
            protocol.GetToken(protocol.RegAppIdCopy(), tokenTime);
            if (protocol.needToken == 0) protocol.lastTokenTime = tokenTime;
        }
        const LoginOutcome login = OutcomeOfLogin(protocol, loginTried);
        if (Stopping(protocol)) return login;

        // Taken before the polls: poll cycles begin 9 clock seconds apart however long they take.
        const int32_t pollTime = protocol.clock->Now();
        if (PeriodRunOut(pollTime, protocol.lastPollTime, kPollPause) &&
            protocol.needRegister == 0 && protocol.needToken == 0) {
            // Each poll runs whatever the one before it achieved.
            protocol.QueryCallStations();
            if (Stopping(protocol)) return login;
            protocol.QuerySubsystems();
            if (Stopping(protocol)) return login;
            protocol.QueryZones();
            protocol.lastPollTime = pollTime;
        }
        return login;
    } catch (const ThreadAbandoned&) {
        throw;  // the object may be gone: not a touch more
    } catch (...) {
        try {
            protocol.Log(4, "RTU[%d] rxprocess: a service cycle ended early on an internal error",
                         protocol.RtuNumber());
        } catch (const ThreadAbandoned&) {
            throw;
        } catch (...) {
        }
        return LoginOutcome::kNotTried;
    }

    // Objects started in the same instant still draw different pauses: the time and the object's
    // address, mixed (splitmix64's finaliser) without allocating.
    static uint32_t PacingSeed(const CPaProtocol* protocol) {
        uint64_t mixed =
            static_cast<uint64_t>(LoginPacing::Clock::now().time_since_epoch().count()) ^
            static_cast<uint64_t>(reinterpret_cast<uintptr_t>(protocol));
        mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ull;
        mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBull;
        return static_cast<uint32_t>(mixed ^ (mixed >> 31));
    }

    static ScheduleView ScheduleOf(const CPaProtocol& protocol, SteadyClock::time_point turnEnded) {
        ScheduleView view;
        // `idle` first: a microphone exchange writes the flags before it sets `idle` back, so the
        // flags read after it are those that exchange left.
        view.idle = protocol.idle != 0;
        view.needRegister = protocol.needRegister != 0;
        view.needToken = protocol.needToken != 0;
        view.lastRegTime = protocol.lastRegTime;
        view.lastTokenTime = protocol.lastTokenTime;
        view.lastPollTime = protocol.lastPollTime;
        view.registrationPeriod = registrationPeriod;
        view.tokenPeriod = tokenPeriod;
        view.now = protocol.clock->Now();
        view.millisecondsIntoNow = protocol.clock->MillisecondsInto(view.now);
        view.millisecondsSinceTurn = static_cast<int32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - turnEnded)
                .count());
        // A clock whose steps ring the loop need not be looked at every second.
        if (protocol.clock->StepsRingServiceLoop()) view.longestWait = kLongestWatchedWait;
        return view;
    }

    // Sleeps until the next step may be due: what the schedule says, and not before a pause after
    // failed logins has run out; looked at again whenever the loop is woken (the stop flags, `idle`
    // back at 1, a login asked for, a command that reached the server, the clock set, the
    // module-wide periods changed by another object's Init).
    static void WaitForNextStep(CPaProtocol& protocol, SteadyClock::time_point turnEnded,
                                LoginPacing& pacing) {
        while (!Stopping(protocol)) {
            if (protocol.serverReached.exchange(0) != 0) pacing.End();
            std::chrono::milliseconds wait = WaitUntilNextStep(ScheduleOf(protocol, turnEnded));
            const auto paused = std::chrono::ceil<std::chrono::milliseconds>(pacing.ResumeAt() -
                                                                             SteadyClock::now());
            wait = std::max(wait, paused);
            if (wait.count() <= 0) return;
            SleepServiceLoop(protocol.rxflag, wait);
        }
    }
};

void* CPaProtocol::RxProcess(void* self) {
    auto* protocol = static_cast<CPaProtocol*>(self);
    LoginPacing pacing(std::chrono::seconds(protocol->retryBackoffMax),
                       RxProcessSteps::PacingSeed(protocol));
    while (protocol->rxflag == 0) {
        // A poll or command that reached the server shows that it is back: no more waiting.
        if (protocol->serverReached.exchange(0) != 0) pacing.End();
        // A microphone exchange in progress holds back every exchange of this thread, and so
        // does a pause after failed logins (which never holds back a microphone command).
        if (protocol->idle != 0 && pacing.Due(LoginPacing::Clock::now())) {
            const RxProcessSteps::LoginOutcome login = RxProcessSteps::RunCycle(*protocol);
            if (login == RxProcessSteps::LoginOutcome::kFailed) {
                // The file may have been read only now, by the cycle itself.
                pacing.SetMaximum(std::chrono::seconds(protocol->retryBackoffMax));
                pacing.LoginFailed(LoginPacing::Clock::now());
            }
            if (login == RxProcessSteps::LoginOutcome::kSucceeded) pacing.End();
        }
        RxProcessSteps::WaitForNextStep(*protocol, RxProcessSteps::SteadyClock::now(), pacing);
    }
    return nullptr;
}
