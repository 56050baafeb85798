#pragma once
// A thread that serves the whole module (each transfer engine, the command watcher and its
// standby: one instance each), started through the host's thread facility with the first use
// and ended with the last.
//
// - The first use asks the facility for a thread and never waits for it: a facility that runs
//   it late, or never, costs the caller nothing. A thread counts from the moment it takes its
//   start itself; a thread that comes when no start is asked for (its use ended meanwhile, or
//   another thread took it) leaves at once.
// - At most one thread serves at a time, and the instance knows which by its generation: each
//   thread that takes a start gets a new one, so the end of one thread never touches the
//   state of one that started after it.
// - The last use waits for the thread with bounds, then abandons it: it leaves when its call
//   returns, touching nothing but this instance, which is never destroyed (the bounds and what
//   they promise at the end of the module's life: docs/architecture.md).
// - A serving thread stuck in a host call may be retired by another thread: it no longer
//   serves, a new thread is asked for, and the retired one leaves when its call returns.
//
// Lock: one mutex per instance, never held across a host call or the body; the body's own
// locks are never taken while holding it. docs/architecture.md holds the thread model.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class ModuleThread {
  public:
    // What a thread runs once it serves. It returns when Wait returns false or Serves says it
    // no longer serves; what it throws is caught.
    using Body = std::function<void(ModuleThread& thread, uint64_t generation)>;

    // A new instance, never destroyed. `name` (at most 15 characters, kept as given) names the
    // thread while it runs the body, so that top -H shows which thread is which. `wake`, if
    // set, ends a wait of the body's own (one not made through Wait); it is called without
    // the lock, and must not block.
    static ModuleThread& Create(const char* name, Body body, std::function<void()> wake = {});

    // A use. The first one (with no thread serving) asks the facility for a thread; never
    // waits for it. Never throws.
    void Use();
    // Ends a use. The last one waits for the threads of this instance with the bounds above.
    // Never throws.
    void EndUse();

    // For the body: whether `generation` still serves. Takes no lock.
    bool Serves(uint64_t generation) const {
        return serving_.load(std::memory_order_acquire) == generation;
    }
    // For the body: whether the last use gave up waiting for `generation`: it must touch
    // nothing but this instance. Takes no lock.
    bool Abandoned(uint64_t generation) const {
        return generation <= abandonedThrough_.load(std::memory_order_acquire);
    }
    // For the body: sleeps until `limit` has passed, or until the thread no longer serves (the
    // last use ended, or it was retired or abandoned); returns false in the second case, when
    // the thread must leave. Never throws.
    bool Wait(uint64_t generation, std::chrono::milliseconds limit);

    // Marks the thread of `generation` as inside a host call for as long as it lives: the last
    // use waits for it no longer than for a host call.
    class HostCall {
      public:
        HostCall(ModuleThread& thread, uint64_t generation);
        ~HostCall();
        HostCall(const HostCall&) = delete;
        HostCall& operator=(const HostCall&) = delete;

      private:
        ModuleThread& thread_;
        uint64_t generation_;
    };

    // From another thread: the thread of `generation`, stuck in a host call, no longer serves,
    // and a new thread is asked for (through the facility, which this call then is). False
    // when `generation` does not serve. Never throws.
    bool Retire(uint64_t generation);

    // Whether a thread has taken a start since the uses began, and serves or has a successor
    // on its way: the facility runs our threads.
    bool Up() const;
    // When no thread has taken a start since the uses began: waits until one has or `limit`
    // has passed since the start was asked for, or `giveUp` (looked at on each change of this
    // instance and on Notify) holds; returns Up(). For worker threads and tests, never the
    // host's Init. Never throws.
    bool AwaitFirstStart(std::chrono::milliseconds limit, const std::function<bool()>& giveUp);
    // Has AwaitFirstStart look at its `giveUp` again. Never throws.
    void Notify();

    // What the instance holds now, for tests and diagnostics.
    struct Census {
        int uses = 0;
        uint64_t serving = 0;  // the serving generation; 0 when none serves
        int threads = 0;       // threads that took a start and have not left (abandoned ones
                               // not included)
        int inHostCall = 0;    // of those, the ones inside a host call
        bool startAsked = false;
        uint64_t startsAsked = 0;  // calls of the facility so far
        uint64_t abandoned = 0;    // threads given up by a last use so far
        uint64_t retired = 0;      // threads retired so far
    };
    Census Count() const;

    const char* name() const { return name_; }

  private:
    ModuleThread(const char* name, Body body, std::function<void()> wake);
    ~ModuleThread() = default;
    static void* Entry(void* self);
    void Serve();
    // Under the lock: leaves the serving place if `generation` holds it.
    void Vacate(uint64_t generation);
    // Without the lock: asks the facility for a thread.
    void AskFacility();

    const char* const name_;
    const Body body_;
    const std::function<void()> wake_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;  // any change below; also ends the body's Wait
    int uses_ = 0;
    bool startAsked_ = false;  // a thread was asked for and none has taken the start yet
    std::chrono::steady_clock::time_point askedAt_{};
    bool cameSinceFirstUse_ = false;
    uint64_t lastGeneration_ = 0;
    int threads_ = 0;
    int inHostCall_ = 0;
    uint64_t startsAsked_ = 0;
    uint64_t abandoned_ = 0;
    uint64_t retired_ = 0;
    std::atomic<uint64_t> serving_{0};           // written under the lock
    std::atomic<uint64_t> abandonedThrough_{0};  // written under the lock
};
