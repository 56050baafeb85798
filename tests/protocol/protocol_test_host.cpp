/*
 * Gives a test its host side: the constructor writes an ini file naming the refusing address and
 * points FEPROOT at its directory, AddRtu makes RTU objects, and ParamsFor ties one of them to the
 * common queue and recorder.
 */
#include "tests/protocol/protocol_test_host.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

int WatchedQueue::Count(int rtuNumber) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto self = std::this_thread::get_id();
        // A thread is noted once however often it counts, so the list's size is the number of
        // distinct threads.
        if (std::find(counters_.begin(), counters_.end(), self) == counters_.end())
            counters_.push_back(self);
    }
    // Runs after the lock is released: mutex_ guards the thread list, not the queue.
    return queue_.Count(rtuNumber);
}

std::vector<std::thread::id> WatchedQueue::Counters() {
    std::lock_guard<std::mutex> lock(mutex_);
    return counters_;
}

void WatchedQueue::Forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    counters_.clear();
}

ProtocolTestHost::ProtocolTestHost() {
    WriteIniFile(root(), "[LoginInfo]\nserver_urls = " + serverAddress() + "\n");
    UseSiteRoot(root());
}

ProtocolTestHost::~ProtocolTestHost() {
    unsetenv("FEPROOT");
}

CountingRtu& ProtocolTestHost::AddRtu(int number, int registrationAnswer, int tokenAnswer) {
    // Growing a deque at its end leaves references to its elements valid, so RTUs handed out
    // earlier stay usable.
    return rtus_.emplace_back(number, registrationAnswer, tokenAnswer);
}

ProtocolParams ProtocolTestHost::ParamsFor(CountingRtu& rtu) {
    ProtocolParams params;
    params.sink = recorder_.Sink();
    params.cmdQueue = &queue;
    params.rtu = &rtu;
    return params;
}

size_t ThreadsInProcess() {
    // The first thread made in a process may bring a helper thread of a sanitizer runtime
    // with it; one made here first keeps that out of the counts.
    static const bool settled = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)settled;
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}
