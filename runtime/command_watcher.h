#pragma once
// The module's command watcher: rings an object's `txprocess` when a command is in its host
// queue, and every `rxprocess` when the calendar clock is set. Its threads, ticks and stalls,
// and when `txprocess` counts for itself instead: docs/architecture.md.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "host/host_objects.h"

// One object's watch, shared by the object, its `txprocess` and the watcher. The callbacks run
// on a watcher thread with no lock of the watcher held, and may run once more after the
// watch's stop (a clock step or a stall ring under way); they must not touch the protocol
// object itself (it may be gone), only state that they share with it, and must not block.
struct CommandWatch {
    // The bits of `state`: stopped for good, and a count (and the ring after it) under way.
    static constexpr uint32_t kStopped = 1;
    static constexpr uint32_t kCounting = 2;

    CCommandQueue* queue = nullptr;  // asked for its count with `rtuNumber`; not owned
    int rtuNumber = 0;               // the number that `txprocess` asks the queue with
    // One word, so that a stop and the start of a call cannot pass each other: each sets its
    // bit and looks at the other's in the same step.
    std::atomic<uint32_t> state{0};
    std::atomic<bool> armed{false};
    std::atomic<bool> commandSeen{false};
    // Set once, by the watcher, after a count of this queue was slow: from then on its own
    // `txprocess` counts it, and the watcher no longer does.
    std::atomic<bool> ownTurns{false};

    // A command is queued, or the watcher no longer serves this watch: wake `txprocess`.
    std::function<void()> commandWaits;
    std::function<void()> clockWasSet;  // the calendar clock jumped: wake `rxprocess`

    // For `txprocess`, before it waits: look at the queue for me. The watcher disarms the
    // watch when it sees a command (and then calls `commandWaits`), so it rings once.
    void Arm() { armed.store(true); }
    // For `txprocess`, in its wait's condition: true once, after the watcher saw a command.
    bool TakeCommandSeen() { return commandSeen.exchange(false); }
    bool Stopped() const { return (state.load() & kStopped) != 0; }
};

// Time between two looks at the queues.
constexpr std::chrono::milliseconds kCommandWatchTick{10};
// A change of the calendar clock against the steady clock by this much from one tick to the
// next is a step, and rings every watch. Smaller steps cost the service loop less than half of
// its 100 ms turn; a measurement that two clock reads cannot pin down closely is not used.
constexpr std::chrono::milliseconds kClockJump{50};

// A use of the watcher. While any use lives, the watcher's threads run; the first use asks for
// them and does not wait, the last one waits for them with the bounds of docs/architecture.md.
// For the host's thread. Never throws.
class CommandWatcherUse {
  public:
    CommandWatcherUse();
    ~CommandWatcherUse();
    CommandWatcherUse(const CommandWatcherUse&) = delete;
    CommandWatcherUse& operator=(const CommandWatcherUse&) = delete;
};

// Adds a watch to the watcher's list: whenever a watcher thread serves, it counts the queue
// while the watch is armed. Waits for nothing. Call once per watch, while holding a use; a
// watch already stopped is refused (false). Never throws.
bool WatchCommands(const std::shared_ptr<CommandWatch>& watch);

// Whether the watcher serves `watch` now: a watcher thread runs, it is not held in one count
// for longer than its stall bound, and the watch was not moved to its own object's turns.
// While it does not, `txprocess` counts for itself every 100 ms. Takes no lock.
bool CommandWatcherServes(const CommandWatch& watch);

// Whether a watcher thread runs (it rings on a clock that was set). Takes no lock.
bool CommandWatcherRuns();

// Ends a watch (safe for one never taken, and more than once): marks it stopped, and waits
// for a count of it already under way (and that count's ring), until `waitUntil` at the latest;
// what holds once it has returned: docs/architecture.md, the end of an object's life. Never throws.
void StopWatchingCommands(CommandWatch& watch, std::chrono::steady_clock::time_point waitUntil);
// The same, with the bound of a host call: 0.5 s from now.
void StopWatchingCommands(CommandWatch& watch);
