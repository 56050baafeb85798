#pragma once
// A server handler that holds its reply back until the test opens the gate or a limit has
// passed, so that an exchange can be caught in the middle. Thread-safe.

#include <chrono>
#include <condition_variable>
#include <mutex>

class Gate {
  public:
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    // Returns whether the gate was opened before `limit` passed.
    bool Wait(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return opened_.wait_for(lock, limit, [this] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};
