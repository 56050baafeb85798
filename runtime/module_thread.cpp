#include "runtime/module_thread.h"

#include <pthread.h>

#include <thread>
#include <utility>

#include "host/worker_thread.h"
#include "runtime/host_call_bound.h"
#include "runtime/thread_slot.h"

namespace {

constexpr auto kEndBound = std::chrono::seconds(2);
constexpr int kThreadPriority = 100;
constexpr size_t kNameBytes = 16;  // what the kernel keeps of a thread's name, with its end

// Names the calling thread for as long as it serves, and gives it back its own name after:
// the facility may run other work on it later.
class ThreadName {
  public:
    explicit ThreadName(const char* name) {
        kept_ = pthread_getname_np(pthread_self(), old_, sizeof old_) == 0;
        pthread_setname_np(pthread_self(), name);
    }
    ~ThreadName() {
        if (kept_) pthread_setname_np(pthread_self(), old_);
    }
    ThreadName(const ThreadName&) = delete;
    ThreadName& operator=(const ThreadName&) = delete;

  private:
    char old_[kNameBytes] = {};
    bool kept_ = false;
};

// The instance whose start the calling thread is asking the facility for, while it asks: a
// facility that runs the entry right there would otherwise run the body inside the host's own
// call (Init), which would never return.
const ThreadSlot<ModuleThread>& Asking() {
    static const ThreadSlot<ModuleThread> slot;
    return slot;
}

}  // namespace

ModuleThread& ModuleThread::Create(const char* name, Body body, std::function<void()> wake,
                                   StartedBy startedBy) {
    return *new ModuleThread(name, std::move(body), std::move(wake), startedBy);
}

ModuleThread::ModuleThread(const char* name, Body body, std::function<void()> wake,
                           StartedBy startedBy)
    : name_(name), body_(std::move(body)), wake_(std::move(wake)), startedBy_(startedBy) {}

void ModuleThread::Start() {
    bool started = false;
    if (startedBy_ == StartedBy::kModule) {
        try {
            std::thread(&ModuleThread::Entry, this).detach();
            started = true;
        } catch (...) {
        }
    } else {
        ModuleThread* const outer = Asking().Get();
        Asking().Set(this);
        ranHere_ = false;
        try {
            // What the facility returns is not looked at: the thread takes its start itself,
            // whenever it comes, and until then the users do without it.
            CreateWorkerThread(&ModuleThread::Entry, this, kThreadPriority);
            started = true;
        } catch (...) {
        }
        Asking().Set(outer);
        // Run on this very thread, the entry handed its start back: none is on its way.
        if (started) started = !ranHere_;
    }
    if (started) return;
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        startAsked_ = false;  // no thread comes: a later use starts one
        ranHere_ = false;
    } catch (...) {
    }
}

void ModuleThread::Use() {
    try {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++uses_;
            if (serving_.load() != 0 || startAsked_) return;
            startAsked_ = true;
            ++startsAsked_;
        }
        Start();
    } catch (...) {
    }
}

void ModuleThread::EndUse() {
    try {
        std::unique_lock<std::mutex> lock(mutex_);
        if (uses_ == 0 || --uses_ > 0) return;
        // A start that no thread has taken yet is given up: the thread that comes for it
        // finds nothing to take.
        startAsked_ = false;
        changed_.notify_all();
        if (wake_) {
            lock.unlock();
            wake_();
            lock.lock();
        }
        const bool onlyHostCallsLeft = changed_.wait_for(
            lock, kEndBound, [this] { return threads_ == inHostCall_ || uses_ > 0; });
        // A host call under way normally returns at once; one that waits for the host (a lock
        // that the host holds while it destroys the last object, say) outlasts this. A thread
        // that still runs after its bound is not waited for any longer.
        if (onlyHostCallsLeft) {
            changed_.wait_for(lock, kHostCallBound, [this] { return threads_ == 0 || uses_ > 0; });
        }
        if (uses_ > 0 || threads_ == 0) return;
        abandonedThrough_.store(lastGeneration_);
        abandoned_ += static_cast<uint64_t>(threads_);
        threads_ = 0;
        inHostCall_ = 0;
        serving_.store(0);
        changed_.notify_all();
    } catch (...) {
    }
}

void* ModuleThread::Entry(void* self) {
    static_cast<ModuleThread*>(self)->Serve();
    return nullptr;
}

void ModuleThread::Serve() {
    if (Asking().Get() == this) {
        ranHere_ = true;  // on the host's own thread, inside its call: hand the start back
        return;
    }
    uint64_t generation = 0;
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!startAsked_) return;  // the start was given up
        startAsked_ = false;
        generation = ++lastGeneration_;
        serving_.store(generation);
        ++threads_;
        changed_.notify_all();
    } catch (...) {
        return;
    }
    {
        const ThreadName named(name_);
        try {
            body_(*this, generation);
        } catch (...) {
        }
    }
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        if (Abandoned(generation)) return;  // counted out by the last use already
        if (Serves(generation)) serving_.store(0);
        --threads_;
        changed_.notify_all();  // the last touch: a waiting last use may return now
    } catch (...) {
    }
}

bool ModuleThread::Wait(uint64_t generation, std::chrono::milliseconds limit) {
    try {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto leaving = [this, generation] { return uses_ == 0 || !Serves(generation); };
        if (!leaving()) changed_.wait_for(lock, limit, leaving);
        if (!leaving()) return true;
        // Decided under the lock: a use that comes after this starts a new thread.
        if (Serves(generation)) serving_.store(0);
        return false;
    } catch (...) {
        return !Abandoned(generation) && Serves(generation);
    }
}

ModuleThread::HostCall::HostCall(ModuleThread& thread, uint64_t generation)
    : thread_(thread), generation_(generation) {
    try {
        std::lock_guard<std::mutex> lock(thread_.mutex_);
        if (!thread_.Abandoned(generation_)) ++thread_.inHostCall_;
    } catch (...) {
    }
}

ModuleThread::HostCall::~HostCall() {
    try {
        std::lock_guard<std::mutex> lock(thread_.mutex_);
        if (thread_.Abandoned(generation_)) return;
        --thread_.inHostCall_;
        thread_.changed_.notify_all();
    } catch (...) {
    }
}

ModuleThread::Census ModuleThread::Count() const {
    Census census;
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        census.uses = uses_;
        census.serving = serving_.load();
        census.threads = threads_;
        census.inHostCall = inHostCall_;
        census.startAsked = startAsked_;
        census.startsAsked = startsAsked_;
        census.abandoned = abandoned_;
    } catch (...) {
    }
    return census;
}
