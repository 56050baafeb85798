#pragma once
// Control commands typed on standard input, one per line, read on a thread of its own.

#include <atomic>
#include <functional>
#include <string>
#include <thread>

class CommandInput {
  public:
    using LineHandler = std::function<void(const std::string& line)>;

    // Reads file descriptor `fd` until its end, an error, or Stop.
    CommandInput(int fd, LineHandler handler);
    ~CommandInput();
    CommandInput(const CommandInput&) = delete;
    CommandInput& operator=(const CommandInput&) = delete;

    void Stop();

  private:
    void Loop();

    const int fd_;
    LineHandler handler_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
