#pragma once
// A protocol object wired to stand-in host objects, with everything the host receives from
// it recorded: log lines and sink reports. For tests that drive the object as the host does.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host-stand-in/stand_in_objects.h"
#include "protocol/pa_protocol.h"
#include "runtime/transfer_engine.h"

struct LogLine {
    int rtuNumber = 0;
    unsigned level = 0;
    std::string text;
    bool operator==(const LogLine& other) const {
        return rtuNumber == other.rtuNumber && level == other.level && text == other.text;
    }
};

struct SinkReport {
    uint16_t rtuNumber = 0;
    uint16_t kind = 0;
    uint8_t value = 0;
    bool operator==(const SinkReport& other) const {
        return rtuNumber == other.rtuNumber && kind == other.kind && value == other.value;
    }
};

// Records every host log line and every sink report while it lives. The host log has one
// handler per process, so only one recorder may live at a time. Thread-safe.
class HostRecorder {
  public:
    HostRecorder();
    ~HostRecorder();
    HostRecorder(const HostRecorder&) = delete;
    HostRecorder& operator=(const HostRecorder&) = delete;

    std::vector<LogLine> Lines() const;
    std::vector<SinkReport> Reports() const;
    void Clear();
    CHostSink* Sink() { return &sink_; }
    // Runs on the reporting thread before each report is recorded, outside the recorder's
    // lock: a host whose sink is slow or blocks. Empty: none.
    void SetReportHook(std::function<void(const SinkReport&)> hook);
    // Likewise before each log line is recorded: a host whose log is slow or blocks.
    void SetLogHook(std::function<void(const LogLine&)> hook);

  private:
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
    std::vector<SinkReport> reports_;
    std::function<void(const SinkReport&)> reportHook_;  // under mutex_
    std::function<void(const LogLine&)> logHook_;        // under mutex_
    StandInSink sink_;
};

// The `clock` seam: a calendar clock that moves only when a test moves it.
int32_t TestClock();
void SetTestClock(int32_t seconds);
void AdvanceTestClock(int32_t seconds);

struct RigOptions {
    int rtuNumber = 7;
    int registrationPeriod = 0;  // as the RTU object answers; below 120 means the default
    int tokenPeriod = 0;         // as the RTU object answers; below 30 means the default
    std::string authName = "vkad";
    std::string userNum = "5806";  // as written in the ini file
    bool testClock = true;         // use TestClock instead of the calendar
    std::string retryBackoffMax;   // section "Service" of the ini file; empty: no such section
};

class ProtocolRig {
  public:
    // `serverAddress` is what the ini file's "server_urls" holds, e.g. "127.0.0.1:8086".
    explicit ProtocolRig(std::string serverAddress, RigOptions options = {});
    ~ProtocolRig();  // destroys the protocol object (which stops its threads) first
    ProtocolRig(const ProtocolRig&) = delete;
    ProtocolRig& operator=(const ProtocolRig&) = delete;

    // The object (and the module-wide periods) as Init leaves them, but without the two
    // threads, so that a test can run operations one at a time or start one thread alone.
    CPaProtocol& Bare();
    // Writes the ini file, points FEPROOT at it and runs Init: both threads run.
    CPaProtocol& Start();
    // Destroys the protocol object and returns how long that took.
    std::chrono::milliseconds Destroy();
    // After Destroy: a new protocol object with the same host objects, as a host that
    // creates the RTU's object again in the same process. Start runs its Init.
    void Renew();

    CPaProtocol& protocol() { return *protocol_; }
    const std::string& serverUrl() const { return serverUrl_; }

    HostRecorder recorder;
    StandInRtu rtu;
    StandInCommandQueue queue;

  private:
    RigOptions options_;
    std::string serverAddress_;
    std::string serverUrl_;
    std::string rootDirectory_;
    // For an object set up by hand, which has no Init to take it; outlives the object.
    TransferEngineUse engineUse_;
    std::unique_ptr<CPaProtocol> protocol_;
};

// Polls `condition` every 10 ms until it holds or `limit` has passed; returns its last value.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit);
