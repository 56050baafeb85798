#pragma once
// Host objects that throw where a test says, to show that no exception from the host ends
// the command thread. Thread-safe.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "host/host_objects.h"
#include "tests/support/protocol_rig.h"

// Records every report and throws on the reports a test names, once each.
class ThrowingSink final : public CHostSink {
  public:
    // The next report of this kind throws (after it was recorded as failed).
    void ThrowOnNext(uint16_t kind) {
        std::lock_guard<std::mutex> lock(mutex_);
        throwKinds_.push_back(kind);
    }
    void Report(uint16_t rtuNumber, uint16_t kind, uint8_t value) override {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = throwKinds_.begin(); it != throwKinds_.end(); ++it) {
            if (*it != kind) continue;
            throwKinds_.erase(it);
            throw std::runtime_error("sink");
        }
        reports_.push_back({rtuNumber, kind, value});
    }
    std::vector<SinkReport> Reports() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<uint16_t> throwKinds_;
    std::vector<SinkReport> reports_;
};

// An RTU whose number request throws once, on the call a test names (1 = the first).
class ThrowingRtu final : public CRtuObject {
  public:
    explicit ThrowingRtu(int number) : number_(number) {}
    void ThrowOnCall(int call) { throwOnCall_ = call; }
    int GetRtuNumber() override {
        if (++calls_ == throwOnCall_) throw std::runtime_error("rtu");
        return number_;
    }
    int GetTokenPeriod() override { return 0; }
    int GetRegistrationPeriod() override { return 0; }

  private:
    int number_;
    std::atomic<int> calls_{0};
    std::atomic<int> throwOnCall_{0};
};
