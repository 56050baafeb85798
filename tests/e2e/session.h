#pragma once
// The pieces of an end-to-end session: pa-sim and fephost with the plug-in as child
// processes on loopback, their output read on threads of their own (so that neither ever
// blocks on a full pipe) and kept whole for the checks at the end.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/child_process.h"

// A child process whose standard output and error are read as they come.
class WatchedProcess {
  public:
    WatchedProcess(const std::vector<std::string>& arguments,
                   const std::map<std::string, std::optional<std::string>>& environment = {});
    ~WatchedProcess();  // kills the child if it still runs
    WatchedProcess(const WatchedProcess&) = delete;
    WatchedProcess& operator=(const WatchedProcess&) = delete;

    bool Write(const std::string& text) { return child_.Write(text); }
    void CloseInput() { child_.CloseInput(); }
    std::optional<int> WaitForExit(std::chrono::milliseconds limit);
    bool signalled() const { return child_.signalled(); }

    // The index of the first output line at or after `from` that matches `pattern`, waiting
    // up to `limit` for it; nullopt when none came.
    std::optional<std::size_t> WaitForLine(const std::regex& pattern, std::size_t from,
                                           std::chrono::milliseconds limit);
    std::vector<std::string> OutputLines() const;
    std::vector<std::string> ErrorLines() const;
    // The output lines from `from` on that match `pattern`.
    std::vector<std::string> Matching(const std::regex& pattern, std::size_t from = 0) const;

  private:
    void Collect(bool error);

    ChildProcess child_;
    mutable std::mutex mutex_;
    std::condition_variable grew_;
    std::vector<std::string> output_;
    std::vector<std::string> error_;
    bool stop_ = false;
    std::thread outputReader_;
    std::thread errorReader_;
};

// pa-sim on 127.0.0.1 with a port of the kernel's choosing, recording its grants to a file
// so that a test can look for them in every output line.
class SimProcess {
  public:
    // `options` go after the ones that choose the port and the grants file.
    explicit SimProcess(const std::vector<std::string>& options, const std::string& workDir);

    int Port() const { return port_; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    WatchedProcess& process() { return *process_; }
    // A control command on standard input, such as "revoke" or "fault zones silent".
    void Command(const std::string& line);
    // Every application id and token granted so far.
    std::vector<std::string> Grants() const;
    // Ends the simulator (by "quit"); its exit status.
    std::optional<int> Quit();

  private:
    std::string grantsFile_;
    std::unique_ptr<WatchedProcess> process_;
    int port_ = 0;
};

// fephost with the plug-in, FEPROOT pointing at a directory whose cfg/Pa4line.ini names the
// simulator, followed by `moreIni` (such as a section "Transport").
class HostProcess {
  public:
    // `moreIni` is appended to the ini file (further sections).
    HostProcess(const std::vector<std::string>& options, const std::string& serverAddress,
                const std::string& workDir, const std::string& moreIni = "");

    WatchedProcess& process() { return *process_; }
    void Command(const std::string& line);
    // Sends "quit" and waits for the end; returns how long it took, or nullopt when the host
    // did not end with status 0 within `limit`.
    std::optional<std::chrono::milliseconds> Quit(std::chrono::milliseconds limit);

  private:
    std::unique_ptr<WatchedProcess> process_;
};

// A pattern for a whole line that holds `text` literally.
std::regex LineWith(const std::string& text);
// A pattern for a whole line that is exactly `text`.
std::regex LineIs(const std::string& text);
