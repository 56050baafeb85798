#pragma once
// The module's command watcher: a thread that looks at the host's command queue for every
// object whose `txprocess` waits for a command, every 10 ms, and rings that `txprocess` when a
// command is there. The host's queue has no notification of its own, and a 100 ms turn on
// every object's thread costs a wake-up per object ten times a second; the watcher costs one
// wake-up per tick for the whole module, and a count per waiting object.
//
// The watcher only looks: the object's own `txprocess` still counts, copies and pops its
// commands, in order, one after another. The same thread also notices the calendar clock
// being set back or forward and rings every object's `rxprocess`, which then looks at what is
// due at once instead of waiting out a pause reckoned on the old clock.
//
// One slow queue costs only its own object: a standby thread looks every 20 ms whether the
// serving thread has been inside one count for a whole look; if so, that thread is retired
// (it finishes the count, rings its own watch if it found a command, and leaves) and a new
// thread takes over the passes, leaving out the watch whose count is under way. So the
// watcher has one serving thread, one standby, and at most one more per count that blocks in
// the host. Both are module threads (runtime/module_thread.h): started with the first use
// without waiting, ended with the last. docs/architecture.md holds the thread model.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "host/host_objects.h"

// One object's watch, shared by the object, its `txprocess` and the watcher. The callbacks run
// on a watcher thread with no lock of the watcher held; they must not touch the protocol
// object itself (it may be going away), only state that they share with it, and must not
// block.
//
// The fields that every pass reads come first, so that with the shared count before them
// they fill one cache line; the callbacks, used only when one rings, come after.
struct CommandWatch {
    // The bits of `state`: stopped for good, a count (and the ring after it) under way, and
    // in the bits above, the clock rings under way.
    static constexpr uint32_t kStopped = 1;
    static constexpr uint32_t kCounting = 2;
    static constexpr uint32_t kRinging = 4;

    CCommandQueue* queue = nullptr;  // asked for its count with `rtuNumber`; not owned
    int rtuNumber = 0;               // the number that `txprocess` asks the queue with
    // One word, so that a stop and the start of a call cannot pass each other: each sets its
    // bit and looks at the other's in the same step.
    std::atomic<uint32_t> state{0};
    std::atomic<bool> armed{false};
    std::atomic<bool> commandSeen{false};

    std::function<void()> commandWaits;  // a command is queued: wake `txprocess`
    std::function<void()> clockWasSet;   // the calendar clock jumped: wake `rxprocess`

    // For `txprocess`, before it waits: look at the queue for me. The watcher disarms the
    // watch when it sees a command (and then calls `commandWaits`), so it rings once.
    void Arm() { armed.store(true); }
    // For `txprocess`, in its wait's condition: true once, after the watcher saw a command.
    bool TakeCommandSeen() { return commandSeen.exchange(false); }
    bool Stopped() const { return (state.load() & kStopped) != 0; }
};

// A new watch, from the module's pool of watches (see command_watch_pool.cpp): the watcher
// looks at every live watch each tick, and watches made by each object's own thread lie
// scattered over that thread's heap, a cache and TLB miss apiece. Throws std::bad_alloc as
// std::make_shared does.
std::shared_ptr<CommandWatch> MakeCommandWatch();

// Time between two looks at the queues.
constexpr std::chrono::milliseconds kCommandWatchTick{10};
// A change of the calendar clock against the steady clock by this much from one tick to the
// next is a step, and rings every watch. Smaller steps cost the service loop less than half of
// its 100 ms turn; a measurement that two clock reads cannot pin down closely is not used.
constexpr std::chrono::milliseconds kClockJump{50};

// A use of the watcher. While any use lives, the watcher threads run; the first use asks for
// them and does not wait, the last one waits for them with the bounds of docs/architecture.md.
// For the host's thread. Never throws.
class CommandWatcherUse {
  public:
    CommandWatcherUse();
    ~CommandWatcherUse();
    CommandWatcherUse(const CommandWatcherUse&) = delete;
    CommandWatcherUse& operator=(const CommandWatcherUse&) = delete;
};

// Starts watching: from the next tick the watcher counts the queue whenever the watch is
// armed. Returns whether a watcher thread serves; false means nobody looks, and `txprocess`
// must look for itself as it always did. When the first watcher thread of the uses has not
// come yet, waits for it, up to 2 s after it was asked for, or until the watch is stopped:
// so never on the host's thread. Call once per watch, while holding a use. A watch already
// stopped is refused. Never throws.
bool WatchCommands(const std::shared_ptr<CommandWatch>& watch);

// Marks a watch stopped: from now on no count and no ring is begun for it. Waits for nothing,
// takes no lock but the serving watcher thread's helper's (to end a WatchCommands that waits
// for the first thread). Never throws.
void MarkCommandWatchStopped(CommandWatch& watch);

// Ends a watch (safe for one never taken, and more than once): marks it stopped, and waits
// for a count or ring of it already under way, until `waitUntil` at the latest; what holds
// once it has returned: docs/architecture.md, the end of an object's life. Never throws.
void StopWatchingCommands(CommandWatch& watch, std::chrono::steady_clock::time_point waitUntil);
// The same, with the bound of a host call: 0.5 s from now.
void StopWatchingCommands(CommandWatch& watch);

// Whether the watcher runs: a use lives and a watcher thread serves, or one has served and its
// successor is on its way.
bool CommandWatcherRuns();
