#include "protocol/pa_protocol.h"

#include <chrono>
#include <ctime>

#include "host/worker_thread.h"
#include "http/http_request.h"

std::atomic<int32_t> registrationPeriod{0};
std::atomic<int32_t> tokenPeriod{0};

namespace {
constexpr int32_t kMinRegistrationPeriod = 120;
constexpr int32_t kDefaultRegistrationPeriod = 1296000;  // 15 days
constexpr int32_t kMinTokenPeriod = 30;
constexpr int32_t kDefaultTokenPeriod = 3600;  // 1 hour
constexpr int kThreadPriority = 100;
constexpr auto kLoopTurn = std::chrono::milliseconds(100);
}  // namespace

int32_t CalendarSeconds() {
    return static_cast<int32_t>(std::time(nullptr));
}

CPaProtocol::CPaProtocol() : CProtocolBase(0) {}

CPaProtocol::~CPaProtocol() {
    StopThreads();
}

// Init is called by the host, so nothing may leave it: a host object or an allocation that
// throws ends it early, with the threads started so far left to the destructor.
void CPaProtocol::Init(ProtocolParams* params) try {
    // A second Init must never leave two threads of one kind on this object.
    StopThreads();
    if (params == nullptr) return;

    sink = params->sink;
    cmdQueue = params->cmdQueue;
    rtu = params->rtu;

    const int32_t registration = rtu != nullptr ? rtu->GetRegistrationPeriod() : 0;
    registrationPeriod =
        registration < kMinRegistrationPeriod ? kDefaultRegistrationPeriod : registration;
    const int32_t tokenAnswer = rtu != nullptr ? rtu->GetTokenPeriod() : 0;
    tokenPeriod = tokenAnswer < kMinTokenPeriod ? kDefaultTokenPeriod : tokenAnswer;

    zoneBitCount = 16;
    subsystemBitCount = 32;

    rxflag = 1;
    txflag = 1;
    needRegister = 1;
    needToken = 1;
    idle = 1;

    lastRegTime = 0;
    lastTokenTime = 0;
    lastPollTime = 0;
    startResult = 0;
    stopResult = 0;

    ReadIni();

    rxflag = 0;
    StartLoop(&CPaProtocol::RxProcess);
    Log(3, "RTU[%d] Create [rxprocess] thread OK! rxflag=false!", RtuNumber());

    txflag = 0;
    StartLoop(&CPaProtocol::TxProcess);
    Log(3, "RTU[%d] Create [txprocess] thread OK! txflag=false!", RtuNumber());
} catch (...) {
    try {
        Log(4, "RTU[%d] Init ended early on an internal error", RtuNumber());
    } catch (...) {
    }
}

void CPaProtocol::StartLoop(void* (*entry)(void*)) {
    {
        std::lock_guard<std::mutex> lock(loopMutex_);
        ++runningLoops_;
    }
    if (CreateWorkerThread(entry, this, kThreadPriority) == 0) LoopEnded();
}

void CPaProtocol::LoopEnded() {
    // Notify under the lock: once it is released the thread never touches the object again.
    std::lock_guard<std::mutex> lock(loopMutex_);
    --runningLoops_;
    loopsEnded_.notify_all();
}

void CPaProtocol::StopThreads() {
    std::unique_lock<std::mutex> lock(loopMutex_);
    // Set under the lock, so that a thread about to sleep either sees the flag or is woken.
    rxflag = 1;
    txflag = 1;
    stopRequested_.notify_all();
    WakeExchanges(&rxflag);
    WakeExchanges(&txflag);
    loopsEnded_.wait(lock, [this] { return runningLoops_ == 0; });
}

void CPaProtocol::SleepTurn(const std::atomic<uint8_t>& stopFlag) {
    std::unique_lock<std::mutex> lock(loopMutex_);
    stopRequested_.wait_for(lock, kLoopTurn, [&stopFlag] { return stopFlag != 0; });
}

int CPaProtocol::RtuNumber() {
    return rtu != nullptr ? rtu->GetRtuNumber() : 1;
}

void CPaProtocol::ReportState(uint16_t rtuNumber, uint16_t kind, uint8_t value) {
    if (sink != nullptr) sink->Report(rtuNumber, kind, value);
}

std::string CPaProtocol::Token() const {
    std::lock_guard<std::mutex> lock(stateMutex);
    return token;
}

std::string CPaProtocol::RegAppIdCopy() const {
    std::lock_guard<std::mutex> lock(stateMutex);
    return regAppId;
}
