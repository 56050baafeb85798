#pragma once
// What the front-end host gives protocol objects that a test makes and destroys itself, for
// tests of the object's shell: RTU objects, a command queue that notes who counts it, the
// shared rig's recorder for the sink and the host log, and a FEPROOT directory whose ini
// file points at a port on 127.0.0.1 that refuses connections, so that the service loop
// fails at once and never meets a real server.

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host-stand-in/stand_in_objects.h"
#include "protocol/pa_protocol.h"
#include "tests/support/host_recorder.h"
#include "tests/support/refusing_address.h"
#include "tests/support/test_site.h"
#include "tests/support/wait_for.h"

// An RTU object that counts how often it is asked for its number.
class CountingRtu final : public CRtuObject {
  public:
    CountingRtu(int number, int registrationAnswer, int tokenAnswer)
        : number_(number), registrationPeriod_(registrationAnswer), tokenPeriod_(tokenAnswer) {}
    int GetRtuNumber() override {
        ++numberAsked;
        return number_;
    }
    int GetTokenPeriod() override { return tokenPeriod_; }
    int GetRegistrationPeriod() override { return registrationPeriod_; }

    std::atomic<int> numberAsked{0};

  private:
    int number_;
    int registrationPeriod_;
    int tokenPeriod_;
};

// A command queue that remembers which threads have counted it: only `txprocess` does.
class WatchedQueue final : public CCommandQueue {
  public:
    int Count(int rtuNumber) override;
    int Get(int rtuNumber, HostCommand* command) override { return queue_.Get(rtuNumber, command); }
    void Pop(int rtuNumber) override { queue_.Pop(rtuNumber); }

    std::vector<std::thread::id> Counters();  // distinct threads since the last Forget
    void Forget();

  private:
    StandInCommandQueue queue_;
    std::mutex mutex_;
    std::vector<std::thread::id> counters_;
};

class ProtocolTestHost {
  public:
    // Points FEPROOT at a fresh directory whose ini file names the refused port.
    ProtocolTestHost();
    ~ProtocolTestHost();  // stops recording; the test destroys its objects first
    ProtocolTestHost(const ProtocolTestHost&) = delete;
    ProtocolTestHost& operator=(const ProtocolTestHost&) = delete;

    // A new RTU object that lives as long as this host.
    CountingRtu& AddRtu(int number, int registrationAnswer = 0, int tokenAnswer = 0);
    ProtocolParams ParamsFor(CountingRtu& rtu);

    std::vector<LogLine> Lines() const { return recorder_.Lines(); }
    size_t ReportCount() const { return recorder_.Reports().size(); }
    // Called on the logging thread for each line, before it is recorded.
    void OnLine(std::function<void(const LogLine&)> watcher) {
        recorder_.SetLogHook(std::move(watcher));
    }

    std::string serverAddress() const { return refusingAddress_.BaseAddress(); }
    const std::string& root() const { return root_.path(); }
    WatchedQueue queue;

  private:
    RefusingAddress refusingAddress_;
    TemporaryDirectory root_;
    HostRecorder recorder_;
    std::deque<CountingRtu> rtus_;
};

// Threads of this process at the moment, as the kernel counts them.
size_t ThreadsInProcess();
