#pragma once
// The start of a thread that serves the whole module (the transfer engine, the command
// watcher): asked of the host's thread facility by the first use, and counted as started only
// when the thread itself takes the start, since what the facility returns cannot be relied on.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "host/worker_thread.h"

// With `lock` held on the state's mutex and no thread serving: asks the facility for `entry`
// unless a start is already asked for, then waits at most 2 s until a thread has taken it
// (the thread clears `starting` under the lock and notifies `changed`). A thread that comes
// later finds no start to take and leaves at once. Returns with `lock` held.
inline void AwaitModuleThreadStart(std::unique_lock<std::mutex>& lock, bool& starting,
                                   std::condition_variable& changed, WorkerEntry entry) {
    constexpr auto kStartBound = std::chrono::seconds(2);
    constexpr int kThreadPriority = 100;
    if (!starting) {
        starting = true;
        lock.unlock();
        CreateWorkerThread(entry, nullptr, kThreadPriority);
        lock.lock();
    }
    changed.wait_for(lock, kStartBound, [&starting] { return !starting; });
    starting = false;
}
