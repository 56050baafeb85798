// The `rxprocess` thread: registration, token and directory polls, each when it is due.

#include "login/schedule.h"
#include "protocol/pa_protocol.h"
#include "protocol/worker_threads.h"

namespace {

constexpr int32_t kPollPause = 8;  // polls when more than this many seconds have passed

bool Stopping(const CPaProtocol& protocol) {
    return protocol.rxflag != 0;
}

// One cycle. Each step learns what the one before achieved from the flags alone, so a
// registration that succeeds is followed by a token request, and that by the polls, in the
// same cycle. The stop flag is looked at between steps so that a destructor need not wait
// for the rest of a long cycle.
void RunCycle(CPaProtocol& protocol) {
    const std::string authNameCopy = protocol.authName;
    const int32_t userNumber = protocol.userNum;

    const int32_t registrationTime = protocol.clock();
    if (protocol.needRegister != 0 ||
        PeriodRunOut(registrationTime, protocol.lastRegTime, registrationPeriod)) {
        protocol.RegAppId(authNameCopy, userNumber);
        if (protocol.needRegister == 0) protocol.lastRegTime = registrationTime;
    }
    if (Stopping(protocol)) return;

    const int32_t tokenTime = protocol.clock();
    if (protocol.needRegister == 0 &&
        (protocol.needToken != 0 || PeriodRunOut(tokenTime, protocol.lastTokenTime, tokenPeriod))) {
        protocol.GetToken(protocol.RegAppIdCopy(), tokenTime);
        if (protocol.needToken == 0) protocol.lastTokenTime = tokenTime;
    }
    if (Stopping(protocol)) return;

    // Taken before the polls: poll cycles begin 9 clock seconds apart however long they take.
    const int32_t pollTime = protocol.clock();
    if (PeriodRunOut(pollTime, protocol.lastPollTime, kPollPause) && protocol.needRegister == 0 &&
        protocol.needToken == 0) {
        // Each poll runs whatever the one before it achieved.
        protocol.QueryCallStations();
        if (Stopping(protocol)) return;
        protocol.QuerySubsystems();
        if (Stopping(protocol)) return;
        protocol.QueryZones();
        protocol.lastPollTime = pollTime;
    }
}

// No exception leaves the thread but ThreadAbandoned: a failed cycle is simply followed by the
// next one, which the flags send back to whatever is still due.
void RunCycleCaught(CPaProtocol& protocol) {
    try {
        RunCycle(protocol);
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
    }
}

}  // namespace

void* CPaProtocol::RxProcess(void* self) {
    auto* protocol = static_cast<CPaProtocol*>(self);
    while (protocol->rxflag == 0) {
        // A microphone exchange in progress holds back every exchange of this thread.
        if (protocol->idle != 0) RunCycleCaught(*protocol);
        protocol->SleepTurn(protocol->rxflag);
    }
    return nullptr;
}
