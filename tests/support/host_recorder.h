#pragma once
// What a host receives from its protocol objects, recorded: every host log line and every
// sink report. For tests, fuzz targets and anything else that looks at what reached the host.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host-stand-in/stand_in_objects.h"

struct LogLine {
    int rtuNumber = 0;
    unsigned level = 0;
    std::string text;
    bool operator==(const LogLine& other) const {
        return rtuNumber == other.rtuNumber && level == other.level && text == other.text;
    }
};

struct SinkReport {
    uint16_t rtuNumber = 0;
    uint16_t kind = 0;
    uint8_t value = 0;
    bool operator==(const SinkReport& other) const {
        return rtuNumber == other.rtuNumber && kind == other.kind && value == other.value;
    }
};

// Records every host log line and every sink report while it lives. The host log has one
// handler per process, so only one recorder may live at a time. Thread-safe.
class HostRecorder {
  public:
    HostRecorder();
    ~HostRecorder();
    HostRecorder(const HostRecorder&) = delete;
    HostRecorder& operator=(const HostRecorder&) = delete;

    std::vector<LogLine> Lines() const;
    std::vector<SinkReport> Reports() const;
    // The reports recorded so far, which are forgotten.
    std::vector<SinkReport> TakeReports();
    void Clear();
    CHostSink* Sink() { return &sink_; }
    // Runs on the reporting thread before each report is recorded, outside the recorder's
    // lock: a host whose sink is slow or blocks. Empty: none.
    void SetReportHook(std::function<void(const SinkReport&)> hook);
    // Likewise before each log line is recorded: a host whose log is slow or blocks.
    void SetLogHook(std::function<void(const LogLine&)> hook);

  private:
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
    std::vector<SinkReport> reports_;
    std::function<void(const SinkReport&)> reportHook_;  // under mutex_
    std::function<void(const LogLine&)> logHook_;        // under mutex_
    StandInSink sink_;
};
