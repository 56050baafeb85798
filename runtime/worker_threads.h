#pragma once
// The bookkeeping of one object's worker threads, and the gate through which those threads make
// every call into the host. What the module promises at an object's end (destruction, a second
// Init, exit, unload) is written once, in docs/architecture.md.
//
// The bookkeeping lives in a control block that the object and its threads share, so that an
// abandoned thread, or one that the host's facility runs late, still has it when the object is
// gone. A thread counts as running from the moment it takes its start itself; nothing depends on
// what the facility returns, or on when (or whether) it runs the thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "host/host_objects.h"
#include "runtime/exchange_waker.h"

class CPaProtocol;

// Thrown on a worker thread by the host-call gate once the object is being stopped. Only the
// thread's entry catches it; every other handler on a worker's path lets it through first,
// without touching the object.
struct ThreadAbandoned {};

// One worker thread of a control block. Fields other than `waker` under the block's mutex.
struct WorkerThread {
    ExchangeWaker waker;      // ends the wait of the exchange the thread is running
    uintptr_t start = 0;      // the number of its start (see worker_threads.cpp)
    bool counted = false;     // counted in `running`
    bool inHostCall = false;  // inside a host call
};

struct CommandWatch;

struct ThreadControl : std::enable_shared_from_this<ThreadControl> {
    std::mutex mutex;
    std::condition_variable changed;  // any change below; also ends a loop turn's sleep
    bool stopping = false;            // set once, by StopWorkerThreads
    int running = 0;                  // threads that run and have not left
    int inHostCall = 0;               // of those, the ones inside a host call
    std::list<WorkerThread> threads;  // stable addresses: each thread keeps a pointer to its own
    // The service loop looks at its schedule again: `idle` came back, a microphone exchange
    // asked for a login, the calendar clock was set, or another Init changed the periods.
    bool serviceLoopWoken = false;
    std::shared_ptr<CommandWatch> commandWatch;  // txprocess's, ended by the stop
    std::atomic<bool> clockWatched{false};       // the watcher rings on a clock that was set
};

// A fresh control block, known to WakeEveryServiceLoop until StopWorkerThreads. Throws
// std::bad_alloc as std::make_shared does.
std::shared_ptr<ThreadControl> MakeThreadControl();

// Asks the host's thread facility for entry(protocol) on a new thread, as a thread of `control`,
// and returns without waiting for it to run. Whenever the facility runs it, late or at once, the
// thread runs entry until its stop flag is set, unless `control` is stopping by then: it then
// leaves at once without touching `protocol`. A facility that runs the entry on the asking
// thread itself gets it back at once, and the thread is then started here instead. Call on the
// host's thread (the facility is a host call; a worker thread never asks for a thread).
void StartWorkerThread(const std::shared_ptr<ThreadControl>& control, void* (*entry)(void*),
                       CPaProtocol* protocol);

// Runs `setFlags` and marks `control` as stopping, under its lock; wakes the threads' sleeps
// and exchanges; withdraws the starts that no thread has taken; then waits for the threads
// that run, with the bounds of the end of an object's life (docs/architecture.md).
void StopWorkerThreads(ThreadControl& control, const std::function<void()>& setFlags);

// For the host's thread: every live object's service loop looks at its schedule again, now
// (the module-wide periods changed). Never throws.
void WakeEveryServiceLoop();

// The control block of the calling worker thread; null on any other thread.
ThreadControl* CurrentThreadControl();

// One loop turn's sleep on a worker thread, ended early by a stop or by `stopFlag`.
void SleepWorkerTurn(const std::atomic<uint8_t>& stopFlag, std::chrono::milliseconds turn);

// The service loop's wait for its next step on a worker thread: ended early by a stop, by
// `stopFlag` or by WakeServiceLoop.
void SleepServiceLoop(const std::atomic<uint8_t>& stopFlag, std::chrono::milliseconds wait);

// For a worker thread: the service loop of its object looks at its schedule again, now.
void WakeServiceLoop();

// For a worker thread: whether the command watcher rings its object's service loop when the
// calendar clock is set.
bool ClockChangesAreWatched();

// The command loop's wait for the command watcher (runtime/command_watcher.h): ended when
// the watcher saw a command for `watch` or no longer serves it, by a stop, by `stopFlag`, or
// after `wait`. Arms the watch first. Returns false at once, without waiting, when the watcher
// does not serve the watch: the loop then turns and counts for itself.
bool WaitForCommand(const std::atomic<uint8_t>& stopFlag, CommandWatch& watch,
                    std::chrono::milliseconds wait);

// For the command loop: has the watcher look at `queue` (asked with `rtuNumber`) whenever
// WaitForCommand waits, and ring on a clock that was set. Waits for nothing. Returns the
// watch, or null when the object is being stopped or holds no use of the watcher; the loop
// then turns as it always did.
std::shared_ptr<CommandWatch> WatchThisObjectsQueue(CCommandQueue* queue, int rtuNumber);

namespace host_call_gate {
// Throws ThreadAbandoned when the calling worker thread's object is being stopped; otherwise
// counts the thread as inside a host call. No effect on other threads (then returns false).
bool Enter();
// Ends the host call that Enter began; true when the thread was abandoned meanwhile.
bool LeaveAbandoned();
}  // namespace host_call_gate

// Makes `call`, a call into the host, through the gate: on a worker thread of an object that is
// being stopped it is not made, and when the object began to stop while it ran, the thread
// leaves once it returns (ThreadAbandoned, also in place of what the host threw). On any other
// thread the call is simply made.
template <typename Call>
auto HostCall(Call&& call) -> decltype(call()) {
    using Result = decltype(call());
    if (!host_call_gate::Enter()) return call();
    if constexpr (std::is_void_v<Result>) {
        try {
            call();
        } catch (...) {
            if (host_call_gate::LeaveAbandoned()) throw ThreadAbandoned();
            throw;
        }
        if (host_call_gate::LeaveAbandoned()) throw ThreadAbandoned();
    } else {
        Result result{};
        try {
            result = call();
        } catch (...) {
            if (host_call_gate::LeaveAbandoned()) throw ThreadAbandoned();
            throw;
        }
        if (host_call_gate::LeaveAbandoned()) throw ThreadAbandoned();
        return result;
    }
}
