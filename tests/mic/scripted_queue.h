#pragma once
// A host command queue that records every call the command thread makes, with its time, and
// fails or throws on the calls a test names. Thread-safe.

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "host/host_objects.h"

class ScriptedQueue final : public CCommandQueue {
  public:
    enum class Call { kCount, kGet, kPop };
    struct Record {
        Call call;
        int rtuNumber;
        bool failed;  // a Get that reported failure, or a call that threw
        std::chrono::steady_clock::time_point at;
    };

    void Push(const HostCommand& command);
    // The next `count` Get calls report failure (result 0) and copy nothing.
    void FailGets(int count);
    // The next call of this kind throws.
    void ThrowOnNext(Call call);

    int Count(int rtuNumber) override;
    int Get(int rtuNumber, HostCommand* command) override;
    void Pop(int rtuNumber) override;

    size_t Size() const;
    std::vector<Record> Records() const;
    int Pops() const;

  private:
    bool TakeThrow(Call call);                         // under mutex_
    void Note(Call call, int rtuNumber, bool failed);  // under mutex_

    mutable std::mutex mutex_;
    std::deque<HostCommand> commands_;
    std::vector<Record> records_;
    int failingGets_ = 0;
    std::vector<Call> throws_;
};

std::string NameOf(ScriptedQueue::Call call);
