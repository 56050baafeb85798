/*
 * Keeps one command queue per RTU number and forwards reports to a handler, each object under its
 * own mutex. A consumer calls Get to copy the oldest command, then Pop to remove it; without the
 * Pop, Get returns the same one again.
 */
#include "host-stand-in/stand_in_objects.h"

void StandInCommandQueue::Push(int rtuNumber, const HostCommand& command) {
    std::lock_guard<std::mutex> lock(mutex_);
    queues_[rtuNumber].push_back(command);
}

int StandInCommandQueue::Count(int rtuNumber) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = queues_.find(rtuNumber);
    return it == queues_.end() ? 0 : static_cast<int>(it->second.size());
}

int StandInCommandQueue::Get(int rtuNumber, HostCommand* command) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = queues_.find(rtuNumber);
    if (it == queues_.end() || it->second.empty() || command == nullptr) return 0;
    *command = it->second.front();
    return 1;
}

void StandInCommandQueue::Pop(int rtuNumber) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = queues_.find(rtuNumber);
    if (it != queues_.end() && !it->second.empty()) it->second.pop_front();
}

void StandInSink::Report(uint16_t rtuNumber, uint16_t kind, uint8_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Runs with the mutex held, so the handler must not call Report on this sink.
    if (handler_) handler_(rtuNumber, kind, value);
}
