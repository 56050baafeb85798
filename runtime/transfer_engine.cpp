#include "runtime/transfer_engine.h"

#include <openssl/crypto.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "runtime/module_thread.h"

using TransferList = std::vector<std::shared_ptr<Transfer>>;

// The engine: the state its users and its thread share. Under `mutex` but for `wakeWriters`
// and `thread`, which is set once before any use.
struct TransferEngine {
    std::mutex mutex;
    int uses = 0;     // uses of live objects (and tests)
    int wakeFd = -1;  // the serving thread's wake-up counter; -1 when none is ready
    // Users writing to `wakeFd` after letting go of the lock; taken under it, so that none
    // begins once a thread has taken its counter back, and that thread closes the counter only
    // when none is left.
    std::atomic<int> wakeWriters{0};
    // Handed over and dropped, for the serving thread to take. What no thread took stays: its
    // exchange takes a transfer back out of `added` when it ends, and the next thread takes
    // the rest.
    TransferList added;
    TransferList dropped;
    ModuleThread* thread = nullptr;  // starts and ends the engine's thread with its uses
};

namespace {

// A poll makes three requests in a row every 9 s: one that waited this long for a kept
// connection, and two more like it, leave its RTU no time for its cycle.
constexpr auto kShortageWait = std::chrono::seconds(3);

// The first shortage of kept connections the engine saw, until a worker took it to log.
struct ShortageRecord {
    std::atomic<bool> seen{false};   // set once, by the engine thread
    std::atomic<bool> taken{false};  // set once, by the worker that reports it
    std::atomic<long> limit{0};      // written before `seen`
    std::atomic<long> waitedSeconds{0};
};

ShortageRecord& Shortage() {
    static ShortageRecord* const record = new ShortageRecord;
    return *record;
}

// On the engine thread, for a transfer that waited in line for a kept connection.
void NoteWaitForConnection(const Transfer& transfer) {
    const auto waited = std::chrono::steady_clock::now() - transfer.queuedAt;
    if (waited < kShortageWait) return;
    ShortageRecord& record = Shortage();
    if (record.seen.load(std::memory_order_relaxed)) return;
    record.limit.store(transfer.handle.connectionLimit, std::memory_order_relaxed);
    record.waitedSeconds.store(
        static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(waited).count()),
        std::memory_order_relaxed);
    record.seen.store(true, std::memory_order_release);
}
constexpr int kPollMilliseconds = 1000;
constexpr int kEventsPerWait = 64;
constexpr char kEngineThreadName[] = "pa4line-engine";

void ServeEngine(TransferEngine& engine, ModuleThread& thread, uint64_t generation);
void WakeEngine(TransferEngine& engine);

// Allocated once and never freed: exit handlers and static destructors run while the engine
// thread and workers may still be using it.
TransferEngine& Engine() {
    static TransferEngine* const engine = [] {
        TransferEngine* const made = new TransferEngine;
        made->thread = &ModuleThread::Create(
            kEngineThreadName,
            [made](ModuleThread& thread, uint64_t generation) {
                ServeEngine(*made, thread, generation);
            },
            [made] { WakeEngine(*made); });
        return made;
    }();
    return *engine;
}

// The thread helper's wake-up for the engine (the last use's among them): under
// `engine.mutex`, so the descriptor stays open while it is written.
void WakeEngine(TransferEngine& engine) {
    try {
        std::lock_guard<std::mutex> lock(engine.mutex);
        if (engine.wakeFd >= 0) eventfd_write(engine.wakeFd, 1);
    } catch (...) {
    }
}

// A wake-up written after the lock is let go: written under it, it lets the engine thread
// run only to find the lock still held and sleep on it once more, two wake-ups instead of
// one for every transfer handed over. Only the user that finds its list empty writes: the
// engine takes its lists before every wait, so a list that already holds something has a
// wake-up of its own on the way, and a poll burst of a thousand hand-overs costs the engine
// a few wake-ups and the RTU threads no write each.
class WakeAfterUnlock {
  public:
    // Under `engine.mutex`; `firstInList`: the list the caller adds to was empty.
    WakeAfterUnlock(TransferEngine& engine, bool firstInList)
        : engine_(engine), fd_(firstInList ? engine.wakeFd : -1) {
        if (fd_ >= 0) ++engine_.wakeWriters;
    }
    // After the lock is let go.
    ~WakeAfterUnlock() {
        if (fd_ < 0) return;
        eventfd_write(fd_, 1);
        --engine_.wakeWriters;
    }
    WakeAfterUnlock(const WakeAfterUnlock&) = delete;
    WakeAfterUnlock& operator=(const WakeAfterUnlock&) = delete;

  private:
    TransferEngine& engine_;
    const int fd_;
};

// The caller holds a reference, so the transfer outlives the ring.
void Finish(Transfer& transfer, CURLcode result, long osErrno) {
    transfer.result = result;
    transfer.osErrno = osErrno;
    transfer.done.store(true, std::memory_order_release);
    transfer.changed.Ring();
}

// Every handle the engine took goes through here, on the engine thread. Names are looked up
// before a transfer is handed over (http/resolved_host.h), so taking one off waits for none.
void TakeOff(Transfer& transfer) {
    TransferHandle& connection = transfer.handle;
    if (connection.multi != nullptr) curl_multi_remove_handle(connection.multi, connection.easy);
    curl_easy_cleanup(connection.easy);
    connection.easy = nullptr;
    connection.multi = nullptr;
}

// A transfer the engine could not take on, or hold in its line, ends with `result` at once.
void Refuse(Transfer& transfer, CURLcode result) {
    TakeOff(transfer);
    Finish(transfer, result, 0);
}

// A transfer that may keep its connection, under the module's bound on kept connections.
bool TakesSlot(const Transfer& transfer) {
    return transfer.handle.connectionLimit > 0 && !transfer.handle.neverResent &&
           !transfer.handle.aheadOfOthers;
}

// Drives the multi handle by its sockets: libcurl tells which sockets it waits on and when its
// next time-out falls due, an epoll set waits for them, and only the transfer whose socket is
// ready (or whose time-out is due) runs. Driving it with curl_multi_perform and
// curl_multi_poll instead costs a poll of every socket under way for every event of any one
// of them, and with some hundred exchanges under way in a poll burst that scan was most of the
// module's CPU time. The loop owns the multi handle and cleans it up last, while the
// close-socket callback that the connections carry can still reach it.
class EngineLoop {
  public:
    EngineLoop(CURLM* multi, int epollFd, int wakeFd)
        : multi_(multi), epollFd_(epollFd), wakeFd_(wakeFd) {
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &EngineLoop::OnSocket);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &EngineLoop::OnTimer);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = wakeFd_;
        epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &event);
    }

    // Kept connections close here, through OnCloseSocket, while the loop still lives.
    ~EngineLoop() {
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, nullptr);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, nullptr);
        curl_multi_cleanup(multi_);
    }

    EngineLoop(const EngineLoop&) = delete;
    EngineLoop& operator=(const EngineLoop&) = delete;

    // Runs while `generation` serves, and until no use is left and nothing is left to take
    // off. A thread that the last use gave up on (stuck in a transfer that never yields) finds
    // it no longer serves when it comes back, and leaves the queue to its successor.
    void Run(TransferEngine& engine, ModuleThread& thread, uint64_t generation) {
        for (;;) {
            TransferList added;
            TransferList dropped;
            bool noUse = false;
            {
                std::lock_guard<std::mutex> lock(engine.mutex);
                if (!thread.Serves(generation)) break;
                added.swap(engine.added);
                dropped.swap(engine.dropped);
                noUse = engine.uses == 0;
            }
            for (const auto& transfer : added) Queue(transfer);
            for (const auto& transfer : dropped) Drop(*transfer);
            AdmitWaiting();
            RunDueTimeout();
            CollectFinished();
            if (!noUse) {
                WaitAndRun();
            } else if (added.empty() && dropped.empty()) {
                // Decided under the helper's lock: a use that comes after this asks for a new
                // thread, which takes the queue. While the helper still counts a use, the last
                // one's wake-up is still to come, and ends the wait.
                if (!thread.Wait(generation, std::chrono::milliseconds(0))) break;
                WaitAndRun();
            }
        }
        // With no use left no worker waits; whatever is still on the handle, or waits for it,
        // goes.
        for (auto& entry : active_) TakeOff(*entry.second);
        active_.clear();
        for (auto& transfer : inLine_) TakeOff(*transfer);
        inLine_.clear();
    }

  private:
    // What the engine knows of a socket number: whether a socket under it is in the epoll set,
    // and whether libcurl still waits on it (its last word for it was not CURL_POLL_REMOVE).
    enum SocketState : uint8_t { kInSet = 1, kWanted = 2 };

    uint8_t StateOf(curl_socket_t socket) const {
        return socket >= 0 && static_cast<size_t>(socket) < sockets_.size()
                   ? sockets_[static_cast<size_t>(socket)]
                   : 0;
    }

    bool SetState(curl_socket_t socket, uint8_t state) {
        if (socket < 0) return false;
        const size_t index = static_cast<size_t>(socket);
        try {
            if (index >= sockets_.size()) {
                if (state == 0) return true;
                sockets_.resize(index + 1, 0);
            }
        } catch (...) {
            return false;
        }
        sockets_[index] = state;
        return true;
    }

    // The epoll set is only ever told about a number while the socket under it is open, so a
    // number that the system hands out again at once (to a socket of this engine, of another,
    // or a file of the host) is never touched for the closed one. libcurl closes some sockets
    // without the close-socket callback and without telling the multi handle first (a
    // connection attempt still under way when its transfer is taken off, for one); their
    // CURL_POLL_REMOVE comes only afterwards, within the same call, when the number may
    // already be another thread's. So the set is told only:
    //  - what libcurl waits on (CURL_POLL_IN, CURL_POLL_OUT), which is a socket of a connection
    //    or attempt that it still holds open;
    //  - in the close-socket callback, before the close;
    //  - in WaitAndRun, before any libcurl call there, for a socket that the wait has just
    //    reported, which therefore is still open: one that libcurl no longer waits on leaves
    //    the set then.
    // CURL_POLL_REMOVE itself touches nothing but the record. A socket closed meanwhile left
    // the set with its close; its stale record is mended by the next socket under its number.
    static int OnSocket(CURL* /*easy*/, curl_socket_t socket, int what, void* loopPointer,
                        void* /*socketPointer*/) {
        EngineLoop& loop = *static_cast<EngineLoop*>(loopPointer);
        const uint8_t state = loop.StateOf(socket);
        if (what == CURL_POLL_REMOVE) {
            loop.SetState(socket, static_cast<uint8_t>(state & ~kWanted));
            return 0;
        }
        epoll_event event{};
        event.events = ((what & CURL_POLL_IN) != 0 ? EPOLLIN : 0u) |
                       ((what & CURL_POLL_OUT) != 0 ? EPOLLOUT : 0u);
        event.data.fd = socket;
        // A record still saying "in the set" may be left from a socket closed without the
        // callback; the set forgot that one with its close, and takes this one as new.
        const int first = (state & kInSet) != 0 ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
        if (epoll_ctl(loop.epollFd_, first, socket, &event) != 0) {
            const int second = first == EPOLL_CTL_MOD ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
            if (epoll_ctl(loop.epollFd_, second, socket, &event) != 0) {
                loop.SetState(socket, 0);
                return 0;
            }
        }
        if (!loop.SetState(socket, kInSet | kWanted)) {
            epoll_ctl(loop.epollFd_, EPOLL_CTL_DEL, socket, nullptr);
            return -1;  // libcurl ends the transfer: a socket it cannot wait for
        }
        return 0;
    }

    // libcurl's close-socket callback for every connection of this engine, on this thread.
    static int OnCloseSocket(void* loopPointer, curl_socket_t socket) {
        EngineLoop& loop = *static_cast<EngineLoop*>(loopPointer);
        if ((loop.StateOf(socket) & kInSet) != 0) {
            epoll_ctl(loop.epollFd_, EPOLL_CTL_DEL, socket, nullptr);
        }
        loop.SetState(socket, 0);
        return close(socket);
    }

    static int OnTimer(CURLM* /*multi*/, long milliseconds, void* loopPointer) {
        EngineLoop& loop = *static_cast<EngineLoop*>(loopPointer);
        loop.timerSet_ = milliseconds >= 0;
        if (loop.timerSet_)
            loop.timerDue_ =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        return 0;
    }

    void RunDueTimeout() {
        if (!timerSet_ || std::chrono::steady_clock::now() < timerDue_) return;
        timerSet_ = false;  // libcurl sets the next one from inside the call, if any
        int running = 0;
        curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
    }

    int WaitMilliseconds() const {
        if (!timerSet_) return kPollMilliseconds;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            timerDue_ - std::chrono::steady_clock::now());
        return static_cast<int>(std::clamp<long long>(left.count(), 0, kPollMilliseconds));
    }

    void WaitAndRun() {
        epoll_event events[kEventsPerWait];
        const int ready = epoll_wait(epollFd_, events, kEventsPerWait, WaitMilliseconds());
        // First, before libcurl runs and may close any of them: every socket reported here is
        // open, so those that libcurl no longer waits on can leave the set now.
        for (int i = 0; i < ready; ++i) {
            const int fd = events[i].data.fd;
            if (fd == wakeFd_) continue;
            if (StateOf(fd) == kInSet) {
                epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
                SetState(fd, 0);
            }
        }
        for (int i = 0; i < ready; ++i) {
            const int fd = events[i].data.fd;
            if (fd == wakeFd_) {
                eventfd_t count = 0;
                eventfd_read(wakeFd_, &count);
                continue;
            }
            // An earlier event of this wait may have ended libcurl's wait on it, or closed it
            // (and its number be reused).
            if ((StateOf(fd) & kWanted) == 0) continue;
            const uint32_t got = events[i].events;
            const int bits = ((got & EPOLLIN) != 0 ? CURL_CSELECT_IN : 0) |
                             ((got & EPOLLOUT) != 0 ? CURL_CSELECT_OUT : 0) |
                             ((got & (EPOLLERR | EPOLLHUP)) != 0 ? CURL_CSELECT_ERR : 0);
            int running = 0;
            curl_multi_socket_action(multi_, fd, bits, &running);
        }
        RunDueTimeout();
        CollectFinished();
    }

    // A transfer that keeps no connection, or that never waits behind the others (marked
    // `neverResent` or `aheadOfOthers`), goes onto the multi handle at once. Where connections
    // are kept and bounded, the engine lets no more of the others onto the handle than there
    // are connections: libcurl itself then never holds one back (it walks its whole list of
    // held-back transfers whenever any transfer is taken off, which in a poll burst of
    // thousands of exchanges costs more than the exchanges), and a request marked ahead of the
    // others never waits behind one that the server stalls.
    void Queue(const std::shared_ptr<Transfer>& transfer) {
        if (!TakesSlot(*transfer) ||
            (inLine_.empty() && boundedOnHandle_ < transfer->handle.connectionLimit)) {
            Add(transfer);
            return;
        }
        try {
            transfer->heldForSlot = true;
            transfer->queuedAt = std::chrono::steady_clock::now();
            inLine_.push_back(transfer);
        } catch (...) {
            Refuse(*transfer, CURLE_OUT_OF_MEMORY);
        }
    }

    void AdmitWaiting() {
        while (!inLine_.empty() && boundedOnHandle_ < inLine_.front()->handle.connectionLimit) {
            const std::shared_ptr<Transfer> transfer = std::move(inLine_.front());
            inLine_.pop_front();
            Add(transfer);
        }
    }

    void Add(const std::shared_ptr<Transfer>& transfer) {
        CURL* easy = transfer->handle.easy;
        BoundKeptConnections(transfer->handle.connectionLimit);
        if (curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &EngineLoop::OnCloseSocket) !=
                CURLE_OK ||
            curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this) != CURLE_OK ||
            curl_multi_add_handle(multi_, easy) != CURLM_OK) {
            Refuse(*transfer, CURLE_FAILED_INIT);  // no reply: the exchange runs to its bound
            return;
        }
        transfer->handle.multi = multi_;
        try {
            active_.emplace(easy, transfer);
        } catch (...) {
            Refuse(*transfer, CURLE_OUT_OF_MEMORY);
            return;
        }
        if (TakesSlot(*transfer)) ++boundedOnHandle_;
        if (transfer->heldForSlot) {
            NoteWaitForConnection(*transfer);
            transfer->startedLateSteady.store(
                std::chrono::steady_clock::now().time_since_epoch().count());
            transfer->startedLateAt.store(static_cast<uint32_t>(std::time(nullptr)),
                                          std::memory_order_release);
        }
    }

    // Every transfer that Add put in `active_` leaves it through here.
    std::shared_ptr<Transfer> TakeActive(
        std::unordered_map<CURL*, std::shared_ptr<Transfer>>::iterator at) {
        std::shared_ptr<Transfer> transfer = std::move(at->second);
        active_.erase(at);
        if (TakesSlot(*transfer)) --boundedOnHandle_;
        TakeOff(*transfer);
        return transfer;
    }

    // Kept connections live in this multi handle's cache, at most `limit` of them. Connections
    // in use are bounded by the line above, not by libcurl, whose bound would count the
    // own connections of the requests that keep none too.
    void BoundKeptConnections(long limit) {
        if (limit <= 0 || limit == connectionLimit_) return;
        connectionLimit_ = limit;
        curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, limit);
    }

    void Drop(Transfer& transfer) {
        const auto waiting =
            std::find_if(inLine_.begin(), inLine_.end(),
                         [&transfer](const auto& queued) { return queued.get() == &transfer; });
        if (waiting != inLine_.end()) {
            const std::shared_ptr<Transfer> kept = std::move(*waiting);
            inLine_.erase(waiting);
            TakeOff(*kept);
            return;
        }
        const auto found = active_.find(transfer.handle.easy);
        if (found == active_.end() || found->second.get() != &transfer) return;  // finished
        TakeActive(found);
    }

    void CollectFinished() {
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            const auto found = active_.find(message->easy_handle);
            if (found == active_.end()) continue;
            const CURLcode result = message->data.result;
            long osErrno = 0;
            curl_easy_getinfo(message->easy_handle, CURLINFO_OS_ERRNO, &osErrno);
            const std::shared_ptr<Transfer> transfer = TakeActive(found);
            Finish(*transfer, result, osErrno);
        }
        AdmitWaiting();
    }

    CURLM* multi_;
    int epollFd_;
    int wakeFd_;
    std::vector<uint8_t> sockets_;  // by number: SocketState bits
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;
    // Transfers under the bound on kept connections that wait for one.
    std::deque<std::shared_ptr<Transfer>> inLine_;
    long boundedOnHandle_ = 0;  // transfers under the bound that are on the multi handle
    long connectionLimit_ = 0;  // as the multi handle's cache was told: 0, never
    bool timerSet_ = false;     // libcurl's next time-out, as its timer callback last told
    std::chrono::steady_clock::time_point timerDue_;
};

// What the engine thread sets up for itself; all or nothing.
struct EngineResources {
    CURLM* multi = nullptr;
    int epollFd = -1;
    int wakeFd = -1;

    bool Make() {
        multi = curl_multi_init();
        epollFd = epoll_create1(EPOLL_CLOEXEC);
        wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (multi != nullptr && epollFd >= 0 && wakeFd >= 0) return true;
        if (multi != nullptr) curl_multi_cleanup(multi);
        if (epollFd >= 0) close(epollFd);
        if (wakeFd >= 0) close(wakeFd);
        return false;
    }
};

// The body of an engine thread, run by the engine's thread helper for as long as the thread
// serves. Transfers handed over before it came wait in the queue and are taken now.
void ServeEngine(TransferEngine& engine, ModuleThread& thread, uint64_t generation) {
    EngineResources resources;
    if (!resources.Make()) {
        // The queued transfers' exchanges run to their bounds; the next use asks again.
        return;
    }
    {
        std::lock_guard<std::mutex> lock(engine.mutex);
        if (thread.Serves(generation)) engine.wakeFd = resources.wakeFd;
    }
    try {
        EngineLoop loop(resources.multi, resources.epollFd, resources.wakeFd);
        // Nothing in the loop throws but a container that cannot grow; the users' exchanges
        // then run to their bounds.
        loop.Run(engine, thread, generation);
    } catch (...) {
    }
    close(resources.epollFd);
    {
        std::lock_guard<std::mutex> lock(engine.mutex);
        if (engine.wakeFd == resources.wakeFd) engine.wakeFd = -1;
    }
    // No write begins any more; one begun before is a single write that does not block.
    while (engine.wakeWriters.load() != 0) std::this_thread::yield();
    close(resources.wakeFd);
    // The TLS library's state of this thread goes now, not in the thread's exit handlers after
    // the helper's last touch: by then the host may already be inside exit(), tearing that
    // library down under them.
    OPENSSL_thread_stop();
}

// Takes a use of the engine. The first one asks the facility for the engine's thread, on the
// host's thread, with no lock held; nobody waits for it to run.
void TakeUse() {
    TransferEngine& engine = Engine();
    {
        std::lock_guard<std::mutex> lock(engine.mutex);
        ++engine.uses;
    }
    engine.thread->Use();
}

// The last use of the engine waits for its thread with the helper's bounds.
void LetGoOfUse() {
    TransferEngine& engine = Engine();
    {
        std::lock_guard<std::mutex> lock(engine.mutex);
        --engine.uses;
    }
    engine.thread->EndUse();
}

}  // namespace

TransferEngineUse::TransferEngineUse() {
    try {
        TakeUse();
        held_ = true;
    } catch (...) {
        held_ = false;
    }
}

TransferEngineUse::~TransferEngineUse() {
    try {
        if (held_) LetGoOfUse();
    } catch (...) {
    }
}

bool SubmitTransfer(const std::shared_ptr<Transfer>& transfer) {
    try {
        TransferEngine& engine = Engine();
        std::unique_lock<std::mutex> lock(engine.mutex);
        if (engine.uses == 0) return false;
        const WakeAfterUnlock wake(engine, engine.added.empty());
        engine.added.push_back(transfer);
        lock.unlock();
        return true;
    } catch (...) {
        return false;
    }
}

bool TakeConnectionShortage(long& limit, long& waitedSeconds) {
    ShortageRecord& record = Shortage();
    if (!record.seen.load(std::memory_order_acquire) || record.taken.load()) return false;
    if (record.taken.exchange(true)) return false;
    limit = record.limit.load(std::memory_order_relaxed);
    waitedSeconds = record.waitedSeconds.load(std::memory_order_relaxed);
    return true;
}

void DropTransfer(const std::shared_ptr<Transfer>& transfer) {
    TransferEngine& engine = Engine();
    std::shared_ptr<Transfer> unstarted;  // freed, handle and all, after the lock is let go
    std::unique_lock<std::mutex> lock(engine.mutex);
    const auto queued = std::find(engine.added.begin(), engine.added.end(), transfer);
    if (queued != engine.added.end()) {
        // Not yet taken by the thread (which may never come): it goes here, never having
        // touched a multi handle.
        unstarted = std::move(*queued);
        engine.added.erase(queued);
        return;
    }
    const bool firstDropped = engine.dropped.empty();
    try {
        engine.dropped.push_back(transfer);
    } catch (...) {
        return;  // it finishes or reaches its own time-out on the engine, and goes then
    }
    const WakeAfterUnlock wake(engine, firstDropped);
    lock.unlock();
}
