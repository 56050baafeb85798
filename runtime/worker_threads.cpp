#include "runtime/worker_threads.h"

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <thread>
#include <vector>

#include "host/worker_thread.h"
#include "runtime/command_watcher.h"
#include "runtime/host_call_bound.h"
#include "runtime/thread_slot.h"

namespace {

constexpr int kThreadPriority = 100;

struct StartTicket {
    std::shared_ptr<ThreadControl> control;
    WorkerThread* self = nullptr;
    void* (*entry)(void*) = nullptr;
    CPaProtocol* protocol = nullptr;
};

// Starts not yet taken, by number. The thread gets the number, not a pointer, so one that the
// facility runs after its start was withdrawn (its object stopped, perhaps gone) finds nothing
// and leaves. Allocated once and never freed: a late thread may look here during exit.
class StartTickets {
  public:
    uintptr_t Add(StartTicket ticket) {
        std::lock_guard<std::mutex> lock(mutex_);
        const uintptr_t number = ++last_;
        tickets_.emplace(number, std::move(ticket));
        return number;
    }
    bool Take(uintptr_t number, StartTicket& ticket) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = tickets_.find(number);
        if (found == tickets_.end()) return false;
        ticket = std::move(found->second);
        tickets_.erase(found);
        return true;
    }

  private:
    std::mutex mutex_;
    uintptr_t last_ = 0;
    std::map<uintptr_t, StartTicket> tickets_;
};

StartTickets& Tickets() {
    static StartTickets* const tickets = new StartTickets;
    return *tickets;
}

// Every control block whose threads may be sleeping in the service loop, weakly. Allocated once
// and never freed, like the tickets. Its lock is never held while a control block's is taken.
class LiveControls {
  public:
    void Add(const std::shared_ptr<ThreadControl>& control) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Blocks that went without a stop (an Init that ended early) are pruned here.
        live_.erase(std::remove_if(live_.begin(), live_.end(),
                                   [](const auto& weak) { return weak.expired(); }),
                    live_.end());
        live_.push_back(control);
    }
    void Remove(const std::weak_ptr<ThreadControl>& control) {
        std::lock_guard<std::mutex> lock(mutex_);
        live_.erase(std::remove_if(live_.begin(), live_.end(),
                                   [&control](const auto& weak) {
                                       const bool same = !weak.owner_before(control) &&
                                                         !control.owner_before(weak);
                                       return same || weak.expired();
                                   }),
                    live_.end());
    }
    std::vector<std::shared_ptr<ThreadControl>> Snapshot() {
        std::vector<std::shared_ptr<ThreadControl>> shared;
        std::lock_guard<std::mutex> lock(mutex_);
        shared.reserve(live_.size());
        for (const auto& weak : live_) {
            if (auto control = weak.lock()) shared.push_back(std::move(control));
        }
        return shared;
    }

  private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<ThreadControl>> live_;
};

LiveControls& Live() {
    static LiveControls* const live = new LiveControls;
    return *live;
}

// The calling worker's control block and record.
struct CurrentWorker {
    ThreadControl* control = nullptr;
    WorkerThread* thread = nullptr;
};

const ThreadSlot<CurrentWorker>& CurrentSlot() {
    static const ThreadSlot<CurrentWorker> slot;
    return slot;
}

CurrentWorker* Current() {
    return CurrentSlot().Get();
}

// The start that the calling host thread is asking the facility for, while it asks: a facility
// that runs the entry right there, on the host's thread, would otherwise run the object's loop
// inside Init, which would never return.
struct StartAsked {
    uintptr_t number = 0;
    bool ranHere = false;
};

const ThreadSlot<StartAsked>& StartAskedSlot() {
    static const ThreadSlot<StartAsked> slot;
    return slot;
}

class AskingForStart {
  public:
    explicit AskingForStart(StartAsked& asked) : outer_(StartAskedSlot().Get()) {
        StartAskedSlot().Set(&asked);
    }
    ~AskingForStart() { StartAskedSlot().Set(outer_); }
    AskingForStart(const AskingForStart&) = delete;
    AskingForStart& operator=(const AskingForStart&) = delete;

  private:
    StartAsked* outer_;
};

void* WorkerThreadEntry(void* number) {
    StartAsked* const asked = StartAskedSlot().Get();
    if (asked != nullptr && asked->number == reinterpret_cast<uintptr_t>(number)) {
        asked->ranHere = true;  // on the asking thread itself: hand the start back untaken
        return nullptr;
    }
    StartTicket ticket;
    if (!Tickets().Take(reinterpret_cast<uintptr_t>(number), ticket)) return nullptr;
    ThreadControl& control = *ticket.control;
    WorkerThread& self = *ticket.self;
    {
        std::lock_guard<std::mutex> lock(control.mutex);
        if (control.stopping) return nullptr;  // taken just before the stop withdrew it
        ++control.running;
        self.counted = true;
    }
    CurrentWorker current{&control, &self};
    CurrentSlot().Set(&current);
    InstallThreadExchangeWaker(&self.waker);
    try {
        ticket.entry(ticket.protocol);
    } catch (...) {
        // ThreadAbandoned: the object may be gone; nothing else reaches here.
    }
    InstallThreadExchangeWaker(nullptr);
    CurrentSlot().Set(nullptr);
    std::lock_guard<std::mutex> lock(control.mutex);
    if (self.counted) {
        self.counted = false;
        --control.running;
    }
    control.changed.notify_all();
    return nullptr;  // `ticket` lets go of the control block, which may go with it
}

// For a facility that ran the entry on the asking thread: a detached thread of our own, which
// takes the start as the facility's thread would have.
void StartOwnThread(uintptr_t number) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread{};
    // Should this fail too, the start stays untaken until the stop withdraws it.
    pthread_create(&thread, &attributes, &WorkerThreadEntry, reinterpret_cast<void*>(number));
    pthread_attr_destroy(&attributes);
}

}  // namespace

std::shared_ptr<ThreadControl> MakeThreadControl() {
    auto control = std::make_shared<ThreadControl>();
    Live().Add(control);
    return control;
}

void StartWorkerThread(const std::shared_ptr<ThreadControl>& control, void* (*entry)(void*),
                       CPaProtocol* protocol) {
    WorkerThread* self = nullptr;
    {
        std::lock_guard<std::mutex> lock(control->mutex);
        if (control->stopping) return;
        self = &control->threads.emplace_back();
    }
    const uintptr_t number = Tickets().Add({control, self, entry, protocol});
    {
        std::lock_guard<std::mutex> lock(control->mutex);
        self->start = number;
    }
    StartAsked asked;
    asked.number = number;
    {
        const AskingForStart asking(asked);
        // Nothing waits for the thread, and what the facility returns is not looked at: the
        // thread takes its start whenever it comes.
        HostCall([number] {
            return CreateWorkerThread(&WorkerThreadEntry, reinterpret_cast<void*>(number),
                                      kThreadPriority);
        });
    }
    if (asked.ranHere) StartOwnThread(number);
}

void StopWorkerThreads(ThreadControl& control, const std::function<void()>& setFlags) {
    Live().Remove(control.weak_from_this());
    std::vector<uintptr_t> starts;
    std::unique_lock<std::mutex> lock(control.mutex);
    // Under the lock, so that a thread about to sleep either sees the stop or is woken.
    setFlags();
    control.stopping = true;
    const std::shared_ptr<CommandWatch> watch = std::move(control.commandWatch);
    control.changed.notify_all();
    for (WorkerThread& thread : control.threads) {
        thread.waker.Wake();
        starts.push_back(thread.start);
    }
    // A thread that has not taken its start by now never runs: once its start is gone, one that
    // the facility runs later finds nothing, and one that took it just now sees the stop.
    lock.unlock();
    for (const uintptr_t start : starts) {
        StartTicket withdrawn;
        Tickets().Take(start, withdrawn);
    }
    lock.lock();
    // Bounded by construction: each step a worker takes between two looks at its stop flag
    // ends on the wake-ups above, or takes a bounded lock, or is a host call.
    control.changed.wait(lock, [&control] { return control.running == control.inHostCall; });
    // A host call under way normally returns at once; only one that waits for the host (a
    // lock that the host holds while it destroys the object, say) outlasts this. Such a
    // thread is abandoned. The watcher's count of this object's queue is a host call too, and
    // shares the one bound: a host lock that holds both costs the stop 0.5 s, not twice that.
    const auto hostCallsEnd = std::chrono::steady_clock::now() + kHostCallBound;
    control.changed.wait_until(lock, hostCallsEnd, [&control] { return control.running == 0; });
    lock.unlock();
    // The watcher's count of this object's queue shares the one bound of the host calls. Not
    // under the object's lock: the watcher's own callbacks take it.
    if (watch) StopWatchingCommands(*watch, hostCallsEnd);
}

void WakeEveryServiceLoop() {
    try {
        for (const auto& control : Live().Snapshot()) {
            std::lock_guard<std::mutex> lock(control->mutex);
            control->serviceLoopWoken = true;
            control->changed.notify_all();
        }
    } catch (...) {
        // No room for the list: the loops see the periods when their waits end.
    }
}

ThreadControl* CurrentThreadControl() {
    const CurrentWorker* current = Current();
    return current != nullptr ? current->control : nullptr;
}

void SleepWorkerTurn(const std::atomic<uint8_t>& stopFlag, std::chrono::milliseconds turn) {
    ThreadControl* control = CurrentThreadControl();
    if (control == nullptr) {
        std::this_thread::sleep_for(turn);
        return;
    }
    std::unique_lock<std::mutex> lock(control->mutex);
    control->changed.wait_for(lock, turn,
                              [&] { return control->stopping || stopFlag.load() != 0; });
}

void SleepServiceLoop(const std::atomic<uint8_t>& stopFlag, std::chrono::milliseconds wait) {
    ThreadControl* control = CurrentThreadControl();
    if (control == nullptr) {
        std::this_thread::sleep_for(wait);
        return;
    }
    std::unique_lock<std::mutex> lock(control->mutex);
    control->changed.wait_for(lock, wait, [&] {
        return control->stopping || stopFlag.load() != 0 || control->serviceLoopWoken;
    });
    control->serviceLoopWoken = false;
}

void WakeServiceLoop() {
    ThreadControl* control = CurrentThreadControl();
    if (control == nullptr) return;
    std::lock_guard<std::mutex> lock(control->mutex);
    control->serviceLoopWoken = true;
    control->changed.notify_all();
}

bool ClockChangesAreWatched() {
    ThreadControl* control = CurrentThreadControl();
    return control != nullptr && control->clockWatched && CommandWatcherRuns();
}

bool WaitForCommand(const std::atomic<uint8_t>& stopFlag, CommandWatch& watch,
                    std::chrono::milliseconds wait) {
    ThreadControl* control = CurrentThreadControl();
    if (control == nullptr) return false;
    watch.Arm();
    // Armed before it looks: a stall that begins now either is seen here or rings the wait.
    if (!CommandWatcherServes(watch)) {
        watch.armed = false;
        return false;
    }
    std::unique_lock<std::mutex> lock(control->mutex);
    control->changed.wait_for(lock, wait, [&] {
        return control->stopping || stopFlag.load() != 0 || watch.TakeCommandSeen() ||
               !CommandWatcherServes(watch);
    });
    watch.armed = false;
    return true;
}

std::shared_ptr<CommandWatch> WatchThisObjectsQueue(CCommandQueue* queue, int rtuNumber) {
    ThreadControl* control = CurrentThreadControl();
    if (control == nullptr || queue == nullptr) return nullptr;
    auto watch = std::make_shared<CommandWatch>();
    watch->queue = queue;
    watch->rtuNumber = rtuNumber;
    // Weak: the control block holds the watch, and the watcher may ring after the object's end.
    const std::weak_ptr<ThreadControl> weak = control->weak_from_this();
    watch->commandWaits = [weak] {
        if (const auto shared = weak.lock()) {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->changed.notify_all();
        }
    };
    watch->clockWasSet = [weak] {
        if (const auto shared = weak.lock()) {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->serviceLoopWoken = true;
            shared->changed.notify_all();
        }
    };
    {
        std::lock_guard<std::mutex> lock(control->mutex);
        if (control->stopping) return nullptr;
        control->commandWatch = watch;
    }
    // A stop that came in between ends the watch after its threads have left.
    if (!WatchCommands(watch)) return nullptr;
    control->clockWatched = true;
    return watch;
}

namespace host_call_gate {

bool Enter() {
    const CurrentWorker* current = Current();
    if (current == nullptr) return false;
    ThreadControl* control = current->control;
    std::lock_guard<std::mutex> lock(control->mutex);
    if (control->stopping) throw ThreadAbandoned();
    ++control->inHostCall;
    current->thread->inHostCall = true;
    return true;
}

bool LeaveAbandoned() {
    const CurrentWorker* current = Current();
    ThreadControl* control = current->control;
    WorkerThread* thread = current->thread;
    std::lock_guard<std::mutex> lock(control->mutex);
    --control->inHostCall;
    thread->inHostCall = false;
    if (!control->stopping) return false;
    // The stop may have been over for long, and the object with it: leave the count now.
    if (thread->counted) {
        thread->counted = false;
        --control->running;
    }
    control->changed.notify_all();
    return true;
}

}  // namespace host_call_gate
