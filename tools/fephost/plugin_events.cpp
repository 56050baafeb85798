/*
 * Passes events from the threads that add them to a reader through one deque, which is touched
 * only under the mutex. Adding wakes a reader waiting in Next; the other calls never wait for an
 * event.
 */
#include "tools/fephost/plugin_events.h"

void PluginEvents::AddLog(unsigned level, const std::string& utf8Text) {
    PluginEvent event;
    event.kind = PluginEvent::Kind::kLog;
    event.level = level;
    event.text = utf8Text;
    Add(std::move(event));
}

void PluginEvents::AddReport(uint16_t kind, uint8_t value) {
    PluginEvent event;
    event.kind = PluginEvent::Kind::kReport;
    event.reportKind = kind;
    event.value = value;
    Add(std::move(event));
}

void PluginEvents::Add(PluginEvent event) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(event));
    }
    added_.notify_one();
}

std::optional<PluginEvent> PluginEvents::Next(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before the deadline counts, so an event already queued is returned
    // even when the deadline has passed.
    if (!added_.wait_until(lock, deadline, [this] { return !events_.empty(); }))
        return std::nullopt;
    PluginEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
}

// Several events must go back last one first, since each lands at the very front. No waiting
// reader is woken, so this suits the reading thread itself.
void PluginEvents::PutBack(PluginEvent event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_front(std::move(event));
}

std::vector<PluginEvent> PluginEvents::TakeUntilLog(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<PluginEvent> taken;
    while (!events_.empty()) {
        PluginEvent event = std::move(events_.front());
        events_.pop_front();
        const bool last =
            event.kind == PluginEvent::Kind::kLog && event.text.find(text) != std::string::npos;
        taken.push_back(std::move(event));
        if (last) break;
    }
    return taken;
}
