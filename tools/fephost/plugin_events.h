#pragma once
// What the plug-in hands the host during a check: its log lines and its reports, in the
// order they came, kept for the check's main thread to read at its own pace.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct PluginEvent {
    enum class Kind { kLog, kReport };
    Kind kind = Kind::kLog;
    unsigned level = 0;       // kLog
    std::string text;         // kLog: the line as UTF-8, escaped as fephost shows it
    uint16_t reportKind = 0;  // kReport
    uint8_t value = 0;        // kReport
};

class PluginEvents {
  public:
    // Thread-safe; called from the plug-in's threads.
    void AddLog(unsigned level, const std::string& utf8Text);
    void AddReport(uint16_t kind, uint8_t value);

    // The next event, waiting until `deadline` for one; nullopt when none came by then.
    std::optional<PluginEvent> Next(std::chrono::steady_clock::time_point deadline);
    // Puts an event that was taken too early back in front, to be the next one again.
    void PutBack(PluginEvent event);
    // The events that came before the first log line holding `text`, which is taken too;
    // every event there is when none holds it.
    std::vector<PluginEvent> TakeUntilLog(const std::string& text);

  private:
    void Add(PluginEvent event);

    std::mutex mutex_;
    std::condition_variable added_;
    std::deque<PluginEvent> events_;
};
