#include "runtime/worker_threads.h"

#include <pthread.h>

#include <cstdint>
#include <map>
#include <thread>

#include "host/worker_thread.h"
#include "runtime/command_watcher.h"

namespace {

constexpr auto kStartBound = std::chrono::seconds(2);
constexpr auto kHostCallBound = std::chrono::milliseconds(500);
constexpr int kThreadPriority = 100;

struct StartTicket {
    std::shared_ptr<ThreadControl> control;
    WorkerThread* self = nullptr;
    void* (*entry)(void*) = nullptr;
    CPaProtocol* protocol = nullptr;
};

// Starts not yet taken, by number. The thread gets the number, not a pointer, so one that the
// facility runs late, after its start was given up and its object is gone, finds nothing and
// leaves. Allocated once and never freed: a late thread may look here during exit.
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

// The calling worker's control block and record: thread-specific values without a destructor
// (see runtime/exchange_waker.cpp for why not a thread_local).
struct CurrentWorker {
    ThreadControl* control = nullptr;
    WorkerThread* thread = nullptr;
};

pthread_key_t CurrentWorkerKey() {
    static const pthread_key_t key = [] {
        pthread_key_t made{};
        pthread_key_create(&made, nullptr);
        return made;
    }();
    return key;
}

CurrentWorker* Current() {
    return static_cast<CurrentWorker*>(pthread_getspecific(CurrentWorkerKey()));
}

void* WorkerThreadEntry(void* number) {
    StartTicket ticket;
    if (!Tickets().Take(reinterpret_cast<uintptr_t>(number), ticket)) return nullptr;
    ThreadControl& control = *ticket.control;
    WorkerThread& self = *ticket.self;
    {
        std::lock_guard<std::mutex> lock(control.mutex);
        self.reported = true;
        control.changed.notify_all();
        if (control.stopping) return nullptr;  // stopped before it came: never runs
        ++control.running;
        self.counted = true;
    }
    CurrentWorker current{&control, &self};
    pthread_setspecific(CurrentWorkerKey(), &current);
    InstallThreadExchangeWaker(&self.waker);
    try {
        ticket.entry(ticket.protocol);
    } catch (...) {
        // ThreadAbandoned: the object may be gone; nothing else reaches here.
    }
    InstallThreadExchangeWaker(nullptr);
    pthread_setspecific(CurrentWorkerKey(), nullptr);
    std::lock_guard<std::mutex> lock(control.mutex);
    if (self.counted) {
        self.counted = false;
        --control.running;
    }
    control.changed.notify_all();
    return nullptr;  // `ticket` lets go of the control block, which may go with it
}

}  // namespace

bool StartWorkerThread(const std::shared_ptr<ThreadControl>& control, void* (*entry)(void*),
                       CPaProtocol* protocol) {
    WorkerThread* self = nullptr;
    {
        std::lock_guard<std::mutex> lock(control->mutex);
        self = &control->threads.emplace_back();
    }
    const uintptr_t number = Tickets().Add({control, self, entry, protocol});
    // The facility's result is not looked at: the thread itself reports that it runs.
    CreateWorkerThread(&WorkerThreadEntry, reinterpret_cast<void*>(number), kThreadPriority);
    std::unique_lock<std::mutex> lock(control->mutex);
    if (control->changed.wait_for(lock, kStartBound, [self] { return self->reported; })) {
        return self->counted;
    }
    lock.unlock();
    StartTicket givenUp;
    if (Tickets().Take(number, givenUp)) return false;
    // Taken just now: the thread runs after all (or has found the stop).
    lock.lock();
    control->changed.wait(lock, [self] { return self->reported; });
    return self->counted;
}

void StopWorkerThreads(ThreadControl& control, const std::function<void()>& setFlags) {
    std::unique_lock<std::mutex> lock(control.mutex);
    // Under the lock, so that a thread about to sleep either sees the stop or is woken.
    setFlags();
    control.stopping = true;
    // The watcher begins no count for this object from here on; one under way is waited for
    // below, as long as a host call of the object's own threads.
    const std::shared_ptr<CommandWatch> watch = std::move(control.commandWatch);
    if (watch) MarkCommandWatchStopped(*watch);
    control.changed.notify_all();
    for (WorkerThread& thread : control.threads) thread.waker.Wake();
    control.changed.wait(lock, [&control] { return control.running == control.inHostCall; });
    // A host call under way normally returns at once; only one that waits for the host (a
    // lock that the host holds while it destroys the object, say) outlasts this. Such a
    // thread is abandoned.
    control.changed.wait_for(lock, kHostCallBound, [&control] { return control.running == 0; });
    lock.unlock();
    // Not under the object's lock: the watcher's own callbacks take it.
    if (watch) StopWatchingCommands(*watch);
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
    return control != nullptr && control->clockWatched;
}

void WaitForCommand(const std::atomic<uint8_t>& stopFlag, CommandWatch& watch,
                    std::chrono::milliseconds wait) {
    ThreadControl* control = CurrentThreadControl();
    if (control == nullptr) return;
    watch.Arm();
    std::unique_lock<std::mutex> lock(control->mutex);
    control->changed.wait_for(lock, wait, [&] {
        return control->stopping || stopFlag.load() != 0 || watch.TakeCommandSeen();
    });
    watch.armed = false;
}

std::shared_ptr<CommandWatch> WatchThisObjectsQueue(CCommandQueue* queue, int rtuNumber) {
    ThreadControl* control = CurrentThreadControl();
    if (control == nullptr || queue == nullptr) return nullptr;
    auto watch = MakeCommandWatch();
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
    // A stop that came in between has marked the watch, and the watcher refuses it.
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
