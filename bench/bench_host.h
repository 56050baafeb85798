#pragma once
// A minimal front-end host for the benchmarks: loads the plug-in as the host does, runs any
// number of RTUs against one server address, and counts what they report and log. Its own
// work per report or log line is a few counter updates, so what the process spends is the
// plug-in's.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host-stand-in/stand_in_objects.h"
#include "host/protocol_base.h"
#include "tests/support/test_site.h"

struct RtuCounts {
    std::atomic<long> linkUp{0};         // kind-1 reports with value 1
    std::atomic<long> linkDown{0};       // kind-1 reports with value 0
    std::atomic<long> zonePolls{0};      // zone polls that took a list: one per finished cycle
    std::atomic<long> registrations{0};  // registrations the server granted
};

// The ini file's "Transport" section with the given values, or nothing when `keepAlive` is
// empty (the plug-in's defaults); an empty `maxConnections` leaves that key out.
std::string TransportSection(const std::string& keepAlive, const std::string& maxConnections);

class BenchHost {
  public:
    using AnswerObserver = std::function<void(uint16_t rtuNumber, uint8_t value)>;

    // Loads the plug-in at `pluginPath` and points FEPROOT at a configuration naming
    // `serverAddress`, with `extraIni` (whole sections) after the login section. Throws when
    // the plug-in cannot be loaded or the file not written.
    BenchHost(const std::string& pluginPath, const std::string& serverAddress,
              const std::string& extraIni = std::string());
    ~BenchHost();  // destroys every RTU's object, then removes the configuration
    BenchHost(const BenchHost&) = delete;
    BenchHost& operator=(const BenchHost&) = delete;

    // Called on a plug-in thread for every command answer (kind 2), right as it is made.
    // Set before StartRtus.
    void OnAnswer(AnswerObserver observer) { answerObserver_ = std::move(observer); }

    // Creates and starts the objects of RTUs 1 to `count`, one after the other as a host
    // does at start-up. Call once.
    void StartRtus(int count);
    // Creates and starts one more RTU, `number` above those of StartRtus, whose object reads
    // a configuration naming `serverAddress` with `extraIni` (the others keep what they read
    // at their Init). Its reports and log lines are not counted.
    void AddRtu(int number, const std::string& serverAddress, const std::string& extraIni);
    // Waits until every RTU has finished a poll cycle, or `limit` has passed; returns how
    // many had.
    int WaitUntilPolling(std::chrono::seconds limit) const;
    // Destroys the objects side by side (each waits for its threads). Called by the
    // destructor too.
    void StopRtus();

    void Push(int rtuNumber, const HostCommand& command) { queue_.Push(rtuNumber, command); }

    // Sums over all RTUs.
    long LinkUp() const;
    long LinkDown() const;
    long ZonePolls() const;
    // Each RTU's zone polls so far, RTU 1 first.
    std::vector<long> ZonePollsOfEach() const;
    long Registrations() const;

  private:
    // Creates one object for RTU `number` and runs its Init with the configuration as it stands.
    void StartRtu(int number);
    void Report(uint16_t rtuNumber, uint16_t kind, uint8_t value);
    void LogLine(int rtuNumber, const std::string& line);
    RtuCounts* CountsOf(int rtuNumber) const;

    CreateProtocolFunction createProtocol_ = nullptr;
    TemporaryDirectory root_;  // FEPROOT: the configuration the objects read
    std::string serverAddress_;
    std::string extraIni_;
    AnswerObserver answerObserver_;
    std::unique_ptr<RtuCounts[]> counts_;  // index = RTU number - 1
    int rtuCount_ = 0;
    StandInCommandQueue queue_;
    StandInSink sink_;
    std::deque<StandInRtu> rtus_;  // a deque keeps every RTU object where it was made
    std::vector<CProtocolBase*> protocols_;
};
