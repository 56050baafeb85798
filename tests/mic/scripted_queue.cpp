/*
 * A queue that a test fills and scripts from one thread while the command loop counts, gets and
 * pops on another. Each of those three calls leaves a record, failed or not, and the test reads
 * the records afterwards. One mutex guards the commands, the records and the scripted failures. A
 * scripted throw is taken before anything else in a call, so the commands and the number of
 * failing gets stay as they were.
 */
#include "tests/mic/scripted_queue.h"

#include <algorithm>
#include <stdexcept>

void ScriptedQueue::Push(const HostCommand& command) {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.push_back(command);
}

void ScriptedQueue::FailGets(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces what is left of an earlier number: FailGets(3) and then FailGets(1) leaves one.
    failingGets_ = count;
}

void ScriptedQueue::ThrowOnNext(Call call) {
    std::lock_guard<std::mutex> lock(mutex_);
    throws_.push_back(call);
}

bool ScriptedQueue::TakeThrow(Call call) {
    const auto found = std::find(throws_.begin(), throws_.end(), call);
    if (found == throws_.end()) return false;
    // Erases one entry only, so a kind named twice throws on two calls.
    throws_.erase(found);
    return true;
}

void ScriptedQueue::Note(Call call, int rtuNumber, bool failed) {
    records_.push_back({call, rtuNumber, failed, std::chrono::steady_clock::now()});
}

int ScriptedQueue::Count(int rtuNumber) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (TakeThrow(Call::kCount)) {
        Note(Call::kCount, rtuNumber, true);
        throw std::runtime_error("count");
    }
    Note(Call::kCount, rtuNumber, false);
    return static_cast<int>(commands_.size());
}

int ScriptedQueue::Get(int rtuNumber, HostCommand* command) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (TakeThrow(Call::kGet)) {
        Note(Call::kGet, rtuNumber, true);
        throw std::runtime_error("get");
    }
    // An empty queue or a null command fails as well, and such a call still uses up one scripted
    // failure.
    const bool fails = failingGets_ > 0 || commands_.empty() || command == nullptr;
    if (failingGets_ > 0) --failingGets_;
    Note(Call::kGet, rtuNumber, fails);
    if (fails) return 0;
    *command = commands_.front();
    return 1;
}

void ScriptedQueue::Pop(int rtuNumber) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (TakeThrow(Call::kPop)) {
        Note(Call::kPop, rtuNumber, true);
        throw std::runtime_error("pop");
    }
    Note(Call::kPop, rtuNumber, false);
    // The pop of an empty queue removes nothing, yet it was recorded and counts in Pops.
    if (!commands_.empty()) commands_.pop_front();
}

size_t ScriptedQueue::Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_.size();
}

std::vector<ScriptedQueue::Record> ScriptedQueue::Records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

int ScriptedQueue::Pops() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count_if(records_.begin(), records_.end(), [](const Record& r) {
        return r.call == Call::kPop && !r.failed;
    }));
}

std::string NameOf(ScriptedQueue::Call call) {
    switch (call) {
        case ScriptedQueue::Call::kCount:
            return "count";
        case ScriptedQueue::Call::kGet:
            return "get";
        case ScriptedQueue::Call::kPop:
            return "pop";
    }
    return "?";
}
