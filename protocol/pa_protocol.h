#pragma once
// The protocol object: one per RTU, shared by its two worker threads.
//
// Threads: Init and the destructor run on a host thread; everything else on `rxprocess`
// (RxProcess: login and directory) or `txprocess` (TxProcess: microphone commands). The state
// is private and grouped below by the thread that writes it (docs/architecture.md, flags and
// shared state); the product's steps in other files are friends, tests go through
// protocol/pa_protocol_testing.h.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/host_objects.h"
#include "host/protocol_base.h"
#include "protocol/directory_records.h"
#include "protocol/link_outage.h"
#include "protocol/service_clock.h"
#include "protocol/transport_settings.h"

struct ThreadControl;
class SettingsValues;
class TransferEngineUse;
class CommandWatcherUse;
class CommandsInFlight;
struct DirectoryPoll;
struct HostCommand;
struct MicRequest;
struct ServerCall;
enum class MicAction;
enum class ServerCallEnd;
namespace Json {
class Value;
}

// Refresh periods, held once for the whole module: the last Init sets them for every object,
// and a change wakes every object's service loop.
extern std::atomic<int32_t> registrationPeriod;  // seconds between registrations
extern std::atomic<int32_t> tokenPeriod;         // seconds between token requests

class CPaProtocol final : public CProtocolBase {
  public:
    CPaProtocol();
    // Stops both threads (StopThreads) and lets go of the module's threads. What holds once it
    // has returned: docs/architecture.md, the end-of-life contract.
    ~CPaProtocol() override;

    int Slot2() override { return 1; }
    int Slot3() override { return 1; }
    void Init(ProtocolParams* params) override;

    // Thread bodies; `self` is the CPaProtocol. Return null when their loop ends.
    static void* RxProcess(void* self);
    static void* TxProcess(void* self);

    void ReportState(uint16_t rtuNumber, uint16_t kind, uint8_t value);
    void Log(unsigned level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void ReadIni();
    // For rxprocess while `configPending` is 1: reads the configuration again (the host's
    // reader through the gate), logging no failure that passes (Init's reading has said it).
    // Returns whether the configuration is now in place.
    bool ReadIniAgain();
    // Section "Service" of the file ReadIni has read: retryBackoffMax. Called by ReadIni.
    void ReadServiceSettings(const SettingsValues& reader);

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

    // Sets both stop flags and stops both threads (StopWorkerThreads); what holds once it has
    // returned: docs/architecture.md, the end of an object's life. Safe to call repeatedly;
    // the next StartLoop begins a fresh pair.
    void StopThreads();

    // One loop turn's sleep of 100 ms, cut short when StopThreads sets `stopFlag`.
    void SleepTurn(const std::atomic<uint8_t>& stopFlag);

    // The RTU object's number, or 1 when there is none (before Init). Like ReportState and
    // Log, a host call: on a worker thread it goes through the gate (runtime/worker_threads.h).
    int RtuNumber();

    // Copies of the shared strings, taken under `stateMutex`.
    std::string Token() const;
    std::string RegAppIdCopy() const;

  private:
    // Product functions that are the object's own steps, each in its own file of the folder
    // named beside it.
    friend struct RxProcessSteps;        // login/rx_process.cpp
    friend struct RegistrationSteps;     // login/reg_app_id.cpp
    friend struct TokenSteps;            // login/get_token.cpp
    friend struct CallStationListSteps;  // directory/query_call_stations.cpp
    friend struct SubsystemListSteps;    // directory/query_subsystems.cpp
    friend struct ZoneListSteps;         // directory/query_zones.cpp
    friend struct TxProcessSteps;        // mic/tx_process.cpp
    friend struct ConfigurationSteps;    // protocol/read_ini.cpp
    friend void RunDirectoryPoll(CPaProtocol& protocol, const DirectoryPoll& poll);
    friend uint8_t CarryOutMicCommand(CPaProtocol& protocol, const HostCommand& command,
                                      MicAction action);
    friend void RunMicRequest(CPaProtocol& protocol, const MicRequest& request,
                              const std::string& body, std::atomic<uint8_t>& resultByte);
    friend bool NoteExchangeOutcome(CPaProtocol& protocol, int result);
    friend void MarkServerReached(CPaProtocol& protocol);
    friend std::string NoteLinkOutcome(CPaProtocol& protocol, int result,
                                       const std::string& replyText, const std::string& context);
    friend ServerCallEnd CallServer(CPaProtocol& protocol, const ServerCall& call, int rtuNumber,
                                    std::string body,
                                    const std::function<void(const Json::Value& root)>& read,
                                    const std::function<void(ServerCallEnd end)>& settle);
    friend std::string NoteTlsFailure(CPaProtocol& protocol, const std::string& reason);
    friend struct ProtocolTesting;  // protocol/pa_protocol_testing.h

    // Set by the host thread in Init before it starts the threads, and read by both; rxprocess
    // writes the configuration fields only while `configPending` is 1, when txprocess reads
    // none of them.
    CHostSink* sink = nullptr;          // borrowed, never released
    CCommandQueue* cmdQueue = nullptr;  // borrowed, never released
    CRtuObject* rtu = nullptr;          // borrowed, never released
    std::string serverUrl;
    std::string authName;
    int32_t userNum = 0;
    int32_t retryBackoffMax = 0;    // seconds; the most a failed login waits; 0: 100 ms turns
    TransportSettings transport;    // plain HTTP, or HTTPS with its certificates
    int32_t zoneBitCount = 0;       // 16 after Init
    int32_t subsystemBitCount = 0;  // 32 after Init
    const ServiceClock* clock = &CalendarClock();  // borrowed; set before Init only
    // txprocess's record of the command it has taken and not yet removed (mic/
    // commands_in_flight.h), made by the first Init and kept by every later one; each command
    // thread holds it too.
    std::shared_ptr<CommandsInFlight> commandsInFlight;

    // Written by rxprocess alone (the times reset by Init before the threads start).
    std::vector<CallStationInfo> callStations;
    std::vector<SubsystemInfo> subsystems;
    std::vector<ZoneInfo> zones;
    std::string requestHeaders;  // header text of the latest directory poll
    // Signed whole seconds of calendar time.
    std::atomic<int32_t> lastRegTime{0};
    std::atomic<int32_t> lastTokenTime{0};
    std::atomic<int32_t> lastPollTime{0};

    // Written by txprocess alone (reset by Init): the result bytes of the last microphone
    // requests, which txprocess answers the command with.
    std::atomic<uint8_t> startResult{0};
    std::atomic<uint8_t> stopResult{0};

    // Shared atomics, 0 or 1, each written by the threads named beside it and read by both.
    std::atomic<uint8_t> rxflag{0};  // host thread (StopThreads, Init): rxprocess runs while 0
    std::atomic<uint8_t> txflag{0};  // host thread (StopThreads, Init): txprocess runs while 0
    std::atomic<uint8_t> needRegister{0};  // both threads: 1, register (again)
    std::atomic<uint8_t> needToken{0};     // both threads: 1, fetch a token (again)
    std::atomic<uint8_t> idle{0};  // txprocess: 1, no microphone exchange prepared or under way
    // Init and rxprocess: 1, the file, or a certificate or key file it names, is there but could
    // not be read for a reason that passes (descriptors or memory short); the configuration
    // fields hold the defaults, and no exchange is made until rxprocess has read the
    // configuration (ReadIniAgain), which then writes them before it sets this to 0.
    std::atomic<uint8_t> configPending{0};
    // Both threads: 1, a directory poll or a microphone request got a reply since the service
    // loop last looked, which ends the pacing of failed logins.
    std::atomic<uint8_t> serverReached{0};

    // Shared by both threads under `stateMutex`, never held across an exchange: rxprocess
    // writes the strings and indexes, either thread the TLS and outage records.
    std::string regAppId;
    std::string token;
    std::map<uint8_t, int32_t> callStationIndex;  // position 0.. to call-station id
    std::map<uint32_t, int32_t> subsystemIndex;   // position 0.. to subsystem id
    // The reasons for TLS failures logged since the last exchange that had none
    // (NoteTlsFailure).
    std::vector<std::string> tlsFailuresLogged;
    LinkOutage linkOutage;  // protocol/link_outage.h
    mutable std::mutex stateMutex;

    // Asks the host's thread facility for one thread body, with this object as its argument,
    // and returns at once: the body runs whenever the facility runs the thread, unless
    // StopThreads came first.
    void StartLoop(void* (*entry)(void*));
    // What Init does before it starts the threads, but for reading the configuration: takes
    // the host objects, sets the module-wide periods by the RTU object's answers, and resets
    // the flags, times and result bytes; the first one also makes the record of commands in
    // flight. Leaves both stop flags at 1.
    void TakeHostObjects(const ProtocolParams& params);
    // Defined beside the record, in mic/commands_in_flight.cpp.
    static std::shared_ptr<CommandsInFlight> NewCommandsInFlight();

    std::shared_ptr<ThreadControl> threads_;         // the current pair's; host thread only
    std::unique_ptr<TransferEngineUse> engineUse_;   // from the first Init on
    std::unique_ptr<CommandWatcherUse> watcherUse_;  // from the first Init on
};
