#pragma once
// A protocol object wired to stand-in host objects, with everything the host receives from
// it recorded: log lines and sink reports. For tests that drive the object as the host does,
// or one operation or one thread at a time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "host-stand-in/stand_in_objects.h"
#include "protocol/pa_protocol.h"
#include "runtime/transfer_engine.h"
#include "tests/support/host_recorder.h"
#include "tests/support/test_site.h"
#include "tests/support/wait_for.h"

// A calendar clock that moves only when a test moves it, by whole seconds. Nothing rings the
// service loop on its steps, so the loop looks at it every second.
const ServiceClock& TestClock();
void SetTestClock(int32_t seconds);
void AdvanceTestClock(int32_t seconds);

// While it lives, every exchange of the process judges its bound by TestClock, which it sets
// to `seconds` first; a test steps it with AdvanceTestClock while an exchange is under way.
class ExchangesOnTestClock {
  public:
    explicit ExchangesOnTestClock(int32_t seconds);
    ~ExchangesOnTestClock();
    ExchangesOnTestClock(const ExchangesOnTestClock&) = delete;
    ExchangesOnTestClock& operator=(const ExchangesOnTestClock&) = delete;
};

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
    ProtocolParams Params();  // the host objects above, as Init is given them

    RigOptions options_;
    std::string serverAddress_;
    std::string serverUrl_;
    std::unique_ptr<TemporaryDirectory> root_;  // from the first Start on
    // For an object set up by hand, which has no Init to take it; outlives the object.
    TransferEngineUse engineUse_;
    std::unique_ptr<CPaProtocol> protocol_;
};
