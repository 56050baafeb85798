#pragma once
// A thread that serves the whole module (each transfer engine, the command watcher, the
// watcher's stall look: one instance each), started with the first use and ended with the
// last. docs/architecture.md holds the thread model, the bounds of the last use and why a
// thread that calls into the host is asked of the host's facility while the others are the
// module's own.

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

    // Who starts the thread: the module itself (a detached thread, for a body that makes no
    // host call), or the host's thread facility (for one that does). A facility that runs the
    // entry on the asking thread gets it back at once: that instance then has no thread until
    // a later use asks again.
    enum class StartedBy { kModule, kHostFacility };

    // A new instance, never destroyed. `name` (at most 15 characters, kept as given) names the
    // thread while it runs the body, so that top -H shows which thread is which. `wake`, if
    // set, ends a wait of the body's own (one not made through Wait); it is called without
    // the lock, and must not block.
    static ModuleThread& Create(const char* name, Body body, std::function<void()> wake = {},
                                StartedBy startedBy = StartedBy::kModule);

    // A use. The first one (with no thread serving or asked for) starts a thread and never
    // waits for it. Never throws.
    void Use();
    // Ends a use. The last one waits for the thread with the bounds of docs/architecture.md,
    // then abandons it. Never throws.
    void EndUse();

    // For the body: whether `generation` still serves. Takes no lock.
    bool Serves(uint64_t generation) const {
        return serving_.load(std::memory_order_acquire) == generation;
    }
    // Whether any thread serves now. Takes no lock.
    bool Serving() const { return serving_.load(std::memory_order_acquire) != 0; }
    // For the body: whether the last use gave up waiting for `generation`: it must touch
    // nothing but this instance. Takes no lock.
    bool Abandoned(uint64_t generation) const {
        return generation <= abandonedThrough_.load(std::memory_order_acquire);
    }
    // For the body: sleeps until `limit` has passed, or until the thread no longer serves (the
    // last use ended, or it was abandoned); returns false in the second case, when the thread
    // must leave. Never throws.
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

    // What the instance holds now, for tests and diagnostics.
    struct Census {
        int uses = 0;
        uint64_t serving = 0;  // the serving generation; 0 when none serves
        int threads = 0;       // threads that took a start and have not left (abandoned ones
                               // not included)
        int inHostCall = 0;    // of those, the ones inside a host call
        bool startAsked = false;
        uint64_t startsAsked = 0;  // starts made so far
        uint64_t abandoned = 0;    // threads given up by a last use so far
    };
    Census Count() const;

    const char* name() const { return name_; }

  private:
    ModuleThread(const char* name, Body body, std::function<void()> wake, StartedBy startedBy);
    ~ModuleThread() = default;
    static void* Entry(void* self);
    void Serve();
    // Without the lock: starts a thread as `startedBy_` says.
    void Start();

    const char* const name_;
    const Body body_;
    const std::function<void()> wake_;
    const StartedBy startedBy_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;  // any change below; also ends the body's Wait
    int uses_ = 0;
    bool startAsked_ = false;           // a thread was started and has not taken the start yet
    std::atomic<bool> ranHere_{false};  // the facility ran the entry on the asking thread
    uint64_t lastGeneration_ = 0;
    int threads_ = 0;
    int inHostCall_ = 0;
    uint64_t startsAsked_ = 0;
    uint64_t abandoned_ = 0;
    std::atomic<uint64_t> serving_{0};           // written under the lock
    std::atomic<uint64_t> abandonedThrough_{0};  // written under the lock
};
