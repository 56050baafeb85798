/*
 * Registers one callback with the sink and one with the host log; both copy the current hook under
 * the lock, run it without the lock, and then append to the record. A hook may therefore block or
 * call the recorder itself without a deadlock, and what it is called for is not yet in the record.
 */
#include "tests/support/host_recorder.h"

#include <utility>

#include "host/host_log.h"

HostRecorder::HostRecorder()
    : sink_([this](uint16_t rtuNumber, uint16_t kind, uint8_t value) {
          const SinkReport report{rtuNumber, kind, value};
          std::function<void(const SinkReport&)> hook;
          {
              std::lock_guard<std::mutex> lock(mutex_);
              hook = reportHook_;
          }
          if (hook) hook(report);
          std::lock_guard<std::mutex> lock(mutex_);
          reports_.push_back(report);
      }) {
    SetHostLogHandler([this](int rtuNumber, unsigned level, const std::string& text) {
        const LogLine line{rtuNumber, level, text};
        std::function<void(const LogLine&)> hook;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            hook = logHook_;
        }
        if (hook) hook(line);
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
    });
}

HostRecorder::~HostRecorder() {
    // The handler holds a pointer to this object, so it is replaced before the members go.
    SetHostLogHandler({});
}

std::vector<LogLine> HostRecorder::Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::vector<SinkReport> HostRecorder::Reports() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
}

std::vector<SinkReport> HostRecorder::TakeReports() {
    std::vector<SinkReport> taken;
    std::lock_guard<std::mutex> lock(mutex_);
    // Taking and emptying happen under one lock, so a report that arrives meanwhile is neither
    // lost nor returned twice.
    taken.swap(reports_);
    return taken;
}

void HostRecorder::SetReportHook(std::function<void(const SinkReport&)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A call already under way runs on with its own copy of the old hook.
    reportHook_ = std::move(hook);
}

void HostRecorder::SetLogHook(std::function<void(const LogLine&)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    logHook_ = std::move(hook);
}

void HostRecorder::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
    reports_.clear();
}
