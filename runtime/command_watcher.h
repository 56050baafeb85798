#pragma once
// The module's command watcher: one thread that looks at the host's command queue for every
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
// Its thread is started through the host's thread facility with the first use (an object's
// Init, on the host's thread) and ends with the last one. Once a watch is stopped the watcher
// begins no call for it, and a count under way is not waited for (the host may hold a lock
// that its queue takes while it destroys the object). A watcher thread still blocked in such
// a count half a second after the last use ended is abandoned: when the count returns it
// leaves without touching anything but the module's own state, which is never freed.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "host/host_objects.h"

// One object's watch, shared by the object, its `txprocess` and the watcher. The callbacks run
// on the watcher thread with no lock of the watcher held; they must not touch the protocol
// object itself (it may be going away), only state that they share with it, and must not
// block.
//
// The fields that every pass reads come first, so that with the shared count before them
// they fill one cache line; the callbacks, used only when one rings, come after.
struct CommandWatch {
    CCommandQueue* queue = nullptr;  // asked for its count with `rtuNumber`; not owned
    int rtuNumber = 0;               // the number that `txprocess` asks the queue with
    std::atomic<bool> armed{false};
    std::atomic<bool> commandSeen{false};
    std::atomic<bool> stopped{false};  // set by StopWatchingCommands: no call is begun after it

    std::function<void()> commandWaits;  // a command is queued: wake `txprocess`
    std::function<void()> clockWasSet;   // the calendar clock jumped: wake `rxprocess`

    // For `txprocess`, before it waits: look at the queue for me. The watcher disarms the
    // watch when it sees a command (and then calls `commandWaits`), so it rings once.
    void Arm() { armed.store(true); }
    // For `txprocess`, in its wait's condition: true once, after the watcher saw a command.
    bool TakeCommandSeen() { return commandSeen.exchange(false); }
};

// A new watch, from the module's pool of watches (see command_watch_pool.cpp): the watcher
// looks at every live watch each tick, and watches made by each object's own thread lie
// scattered over that thread's heap, a cache and TLB miss apiece. Throws std::bad_alloc as
// std::make_shared does.
std::shared_ptr<CommandWatch> MakeCommandWatch();

// Time between two looks at the queues.
constexpr std::chrono::milliseconds kCommandWatchTick{10};
// A change of the calendar clock against the steady clock by this much is a jump.
constexpr std::chrono::milliseconds kClockJump{500};

// A use of the watcher. While any use lives, the watcher thread runs; the first use starts it
// (waiting for its start for at most 2 s) and the last one waits for its end for at most 2 s,
// and for a count under way at most 0.5 s, as the object's own threads are waited for in a
// host call. For the host's thread. Never throws.
class CommandWatcherUse {
  public:
    CommandWatcherUse();
    ~CommandWatcherUse();
    CommandWatcherUse(const CommandWatcherUse&) = delete;
    CommandWatcherUse& operator=(const CommandWatcherUse&) = delete;
};

// Starts watching: from the next tick the watcher counts the queue whenever the watch is
// armed. Returns whether a watcher thread serves; false means nobody looks, and `txprocess`
// must look for itself as it always did. Call once per watch, while holding a use. A watch
// already stopped is refused. Never throws.
bool WatchCommands(const std::shared_ptr<CommandWatch>& watch);

// Ends a watch (safe for one never taken, and more than once): from now on no count and no
// callback is begun for it. Waits for nothing. Never throws.
void StopWatchingCommands(CommandWatch& watch);

// Watches that are live; for tests and the benchmarks.
int LiveCommandWatches();
// Whether a watcher thread is running its loop (one abandoned in a count not included).
bool CommandWatcherRuns();
