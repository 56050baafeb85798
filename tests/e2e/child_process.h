#pragma once
// A program run as a child of the test, with its standard input, output and error on pipes,
// for end-to-end tests of the stand-in host and other tools.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/spawned_child.h"

class ChildProcess {
  public:
    // Starts `arguments[0]` with `arguments`, in this process's environment changed by
    // `environment` (a name mapped to nullopt is removed). Throws when it cannot start.
    explicit ChildProcess(const std::vector<std::string>& arguments,
                          const EnvironmentChanges& environment = {});
    ~ChildProcess();  // kills the child if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Writes to the child's standard input; false when the child no longer reads it.
    bool Write(const std::string& text);
    void CloseInput();

    // The next line of standard output or error, without its line end. False when none came
    // within `limit` or the stream ended.
    bool ReadOutputLine(std::string& line, std::chrono::milliseconds limit);
    bool ReadErrorLine(std::string& line, std::chrono::milliseconds limit);
    // Everything the stream still holds until it ends or `limit` passes.
    std::string ReadRestOfOutput(std::chrono::milliseconds limit);
    std::string ReadRestOfError(std::chrono::milliseconds limit);

    // Waits for the child to end; returns its exit status, or nullopt when it still runs
    // after `limit` (or ended by a signal, which `signalled()` then tells).
    std::optional<int> WaitForExit(std::chrono::milliseconds limit);
    bool signalled() const { return signalled_; }
    pid_t pid() const { return pid_; }  // for sending the child a signal

  private:
    struct Stream {
        int fd = -1;
        std::string buffer;
        bool ended = false;
    };
    bool ReadLine(Stream& stream, std::string& line, std::chrono::milliseconds limit);
    std::string ReadRest(Stream& stream, std::chrono::milliseconds limit);
    // Reads what is there within `limit`; false when nothing more can come.
    bool Fill(Stream& stream, std::chrono::milliseconds limit);

    pid_t pid_ = -1;
    int input_ = -1;
    Stream output_;
    Stream error_;
    bool exited_ = false;
    bool signalled_ = false;
    int status_ = 0;
};
