#include "runtime/command_watcher.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <vector>

#include "runtime/command_watcher_testing.h"
#include "runtime/module_thread.h"

namespace {

using std::chrono::steady_clock;

constexpr auto kHostCallBound = std::chrono::milliseconds(500);
// How long WatchCommands waits for the first watcher thread, as Init once did.
constexpr auto kStartBound = std::chrono::milliseconds(2000);
// The standby's look: a count that lasts a whole look has its thread retired.
constexpr auto kStandbyLook = std::chrono::milliseconds(20);
// Two steady clock reads around the calendar one further apart than this (the thread was
// preempted between them) do not measure the calendar's offset.
constexpr auto kOffsetSpread = std::chrono::milliseconds(1);
constexpr int kOffsetAttempts = 3;
constexpr int64_t kOffsetUnknown = std::numeric_limits<int64_t>::min();
// A count's stamp: the generation of the thread that makes it above, its own number below.
constexpr int kStampShift = 24;
constexpr uint64_t kStampNumberMask = (uint64_t{1} << kStampShift) - 1;

using WatchList = std::vector<std::shared_ptr<CommandWatch>>;

void ServePasses(ModuleThread& thread, uint64_t generation);
void StandBy(ModuleThread& thread, uint64_t generation);

struct WatcherState {
    std::mutex mutex;                   // `watches`; the stoppers' waits
    std::condition_variable callEnded;  // a call on a stopped watch ended
    WatchList watches;                  // the live watches
    std::atomic<uint64_t> listVersion{0};  // counts changes of `watches`, so a pass copies anew
    // The stamp of the count that the serving thread is inside; 0 when none.
    std::atomic<uint64_t> countUnderWay{0};
    // The calendar clock's offset from the steady one at the last tick, in nanoseconds.
    std::atomic<int64_t> calendarOffset{kOffsetUnknown};
    std::atomic<CalendarRead> calendarRead{nullptr};
    ModuleThread& serving = ModuleThread::Create("pa4line-watch", &ServePasses);
    ModuleThread& standby = ModuleThread::Create("pa4line-standby", &StandBy);
};

// Allocated once and never freed: exit handlers and static destructors run while a watcher
// thread may still be using it.
WatcherState& Watcher() {
    static WatcherState* const watcher = new WatcherState;
    return *watcher;
}

void Call(const std::function<void()>& callback) {
    try {
        if (callback) callback();
    } catch (...) {
    }
}

// A stopper may wait for the call that just ended on `watch`.
void NotifyStoppers(WatcherState& watcher) {
    try {
        std::lock_guard<std::mutex> lock(watcher.mutex);
        watcher.callEnded.notify_all();
    } catch (...) {
    }
}

void EndCount(WatcherState& watcher, CommandWatch& watch) {
    if ((watch.state.fetch_and(~CommandWatch::kCounting) & CommandWatch::kStopped) != 0) {
        NotifyStoppers(watcher);
    }
}

// Counts `watch`'s queue unless it is stopped or another thread's count of it is under way,
// and rings it when a command waits. The stop and the count's start each set their bit of
// the one word and look at the other's in the same step, so a stopper either sees the count
// and waits for it, or the count sees the stop and is not made.
void LookAtQueue(WatcherState& watcher, ModuleThread& thread, uint64_t generation,
                 CommandWatch& watch, uint64_t stamp) {
    const uint32_t before = watch.state.fetch_or(CommandWatch::kCounting);
    if ((before & CommandWatch::kCounting) != 0) return;  // a retired thread's, still in it
    if ((before & CommandWatch::kStopped) != 0) {
        EndCount(watcher, watch);
        return;
    }
    watcher.countUnderWay.store(stamp);
    int count = 0;
    bool failed = false;
    try {
        count = watch.queue != nullptr ? watch.queue->Count(watch.rtuNumber) : 0;
    } catch (...) {
        failed = true;  // the object's own thread asks again, and handles what it finds
    }
    uint64_t mine = stamp;
    watcher.countUnderWay.compare_exchange_strong(mine, 0);
    // Still under `kCounting`, so that a stopper waits for the ring as well.
    if ((count > 0 || failed) && !watch.Stopped() && !thread.Abandoned(generation) &&
        watch.armed.exchange(false)) {
        watch.commandSeen = true;
        Call(watch.commandWaits);
    }
    EndCount(watcher, watch);
}

// Rings every watch's `clockWasSet` when the calendar clock was set since the last tick. The
// offset is taken between two steady reads close together, so that a thread preempted
// between the reads does not take its own pause for a step.
void NoticeClockChange(WatcherState& watcher, const WatchList& watches) {
    const CalendarRead read = watcher.calendarRead.load();
    int64_t offset = kOffsetUnknown;
    for (int attempt = 0; attempt < kOffsetAttempts && offset == kOffsetUnknown; ++attempt) {
        const steady_clock::time_point before = steady_clock::now();
        const std::chrono::system_clock::time_point calendar =
            read != nullptr ? read() : std::chrono::system_clock::now();
        const steady_clock::time_point after = steady_clock::now();
        if (after - before > kOffsetSpread) continue;
        const steady_clock::time_point middle = before + (after - before) / 2;
        offset = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     calendar.time_since_epoch() - middle.time_since_epoch())
                     .count();
    }
    if (offset == kOffsetUnknown) return;
    const int64_t last = watcher.calendarOffset.exchange(offset);
    if (last == kOffsetUnknown) return;
    const int64_t change = offset > last ? offset - last : last - offset;
    if (change < std::chrono::nanoseconds(kClockJump).count()) return;
    for (const std::shared_ptr<CommandWatch>& watch : watches) {
        const uint32_t before = watch->state.fetch_add(CommandWatch::kRinging);
        if ((before & CommandWatch::kStopped) == 0) Call(watch->clockWasSet);
        const uint32_t after = watch->state.fetch_sub(CommandWatch::kRinging);
        if ((after & CommandWatch::kStopped) != 0) NotifyStoppers(watcher);
    }
}

// The serving thread's loop: a pass over the armed watches each tick. Returns once it no
// longer serves; when retired inside a count, after that count.
void ServePasses(ModuleThread& thread, uint64_t generation) {
    WatcherState& watcher = Watcher();
    WatchList watches;  // a copy, looked at without the lock
    uint64_t version = ~uint64_t{0};
    uint64_t counts = 0;
    do {
        const uint64_t current = watcher.listVersion.load();
        if (current != version) {
            try {
                std::lock_guard<std::mutex> lock(watcher.mutex);
                watches = watcher.watches;
                version = watcher.listVersion.load();
            } catch (...) {
                // A list that cannot be copied: the next tick tries again.
            }
        }
        {
            // One mark for the whole pass: the last use waits for it no longer than for the
            // object's own threads in a host call.
            const ModuleThread::HostCall inPass(thread, generation);
            for (const std::shared_ptr<CommandWatch>& watch : watches) {
                if (!watch->armed.load(std::memory_order_relaxed)) continue;
                ++counts;
                const uint64_t stamp = (generation << kStampShift) | (counts & kStampNumberMask);
                LookAtQueue(watcher, thread, generation, *watch, stamp);
                if (!thread.Serves(generation)) return;  // retired or abandoned meanwhile
            }
        }
        NoticeClockChange(watcher, watches);
    } while (thread.Wait(generation, kCommandWatchTick));
}

// The standby's loop: a count that lasts from one look to the next has its thread retired,
// and a new serving thread is asked for.
void StandBy(ModuleThread& thread, uint64_t generation) {
    WatcherState& watcher = Watcher();
    uint64_t seen = 0;
    while (thread.Wait(generation, kStandbyLook)) {
        const uint64_t underWay = watcher.countUnderWay.load();
        if (underWay == 0 || underWay != seen) {
            seen = underWay;
            continue;
        }
        seen = 0;
        const ModuleThread::HostCall facility(thread, generation);  // Retire asks the host
        watcher.serving.Retire(underWay >> kStampShift);
    }
}

}  // namespace

CommandWatcherUse::CommandWatcherUse() {
    WatcherState& watcher = Watcher();
    watcher.serving.Use();
    watcher.standby.Use();
}

CommandWatcherUse::~CommandWatcherUse() {
    WatcherState& watcher = Watcher();
    // The standby first, so that it retires nobody while the serving thread ends.
    watcher.standby.EndUse();
    watcher.serving.EndUse();
}

bool WatchCommands(const std::shared_ptr<CommandWatch>& watch) {
    if (!watch) return false;
    WatcherState& watcher = Watcher();
    try {
        const CommandWatch& watched = *watch;
        if (!watcher.serving.AwaitFirstStart(kStartBound,
                                             [&watched] { return watched.Stopped(); })) {
            return false;
        }
        std::lock_guard<std::mutex> lock(watcher.mutex);
        // Stopped before it came: StopWatchingCommands has already looked for it.
        if (watch->Stopped()) return false;
        watcher.watches.push_back(watch);
        watcher.listVersion.fetch_add(1);
        return true;
    } catch (...) {
        return false;
    }
}

void MarkCommandWatchStopped(CommandWatch& watch) {
    watch.state.fetch_or(CommandWatch::kStopped);
    Watcher().serving.Notify();  // a WatchCommands waiting for the first thread gives up
}

void StopWatchingCommands(CommandWatch& watch, steady_clock::time_point waitUntil) {
    MarkCommandWatchStopped(watch);
    WatcherState& watcher = Watcher();
    try {
        std::unique_lock<std::mutex> lock(watcher.mutex);
        const auto found =
            std::find_if(watcher.watches.begin(), watcher.watches.end(),
                         [&watch](const auto& live) { return live.get() == &watch; });
        if (found != watcher.watches.end()) {
            watcher.watches.erase(found);
            watcher.listVersion.fetch_add(1);
        }
        watcher.callEnded.wait_until(lock, waitUntil, [&watch] {
            return (watch.state.load() & ~CommandWatch::kStopped) == 0;
        });
    } catch (...) {
    }
}

void StopWatchingCommands(CommandWatch& watch) {
    StopWatchingCommands(watch, steady_clock::now() + kHostCallBound);
}

int LiveCommandWatches() {
    WatcherState& watcher = Watcher();
    std::lock_guard<std::mutex> lock(watcher.mutex);
    return static_cast<int>(watcher.watches.size());
}

bool CommandWatcherRuns() { return Watcher().serving.Up(); }

ModuleThread::Census CommandWatcherCensus() { return Watcher().serving.Count(); }

ModuleThread::Census CommandWatcherStandbyCensus() { return Watcher().standby.Count(); }

void SetCalendarReadForTesting(CalendarRead read) {
    WatcherState& watcher = Watcher();
    watcher.calendarRead.store(read);
}
