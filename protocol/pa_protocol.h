#pragma once
// The protocol object: one per RTU, shared by its two worker threads.
//
// Threads: Init and the destructor run on a host thread; everything else on `rxprocess`
// (RxProcess: login and directory) or `txprocess` (TxProcess: microphone commands).
// Flags, times and result bytes are atomics. `token`, `regAppId`, `callStationIndex` and
// `subsystemIndex` are shared between the two threads and are read and written only while
// `stateMutex` is held; the lock is never held across an HTTP exchange (copy what a request
// needs, unlock, send). The lists and `requestHeaders` belong to `rxprocess` alone.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "directory/directory_records.h"
#include "host/host_objects.h"
#include "host/protocol_base.h"

// Refresh periods, held once for the whole module: the last Init sets them for every object.
extern std::atomic<int32_t> registrationPeriod;  // seconds between registrations
extern std::atomic<int32_t> tokenPeriod;         // seconds between token requests

// Source of calendar time in whole seconds; a seam so tests can move the clock.
using ClockFunction = int32_t (*)();
int32_t CalendarSeconds();

class CPaProtocol final : public CProtocolBase {
  public:
    CPaProtocol();
    ~CPaProtocol() override;  // stops both threads and waits until their loops have ended

    int Slot2() override { return 1; }
    int Slot3() override { return 1; }
    void Init(ProtocolParams* params) override;

    // Thread bodies; `self` is the CPaProtocol. Return null when their loop ends.
    static void* RxProcess(void* self);
    static void* TxProcess(void* self);

    void ReportState(uint16_t rtuNumber, uint16_t kind, uint8_t value);
    void Log(unsigned level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void ReadIni();

    void RegAppId(std::string authNameCopy, int32_t userNumber);
    void GetToken(std::string appId, int32_t timeKey);
    void QueryCallStations();
    void QuerySubsystems();
    void QueryZones();

    int32_t CallStationIdAt(uint8_t position);
    std::vector<int32_t> MapSubsystemIds(std::vector<uint32_t> positions);
    void StartMic(int32_t callStationId, std::vector<int32_t> subsystemIds,
                  std::vector<uint16_t> zoneIds);
    void StopMic(int32_t callStationId);

    // Sets both stop flags, wakes both threads from their sleep and their exchange, and waits
    // until both loops have ended. Safe to call repeatedly.
    void StopThreads();

    // One loop turn's sleep of 100 ms, cut short when StopThreads sets `stopFlag`.
    void SleepTurn(const std::atomic<uint8_t>& stopFlag);

    // The RTU object's number, or 1 when there is none (before Init).
    int RtuNumber();

    // Copies of the shared strings, taken under `stateMutex`.
    std::string Token() const;
    std::string RegAppIdCopy() const;

    // --- host objects (borrowed, never released) ---
    CHostSink* sink = nullptr;
    CCommandQueue* cmdQueue = nullptr;
    CRtuObject* rtu = nullptr;

    // --- flags: 0 or 1 ---
    std::atomic<uint8_t> rxflag{0};        // stop flag of rxprocess: runs while 0
    std::atomic<uint8_t> txflag{0};        // stop flag of txprocess: runs while 0
    std::atomic<uint8_t> needRegister{0};  // 1: register (again)
    std::atomic<uint8_t> needToken{0};     // 1: fetch a token (again)
    std::atomic<uint8_t> idle{0};          // 1: no microphone exchange prepared or under way

    // --- times: signed whole seconds of calendar time ---
    std::atomic<int32_t> lastRegTime{0};
    std::atomic<int32_t> lastTokenTime{0};
    std::atomic<int32_t> lastPollTime{0};

    // --- result bytes of the last microphone requests ---
    std::atomic<uint8_t> startResult{0};
    std::atomic<uint8_t> stopResult{0};

    // --- directory (lists: rxprocess only; indexes: under stateMutex) ---
    std::vector<CallStationInfo> callStations;
    std::vector<SubsystemInfo> subsystems;
    std::vector<ZoneInfo> zones;
    std::map<uint8_t, int32_t> callStationIndex;  // position 0.. to call-station id
    std::map<uint32_t, int32_t> subsystemIndex;   // position 0.. to subsystem id

    // --- configuration, written by ReadIni before the threads start ---
    std::string serverUrl;
    std::string authName;
    int32_t userNum = 0;

    std::string requestHeaders;  // header text of the latest directory poll (rxprocess only)
    std::string regAppId;        // under stateMutex
    std::string token;           // under stateMutex

    int32_t zoneBitCount = 0;       // 16 after Init
    int32_t subsystemBitCount = 0;  // 32 after Init

    ClockFunction clock = &CalendarSeconds;  // set before Init only
    mutable std::mutex stateMutex;

    // Called by each thread body as its very last touch of the object: after it returns,
    // the destructor may run.
    void LoopEnded();

    // Starts one thread body through the host's thread facility and counts it as running
    // until its LoopEnded, so the destructor and a second Init can wait for it. Init starts
    // both; a test may start one alone on an object it set up by hand.
    void StartLoop(void* (*entry)(void*));

  private:
    std::mutex loopMutex_;
    std::condition_variable loopsEnded_;
    std::condition_variable stopRequested_;  // ends a SleepTurn early
    int runningLoops_ = 0;
};
