#pragma once
// Host objects that all take one lock of the host's, as a host's own sink, queue and log may:
// a host that destroys a protocol object while holding that lock must not deadlock.

#include <atomic>
#include <mutex>

#include "host-stand-in/stand_in_objects.h"

class LockingHost {
  public:
    LockingHost();   // also sends the host log through `lock`
    ~LockingHost();  // takes the log handler back

    class Queue final : public CCommandQueue {
      public:
        explicit Queue(LockingHost& host) : host_(host) {}
        int Count(int rtuNumber) override;
        int Get(int rtuNumber, HostCommand* command) override;
        void Pop(int rtuNumber) override;

      private:
        LockingHost& host_;
    };
    class Sink final : public CHostSink {
      public:
        explicit Sink(LockingHost& host) : host_(host) {}
        void Report(uint16_t rtuNumber, uint16_t kind, uint8_t value) override;

      private:
        LockingHost& host_;
    };

    std::mutex lock;
    StandInCommandQueue commands;  // what Queue serves, under `lock`
    Queue queue{*this};
    Sink sink{*this};
    std::atomic<int> countsEntered{0};   // Count calls begun (before the lock is taken)
    std::atomic<int> countsReturned{0};  // Count calls that returned
    std::atomic<int> reports{0};
    std::atomic<int> lines{0};
    std::atomic<int> pops{0};
};
