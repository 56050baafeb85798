#include "runtime/command_watcher.h"

#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <vector>

#include "runtime/command_watcher_testing.h"
#include "runtime/host_call_bound.h"
#include "runtime/module_thread.h"

namespace {

using std::chrono::steady_clock;

// A count that lasts this long stalls the watcher: every waiting `txprocess` is rung and
// counts for itself until it returns, and its queue is moved to its own object's turns.
constexpr auto kStallBound = std::chrono::milliseconds(50);
// How often the stall look looks at the count under way.
constexpr auto kStallLook = std::chrono::milliseconds(25);
// How many watches ahead of the one being counted a pass asks for.
constexpr size_t kPrefetchAhead = 4;
// Two steady clock reads around the calendar one further apart than this (the thread was
// preempted between them) do not measure the calendar's offset.
constexpr auto kOffsetSpread = std::chrono::milliseconds(1);
constexpr int kOffsetAttempts = 3;
constexpr int64_t kOffsetUnknown = std::numeric_limits<int64_t>::min();
// The bit of `countUnderWay` that the stall look sets on a count that lasted too long.
constexpr uint64_t kStalled = 1;

using WatchList = std::vector<std::shared_ptr<CommandWatch>>;

void ServePasses(ModuleThread& thread, uint64_t generation);
void LookForStalls(ModuleThread& thread, uint64_t generation);

// A count's start is stamped with the coarse clock, whose read costs a fraction of the fine
// one's and is made once per count; the count began at most one of its steps after the stamp.
uint64_t CoarseStepNanoseconds() {
    timespec resolution{};
    if (clock_getres(CLOCK_MONOTONIC_COARSE, &resolution) != 0 || resolution.tv_sec != 0) {
        return 10000000u;
    }
    return static_cast<uint64_t>(resolution.tv_nsec);
}

uint64_t CoarseNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

struct WatcherState {
    std::mutex mutex;                      // `watches`; the stoppers' waits
    std::condition_variable callEnded;     // a call on a stopped watch ended
    WatchList watches;                     // the live watches
    std::atomic<uint64_t> listVersion{0};  // counts changes of `watches`, so a pass copies anew
    // The count under way: when it began on the coarse monotonic clock, in nanoseconds shifted
    // left by one, with `kStalled` below; 0 when none is.
    std::atomic<uint64_t> countUnderWay{0};
    const uint64_t coarseStep = CoarseStepNanoseconds();
    // The calendar clock's offset from the steady one at the last tick, in nanoseconds.
    std::atomic<int64_t> calendarOffset{kOffsetUnknown};
    std::atomic<CalendarRead> calendarRead{nullptr};
    // The counts are host calls: the serving thread is the host's. The stall look makes none.
    ModuleThread& serving = ModuleThread::Create("pa4line-watch", &ServePasses, {},
                                                 ModuleThread::StartedBy::kHostFacility);
    ModuleThread& stallLook = ModuleThread::Create("pa4line-stall", &LookForStalls);
};

// Allocated once and never freed: exit handlers and static destructors run while a watcher
// thread may still be using it.
WatcherState& Watcher() {
    static WatcherState* const watcher = new WatcherState;
    return *watcher;
}

// The steady clock is the monotonic one, which the coarse clock counts too.
uint64_t SteadyNanoseconds() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(steady_clock::now().time_since_epoch())
            .count());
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

// Ends the count that `stamp` marks; returns whether the stall look found it stalled. A thread
// abandoned inside a count leaves the stamp of a later thread's count alone.
bool EndCountUnderWay(WatcherState& watcher, uint64_t stamp) {
    uint64_t seen = stamp;
    if (watcher.countUnderWay.compare_exchange_strong(seen, 0)) return false;
    if (seen != (stamp | kStalled)) return false;
    watcher.countUnderWay.compare_exchange_strong(seen, 0);
    return true;
}

// Counts `watch`'s queue unless it is stopped or another thread's count of it is under way,
// and rings it when a command waits or when the count stalled the watcher (the watch then
// moves to its own object's turns). The stop and the count's start each set their bit of the
// one word and look at the other's in the same step, so a stopper either sees the count and
// waits for it, or the count sees the stop and is not made.
void LookAtQueue(WatcherState& watcher, ModuleThread& thread, uint64_t generation,
                 CommandWatch& watch) {
    const uint32_t before = watch.state.fetch_or(CommandWatch::kCounting);
    if ((before & CommandWatch::kCounting) != 0) return;  // an abandoned thread's, still in it
    if ((before & CommandWatch::kStopped) != 0) {
        EndCount(watcher, watch);
        return;
    }
    const uint64_t stamp = CoarseNanoseconds() << 1;
    watcher.countUnderWay.store(stamp);
    int count = 0;
    bool failed = false;
    try {
        count = watch.queue != nullptr ? watch.queue->Count(watch.rtuNumber) : 0;
    } catch (...) {
        failed = true;  // the object's own thread asks again, and handles what it finds
    }
    const bool stalled = EndCountUnderWay(watcher, stamp);
    if (stalled) watch.ownTurns = true;
    // Still under `kCounting`, so that a stopper waits for the ring as well.
    if ((count > 0 || failed || stalled) && !watch.Stopped() && !thread.Abandoned(generation) &&
        watch.armed.exchange(false)) {
        if (count > 0 || failed) watch.commandSeen = true;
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
        offset = std::chrono::duration_cast<std::chrono::nanoseconds>(calendar.time_since_epoch() -
                                                                      middle.time_since_epoch())
                     .count();
    }
    if (offset == kOffsetUnknown) return;
    const int64_t last = watcher.calendarOffset.exchange(offset);
    if (last == kOffsetUnknown) return;
    const int64_t change = offset > last ? offset - last : last - offset;
    if (change < std::chrono::nanoseconds(kClockJump).count()) return;
    for (const std::shared_ptr<CommandWatch>& watch : watches) {
        if (!watch->Stopped()) Call(watch->clockWasSet);
    }
}

// The serving thread's loop: a pass over the armed watches each tick. Returns once it no
// longer serves.
void ServePasses(ModuleThread& thread, uint64_t generation) {
    WatcherState& watcher = Watcher();
    WatchList watches;  // a copy, looked at without the lock
    uint64_t version = ~uint64_t{0};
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
            // One mark for the whole pass (its counts are host calls): the last use waits for
            // it no longer than for the objects' own threads in a host call.
            const ModuleThread::HostCall inPass(thread, generation);
            const size_t count = watches.size();
            for (size_t index = 0; index < count; ++index) {
                // Each watch is an allocation of its own: the next few are asked for while
                // this one is counted, so that the walk does not wait for each in turn.
                if (index + kPrefetchAhead < count) {
                    __builtin_prefetch(watches[index + kPrefetchAhead].get());
                }
                CommandWatch* const watch = watches[index].get();
                if (!watch->armed.load(std::memory_order_relaxed) ||
                    watch->ownTurns.load(std::memory_order_relaxed)) {
                    continue;
                }
                LookAtQueue(watcher, thread, generation, *watch);
                if (!thread.Serves(generation)) return;  // the last use ended meanwhile
            }
        }
        NoticeClockChange(watcher, watches);
    } while (thread.Wait(generation, kCommandWatchTick));
}

// The stall look's loop: a count under way for longer than the bound stalls the watcher, and
// every `txprocess` that waits for its ring is rung, so that it counts for itself.
void LookForStalls(ModuleThread& thread, uint64_t generation) {
    WatcherState& watcher = Watcher();
    while (thread.Wait(generation, kStallLook)) {
        uint64_t underWay = watcher.countUnderWay.load();
        if (underWay == 0 || (underWay & kStalled) != 0) continue;
        // The latest the count can have begun, from its coarse stamp.
        const auto began = std::chrono::nanoseconds((underWay >> 1) + watcher.coarseStep);
        if (std::chrono::nanoseconds(SteadyNanoseconds()) - began < kStallBound) continue;
        if (!watcher.countUnderWay.compare_exchange_strong(underWay, underWay | kStalled)) {
            continue;  // that count has ended
        }
        WatchList watches;
        try {
            std::lock_guard<std::mutex> lock(watcher.mutex);
            watches = watcher.watches;
        } catch (...) {
            continue;  // they wait for the count's end instead
        }
        // The watch being counted is rung when its count returns.
        for (const std::shared_ptr<CommandWatch>& watch : watches) {
            if (watch->armed.load() && (watch->state.load() & CommandWatch::kCounting) == 0) {
                if (!watch->Stopped()) Call(watch->commandWaits);
            }
        }
    }
}

}  // namespace

CommandWatcherUse::CommandWatcherUse() {
    WatcherState& watcher = Watcher();
    watcher.serving.Use();
    watcher.stallLook.Use();
}

CommandWatcherUse::~CommandWatcherUse() {
    WatcherState& watcher = Watcher();
    watcher.stallLook.EndUse();
    watcher.serving.EndUse();
}

bool WatchCommands(const std::shared_ptr<CommandWatch>& watch) {
    if (!watch) return false;
    WatcherState& watcher = Watcher();
    try {
        if (watcher.serving.Count().uses == 0) return false;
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

bool CommandWatcherServes(const CommandWatch& watch) {
    const WatcherState& watcher = Watcher();
    return !watch.ownTurns.load() && watcher.serving.Serving() &&
           (watcher.countUnderWay.load() & kStalled) == 0;
}

bool CommandWatcherRuns() {
    return Watcher().serving.Serving();
}

void StopWatchingCommands(CommandWatch& watch, steady_clock::time_point waitUntil) {
    watch.state.fetch_or(CommandWatch::kStopped);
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

ModuleThread::Census CommandWatcherCensus() {
    return Watcher().serving.Count();
}

ModuleThread::Census CommandWatcherStallLookCensus() {
    return Watcher().stallLook.Count();
}

void SetCalendarReadForTesting(CalendarRead read) {
    WatcherState& watcher = Watcher();
    watcher.calendarRead.store(read);
}
