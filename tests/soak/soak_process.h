#pragma once
// A program that the soak runs: its standard input on a pipe, and every line of its standard
// output and error handed, as it comes, to a callback and to a file of its own.

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

enum class Stream { kOutput, kError };

class SoakProcess {
  public:
    // Called on a reader thread for every whole line, without its line end.
    using LineHandler = std::function<void(Stream stream, const std::string& line)>;

    // Starts `arguments[0]`; `environment` adds to or replaces this process's variables.
    // The two streams go to `logPrefix` + ".out" and + ".err". Throws when it cannot start.
    SoakProcess(const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& environment, const std::string& logPrefix,
                LineHandler handler);
    ~SoakProcess();  // kills the program if it still runs
    SoakProcess(const SoakProcess&) = delete;
    SoakProcess& operator=(const SoakProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Writes to the program's standard input; false once it no longer reads it.
    bool Write(const std::string& text);

    // Waits for the program to end and for the last line of both streams; returns its exit
    // status, or 128 + the signal that ended it, or nullopt if it still runs after `limit`.
    std::optional<int> WaitForExit(std::chrono::milliseconds limit);

  private:
    void ReadStream(int fd, Stream stream, std::FILE* log);

    pid_t pid_ = -1;
    int input_ = -1;
    LineHandler handler_;
    std::mutex inputMutex_;
    std::FILE* outputLog_ = nullptr;
    std::FILE* errorLog_ = nullptr;
    std::thread outputReader_;
    std::thread errorReader_;
    std::optional<int> status_;
};
