#include "tests/support/protocol_rig.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "host/host_log.h"

namespace {

std::atomic<int32_t> testNow{1700000000};

std::string MakeRootDirectory() {
    char pattern[] = "/tmp/pa4line-rig-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

}  // namespace

int32_t TestClock() {
    return testNow;
}
void SetTestClock(int32_t seconds) {
    testNow = seconds;
}
void AdvanceTestClock(int32_t seconds) {
    testNow += seconds;
}

HostRecorder::HostRecorder()
    : sink_([this](uint16_t rtuNumber, uint16_t kind, uint8_t value) {
          const SinkReport report{rtuNumber, kind, value};
          std::function<void(const SinkReport&)> hook;
          {
              std::lock_guard<std::mutex> lock(mutex_);
              hook = reportHook_;
          }
          if (hook) hook(report);
          std::lock_guard<std::mutex> lock(mutex_);
          reports_.push_back(report);
      }) {
    SetHostLogHandler([this](int rtuNumber, unsigned level, const std::string& text) {
        const LogLine line{rtuNumber, level, text};
        std::function<void(const LogLine&)> hook;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            hook = logHook_;
        }
        if (hook) hook(line);
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
    });
}

HostRecorder::~HostRecorder() {
    SetHostLogHandler({});
}

std::vector<LogLine> HostRecorder::Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::vector<SinkReport> HostRecorder::Reports() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
}

void HostRecorder::SetReportHook(std::function<void(const SinkReport&)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    reportHook_ = std::move(hook);
}

void HostRecorder::SetLogHook(std::function<void(const LogLine&)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    logHook_ = std::move(hook);
}

void HostRecorder::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
    reports_.clear();
}

ProtocolRig::ProtocolRig(std::string serverAddress, RigOptions options)
    : rtu(options.rtuNumber, options.registrationPeriod, options.tokenPeriod),
      options_(std::move(options)),
      serverAddress_(std::move(serverAddress)),
      serverUrl_("http://" + serverAddress_),
      engineUse_(serverUrl_),
      protocol_(std::make_unique<CPaProtocol>()) {
    if (options_.testClock) protocol_->clock = &TestClock;
}

ProtocolRig::~ProtocolRig() {
    protocol_.reset();
    if (!rootDirectory_.empty()) {
        std::remove((rootDirectory_ + "/cfg/Pa4line.ini").c_str());
        rmdir((rootDirectory_ + "/cfg").c_str());
        rmdir(rootDirectory_.c_str());
    }
}

CPaProtocol& ProtocolRig::Bare() {
    CPaProtocol& p = *protocol_;
    p.sink = recorder.Sink();
    p.cmdQueue = &queue;
    p.rtu = &rtu;
    p.serverUrl = serverUrl_;
    p.authName = options_.authName;
    p.userNum = std::atoi(options_.userNum.c_str());
    p.zoneBitCount = 16;
    p.subsystemBitCount = 32;
    p.needRegister = 1;
    p.needToken = 1;
    p.idle = 1;
    // The module-wide periods, by Init's rule for what the RTU object answers.
    registrationPeriod = options_.registrationPeriod < 120 ? 1296000 : options_.registrationPeriod;
    tokenPeriod = options_.tokenPeriod < 30 ? 3600 : options_.tokenPeriod;
    return p;
}

CPaProtocol& ProtocolRig::Start() {
    if (rootDirectory_.empty()) rootDirectory_ = MakeRootDirectory();
    mkdir((rootDirectory_ + "/cfg").c_str(), 0700);
    {
        std::ofstream ini(rootDirectory_ + "/cfg/Pa4line.ini");
        ini << "[LoginInfo]\nserver_urls=" << serverAddress_ << "\nauthName=" << options_.authName
            << "\nuserNum=" << options_.userNum << "\n";
        if (!options_.retryBackoffMax.empty()) {
            ini << "[Service]\nretry_backoff_max=" << options_.retryBackoffMax << "\n";
        }
    }
    setenv("FEPROOT", rootDirectory_.c_str(), 1);
    ProtocolParams params;
    params.sink = recorder.Sink();
    params.cmdQueue = &queue;
    params.rtu = &rtu;
    protocol_->Init(&params);
    return *protocol_;
}

std::chrono::milliseconds ProtocolRig::Destroy() {
    const auto begin = std::chrono::steady_clock::now();
    protocol_.reset();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 begin);
}

void ProtocolRig::Renew() {
    protocol_ = std::make_unique<CPaProtocol>();
    if (options_.testClock) protocol_->clock = &TestClock;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
