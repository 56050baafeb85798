#include "runtime/command_watcher.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "runtime/module_thread_start.h"

namespace {

constexpr auto kEndBound = std::chrono::seconds(2);
constexpr auto kHostCallBound = std::chrono::milliseconds(500);

using WatchList = std::vector<std::shared_ptr<CommandWatch>>;

struct WatcherState {
    std::mutex mutex;
    std::condition_variable changed;
    int uses = 0;
    WatchList watches;           // the live watches
    uint64_t listVersion = 0;    // counts changes of `watches`, so the thread copies it anew
    bool starting = false;       // a thread was asked for and none has taken the start yet
    uint64_t generation = 0;     // the serving thread's; a thread of another one leaves
    bool serving = false;        // a thread of `generation` runs its loop
    bool inHostCall = false;     // the serving thread is inside a count
    bool servingInside = false;  // the thread of `generation` has not made its last touch
};

// Allocated once and never freed: exit handlers and static destructors run while the watcher
// thread may still be using it.
WatcherState& Watcher() {
    static WatcherState* const watcher = new WatcherState;
    return *watcher;
}

// The calendar clock against the steady one; it changes only when the clock is set.
std::chrono::milliseconds CalendarOffset() {
    using std::chrono::duration_cast;
    return duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch()) -
           duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch());
}

void Call(const std::function<void()>& callback) {
    try {
        if (callback) callback();
    } catch (...) {
    }
}

class WatcherLoop {
  public:
    WatcherLoop(WatcherState& watcher, uint64_t generation)
        : watcher_(watcher), generation_(generation), offset_(CalendarOffset()) {}

    // Runs until no watch is left or the thread was abandoned; false when abandoned.
    bool Run() {
        std::unique_lock<std::mutex> lock(watcher_.mutex);
        for (;;) {
            if (watcher_.generation != generation_) return false;
            if (watcher_.uses == 0) {
                watcher_.serving = false;
                return true;
            }
            if (version_ != watcher_.listVersion) {
                watches_ = watcher_.watches;
                version_ = watcher_.listVersion;
            }
            // One mark for the whole pass: whoever ends the last use waits for the pass, and
            // for one that waits for the host no longer than the object's own threads.
            watcher_.inHostCall = true;
            lock.unlock();
            LookAtQueues();
            lock.lock();
            if (watcher_.generation != generation_) return false;  // abandoned meanwhile
            watcher_.inHostCall = false;
            watcher_.changed.notify_all();
            lock.unlock();
            NoticeClockChange();
            lock.lock();
            watcher_.changed.wait_for(lock, kCommandWatchTick, [this] {
                return watcher_.generation != generation_ || watcher_.uses == 0 ||
                       version_ != watcher_.listVersion;
            });
        }
    }

  private:
    // Counts the queue of every armed watch, without the watcher's lock.
    void LookAtQueues() {
        for (const std::shared_ptr<CommandWatch>& watch : watches_) {
            if (watch->stopped || !watch->armed) continue;
            int count = 0;
            bool failed = false;
            try {
                count = watch->queue != nullptr ? watch->queue->Count(watch->rtuNumber) : 0;
            } catch (...) {
                failed = true;  // the object's own thread asks again, and handles what it finds
            }
            if (watch->stopped || (count <= 0 && !failed)) continue;
            if (!watch->armed.exchange(false)) continue;
            watch->commandSeen = true;
            Call(watch->commandWaits);
        }
    }

    // Without the watcher's lock, like every callback: an object's own lock may be held by
    // whoever stops its watch.
    void NoticeClockChange() {
        const std::chrono::milliseconds offset = CalendarOffset();
        const std::chrono::milliseconds change = offset - offset_;
        if (std::max(change, -change) < kClockJump) return;
        offset_ = offset;
        for (const std::shared_ptr<CommandWatch>& watch : watches_) {
            if (!watch->stopped) Call(watch->clockWasSet);
        }
    }

    WatcherState& watcher_;
    const uint64_t generation_;
    std::chrono::milliseconds offset_;
    WatchList watches_;  // a copy, looked at without the lock
    uint64_t version_ = ~uint64_t{0};
};

// Under the lock: the serving thread is left to itself; it leaves when it next looks.
void Abandon(WatcherState& watcher) {
    ++watcher.generation;
    watcher.serving = false;
    watcher.servingInside = false;
    watcher.inHostCall = false;
}

void* WatcherThread(void* /*unused*/) {
    WatcherState& watcher = Watcher();
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(watcher.mutex);
        // A start that the first watch gave up waiting for is not ours.
        if (!watcher.starting) return nullptr;
        watcher.starting = false;
        watcher.serving = true;
        watcher.inHostCall = false;
        generation = watcher.generation;
        watcher.servingInside = true;
        watcher.changed.notify_all();
    }
    for (bool again = true; again;) {
        try {
            WatcherLoop(watcher, generation).Run();
            again = false;
        } catch (...) {
            // Only a list that cannot be copied throws: the next tick tries again.
        }
    }
    std::lock_guard<std::mutex> lock(watcher.mutex);
    if (watcher.generation == generation) {
        watcher.serving = false;
        watcher.servingInside = false;
    }
    watcher.changed.notify_all();  // the last touch: a waiting last watch may return now
    return nullptr;
}

}  // namespace

CommandWatcherUse::CommandWatcherUse() {
    WatcherState& watcher = Watcher();
    std::unique_lock<std::mutex> lock(watcher.mutex);
    ++watcher.uses;
    if (watcher.serving) return;
    AwaitModuleThreadStart(lock, watcher.starting, watcher.changed, &WatcherThread);
}

CommandWatcherUse::~CommandWatcherUse() {
    WatcherState& watcher = Watcher();
    std::unique_lock<std::mutex> lock(watcher.mutex);
    if (--watcher.uses > 0) return;
    watcher.changed.notify_all();
    // The thread leaves, and is waited for unless it is inside a count, perhaps blocked on a
    // lock that the host holds while it destroys the last object.
    watcher.changed.wait_for(lock, kEndBound, [&watcher] {
        return !watcher.servingInside || watcher.uses > 0 || watcher.inHostCall;
    });
    // A count under way normally returns at once, as any host call of the object's threads.
    watcher.changed.wait_for(lock, kHostCallBound,
                             [&watcher] { return !watcher.servingInside || watcher.uses > 0; });
    if (watcher.servingInside && watcher.uses == 0) Abandon(watcher);
}

bool WatchCommands(const std::shared_ptr<CommandWatch>& watch) {
    if (!watch) return false;
    WatcherState& watcher = Watcher();
    try {
        std::lock_guard<std::mutex> lock(watcher.mutex);
        // Stopped before it came: StopWatchingCommands has already looked for it.
        if (watch->stopped || !watcher.serving) return false;
        watcher.watches.push_back(watch);
        ++watcher.listVersion;
        watcher.changed.notify_all();
        return true;
    } catch (...) {
        return false;
    }
}

void StopWatchingCommands(CommandWatch& watch) {
    watch.stopped = true;
    WatcherState& watcher = Watcher();
    std::lock_guard<std::mutex> lock(watcher.mutex);
    const auto found = std::find_if(watcher.watches.begin(), watcher.watches.end(),
                                    [&watch](const auto& live) { return live.get() == &watch; });
    if (found == watcher.watches.end()) return;
    watcher.watches.erase(found);
    ++watcher.listVersion;
    watcher.changed.notify_all();
}

int LiveCommandWatches() {
    WatcherState& watcher = Watcher();
    std::lock_guard<std::mutex> lock(watcher.mutex);
    return static_cast<int>(watcher.watches.size());
}

bool CommandWatcherRuns() {
    WatcherState& watcher = Watcher();
    std::lock_guard<std::mutex> lock(watcher.mutex);
    return watcher.serving;
}
