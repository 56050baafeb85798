#pragma once
// Concrete host objects for the stand-in host program, the tests and the benchmarks. They are
// test doubles, so they live apart from the host framework library that a protocol links.

#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "host/host_objects.h"

// An RTU with a number and the two refresh periods it answers.
class StandInRtu final : public CRtuObject {
  public:
    StandInRtu(int number, int registrationSeconds, int tokenSeconds)
        : number_(number), registrationPeriod_(registrationSeconds), tokenPeriod_(tokenSeconds) {}
    int GetRtuNumber() override { return number_; }
    int GetTokenPeriod() override { return tokenPeriod_; }
    int GetRegistrationPeriod() override { return registrationPeriod_; }

  private:
    int number_;
    int registrationPeriod_;
    int tokenPeriod_;
};

// Per-RTU FIFO queues of command records. Thread-safe: the host pushes from its own thread
// while a protocol's command thread counts, copies and pops.
class StandInCommandQueue final : public CCommandQueue {
  public:
    void Push(int rtuNumber, const HostCommand& command);
    int Count(int rtuNumber) override;
    int Get(int rtuNumber, HostCommand* command) override;  // 0 when the queue is empty
    void Pop(int rtuNumber) override;                       // no effect on an empty queue

  private:
    std::mutex mutex_;
    std::map<int, std::deque<HostCommand>> queues_;
};

// Forwards every report to a handler the host program installs. Thread-safe.
class StandInSink final : public CHostSink {
  public:
    using Handler = std::function<void(uint16_t rtuNumber, uint16_t kind, uint8_t value)>;
    explicit StandInSink(Handler handler) : handler_(std::move(handler)) {}
    void Report(uint16_t rtuNumber, uint16_t kind, uint8_t value) override;

  private:
    std::mutex mutex_;
    Handler handler_;
};
