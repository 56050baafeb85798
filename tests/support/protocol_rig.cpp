#include "tests/support/protocol_rig.h"

#include <atomic>
#include <cstdlib>
#include <utility>

#include "http/exchange_calendar_testing.h"
#include "protocol/pa_protocol_testing.h"

namespace {

// Atomic because a test may step it while other threads read it.
std::atomic<int32_t> testNow{1700000000};

class SteppedClock final : public ServiceClock {
  public:
    int32_t Now() const override { return testNow; }
    // It stands at the start of the second it was set to.
    int32_t MillisecondsInto(int32_t) const override { return 0; }
    bool StepsRingServiceLoop() const override { return false; }
};

}  // namespace

const ServiceClock& TestClock() {
    // Never deleted, so the reference stays valid for threads still running at process exit.
    static const SteppedClock* const clock = new SteppedClock;
    return *clock;
}
void SetTestClock(int32_t seconds) {
    testNow = seconds;
}
void AdvanceTestClock(int32_t seconds) {
    testNow += seconds;
}

ExchangesOnTestClock::ExchangesOnTestClock(int32_t seconds) {
    // The time is set before the calendar is switched, so no exchange is judged by an older test
    // time.
    SetTestClock(seconds);
    UseExchangeCalendarForTesting([] { return int64_t{TestClock().Now()}; });
}

ExchangesOnTestClock::~ExchangesOnTestClock() {
    UseExchangeCalendarForTesting(nullptr);
}

// The member rtu reads the parameter before options_ moves from it, and serverUrl_ is built from
// the member serverAddress_, not from the moved-from argument.
ProtocolRig::ProtocolRig(std::string serverAddress, RigOptions options)
    : rtu(options.rtuNumber, options.registrationPeriod, options.tokenPeriod),
      options_(std::move(options)),
      serverAddress_(std::move(serverAddress)),
      serverUrl_("http://" + serverAddress_),
      protocol_(std::make_unique<CPaProtocol>()) {
    if (options_.testClock) ProtocolTesting::State(*protocol_).clock = &TestClock();
}

ProtocolRig::~ProtocolRig() {
    protocol_.reset();
}

CPaProtocol& ProtocolRig::Bare() {
    CPaProtocol& p = *protocol_;
    ProtocolTesting::SetUpWithoutThreads(p, Params());
    // What ReadIni would take from the file that Start writes.
    ProtocolTesting::State(p).serverUrl = serverUrl_;
    ProtocolTesting::State(p).authName = options_.authName;
    ProtocolTesting::State(p).userNum = std::atoi(options_.userNum.c_str());
    return p;
}

CPaProtocol& ProtocolRig::Start() {
    // Made once: a Start after Renew writes its ini file into the same directory.
    if (!root_) root_ = std::make_unique<TemporaryDirectory>();
    std::string ini = LoginSection(serverAddress_, options_.authName, options_.userNum);
    if (!options_.retryBackoffMax.empty()) {
        ini += "[Service]\nretry_backoff_max=" + options_.retryBackoffMax + "\n";
    }
    WriteIniFile(root_->path(), ini);
    UseSiteRoot(root_->path());
    ProtocolParams params = Params();
    protocol_->Init(&params);
    return *protocol_;
}

std::chrono::milliseconds ProtocolRig::Destroy() {
    const auto begin = std::chrono::steady_clock::now();
    protocol_.reset();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 begin);
}

ProtocolParams ProtocolRig::Params() {
    ProtocolParams params;
    params.sink = recorder.Sink();
    params.cmdQueue = &queue;
    params.rtu = &rtu;
    return params;
}

void ProtocolRig::Renew() {
    // The clock belongs to the object's state, so a new object has to be given it again.
    protocol_ = std::make_unique<CPaProtocol>();
    if (options_.testClock) ProtocolTesting::State(*protocol_).clock = &TestClock();
}
