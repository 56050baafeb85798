#include "protocol/pa_protocol.h"

#include <chrono>

#include "protocol/settings_findings.h"
#include "runtime/command_watcher.h"
#include "runtime/transfer_engine.h"
#include "runtime/transfer_library.h"
#include "runtime/worker_threads.h"

std::atomic<int32_t> registrationPeriod{0};
std::atomic<int32_t> tokenPeriod{0};

namespace {
constexpr int32_t kMinRegistrationPeriod = 120;
constexpr int32_t kDefaultRegistrationPeriod = 1296000;  // 15 days
constexpr int32_t kMinTokenPeriod = 30;
constexpr int32_t kDefaultTokenPeriod = 3600;  // 1 hour
constexpr auto kLoopTurn = std::chrono::milliseconds(100);
}  // namespace

// libcurl is set up here, on the host's thread, never on a worker that ends on its own.
CPaProtocol::CPaProtocol() : CProtocolBase(0) {
    InitialiseTransferLibrary();
}

// No host call from here on, and none from the threads once StopThreads has begun (the end of
// an object's life as the module promises it: docs/architecture.md).
CPaProtocol::~CPaProtocol() {
    StopThreads();
    engineUse_.reset();   // the last object also waits, with a bound, for the engine thread
    watcherUse_.reset();  // and for the command watcher
}

// Init is called by the host, so nothing may leave it: a host object or an allocation that
// throws ends it early, with the threads started so far left to the destructor.
void CPaProtocol::Init(ProtocolParams* params) try {
    // A second Init must never leave two threads of one kind on this object.
    StopThreads();
    if (params == nullptr) return;

    TakeHostObjects(*params);
    ReadIni();
    LogSettingsFindings(*this);

    // Before the threads: their first exchange goes to the transfer engine, whose thread is
    // asked for here and not waited for.
    if (!engineUse_) engineUse_ = std::make_unique<TransferEngineUse>();
    // Likewise the command watcher, started here on the host's thread.
    if (!watcherUse_) watcherUse_ = std::make_unique<CommandWatcherUse>();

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

void CPaProtocol::TakeHostObjects(const ProtocolParams& params) {
    sink = params.sink;
    cmdQueue = params.cmdQueue;
    rtu = params.rtu;
    if (!commandsInFlight) commandsInFlight = NewCommandsInFlight();

    const int32_t registrationAnswer = rtu != nullptr ? rtu->GetRegistrationPeriod() : 0;
    const int32_t tokenAnswer = rtu != nullptr ? rtu->GetTokenPeriod() : 0;
    const int32_t registrationEvery = registrationAnswer < kMinRegistrationPeriod
                                          ? kDefaultRegistrationPeriod
                                          : registrationAnswer;
    const int32_t tokenEvery = tokenAnswer < kMinTokenPeriod ? kDefaultTokenPeriod : tokenAnswer;
    const bool registrationChanged =
        registrationPeriod.exchange(registrationEvery) != registrationEvery;
    const bool tokenChanged = tokenPeriod.exchange(tokenEvery) != tokenEvery;
    // The periods are the whole module's: another object's service loop may have a step due
    // now that it reckoned for later. Only on a change, so that a host starting a thousand
    // objects with the same answers does not wake every loop a thousand times.
    if (registrationChanged || tokenChanged) WakeEveryServiceLoop();

    zoneBitCount = 16;
    subsystemBitCount = 32;

    rxflag = 1;
    txflag = 1;
    needRegister = 1;
    needToken = 1;
    idle = 1;
    serverReached = 0;

    lastRegTime = 0;
    lastTokenTime = 0;
    lastPollTime = 0;
    startResult = 0;
    stopResult = 0;
}

void CPaProtocol::StartLoop(void* (*entry)(void*)) {
    if (!threads_) threads_ = MakeThreadControl();
    StartWorkerThread(threads_, entry, this);
}

void CPaProtocol::StopThreads() {
    const std::shared_ptr<ThreadControl> control = std::move(threads_);
    if (!control) {
        rxflag = 1;
        txflag = 1;
        return;
    }
    StopWorkerThreads(*control, [this] {
        rxflag = 1;
        txflag = 1;
    });
}

void CPaProtocol::SleepTurn(const std::atomic<uint8_t>& stopFlag) {
    SleepWorkerTurn(stopFlag, kLoopTurn);
}

int CPaProtocol::RtuNumber() {
    if (rtu == nullptr) return 1;
    CRtuObject* const object = rtu;
    return HostCall([object] { return object->GetRtuNumber(); });
}

void CPaProtocol::ReportState(uint16_t rtuNumber, uint16_t kind, uint8_t value) {
    if (sink == nullptr) return;
    CHostSink* const host = sink;
    HostCall([=] { host->Report(rtuNumber, kind, value); });
}

std::string CPaProtocol::Token() const {
    std::lock_guard<std::mutex> lock(stateMutex);
    return token;
}

std::string CPaProtocol::RegAppIdCopy() const {
    std::lock_guard<std::mutex> lock(stateMutex);
    return regAppId;
}
