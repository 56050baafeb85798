#include "runtime/transfer_engine.h"

#include <openssl/crypto.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/module_thread_start.h"

namespace {

constexpr auto kEndBound = std::chrono::seconds(2);
constexpr int kPollMilliseconds = 1000;
constexpr int kEventsPerWait = 64;

using TransferList = std::vector<std::shared_ptr<Transfer>>;

struct EngineState {
    std::mutex mutex;
    std::condition_variable changed;
    int uses = 0;
    bool starting = false;  // a thread was asked for and none has taken the start yet
    bool serving = false;   // a thread takes transfers (and has not decided to end)
    int threadsInside = 0;  // engine threads that have not yet made their last touch
    int wakeFd = -1;        // the serving thread's wake-up counter; -1 when none serves
    // Users writing to `wakeFd` after letting go of the lock; taken under it, so that none
    // begins once `wakeFd` is -1, and the serving thread closes the counter only when none is
    // left.
    std::atomic<int> wakeWriters{0};
    TransferList added;
    TransferList dropped;
};

// Allocated once and never freed: exit handlers and static destructors run while the engine
// thread and the workers may still be using it.
EngineState& Engine() {
    static EngineState* const engine = new EngineState;
    return *engine;
}

// Under `engine.mutex`, so the descriptor stays open while it is written.
void Wake(EngineState& engine) {
    if (engine.wakeFd >= 0) eventfd_write(engine.wakeFd, 1);
}

// A wake-up written after the lock is let go: written under it, it lets the engine thread
// run only to find the lock still held and sleep on it once more, two wake-ups instead of
// one for every transfer handed over.
class WakeAfterUnlock {
  public:
    // Under `engine.mutex`.
    explicit WakeAfterUnlock(EngineState& engine) : engine_(engine), fd_(engine.wakeFd) {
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
    EngineState& engine_;
    const int fd_;
};

// The caller holds a reference, so the transfer outlives the ring.
void Finish(Transfer& transfer, CURLcode result, long osErrno) {
    transfer.result = result;
    transfer.osErrno = osErrno;
    transfer.done.store(true, std::memory_order_release);
    transfer.changed.Ring();
}

// Every handle the engine took goes through here, on the engine thread. Each easy handle
// carries CURLOPT_QUICK_EXIT, so a name look-up still running is left to finish on its own
// instead of being waited for.
void TakeOff(Transfer& transfer) {
    HttpConnection& connection = transfer.connection;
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

// Drives the multi handle by its sockets: libcurl tells which sockets it waits on and when its
// next time-out falls due, an epoll set waits for them, and only the transfer whose socket is
// ready (or whose time-out is due) runs. Driving it with curl_multi_perform and
// curl_multi_poll instead costs a poll of every socket under way for every event of any one
// of them, and with some hundred exchanges under way in a poll burst that scan was most of the
// module's CPU time.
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

    // The multi handle outlives the loop only to be cleaned up; nothing may call back into it.
    ~EngineLoop() {
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, nullptr);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, nullptr);
    }

    EngineLoop(const EngineLoop&) = delete;
    EngineLoop& operator=(const EngineLoop&) = delete;

    // Runs until no use is left and nothing is left to take off.
    void Run(EngineState& engine) {
        for (;;) {
            TransferList added;
            TransferList dropped;
            bool ending = false;
            {
                std::lock_guard<std::mutex> lock(engine.mutex);
                added.swap(engine.added);
                dropped.swap(engine.dropped);
                ending = engine.uses == 0;
                if (ending && added.empty() && dropped.empty()) {
                    engine.serving = false;
                    engine.wakeFd = -1;
                    break;
                }
            }
            for (const auto& transfer : added) Queue(transfer);
            for (const auto& transfer : dropped) Drop(*transfer);
            AdmitWaiting();
            RunDueTimeout();
            CollectFinished();
            // The wait takes every wake-up that came before it, that of the last use among
            // them: once no use is left, look again at once instead of waiting.
            if (!ending) WaitAndRun();
        }
        // With no use left no worker waits; whatever is still on the handle, or waits for it,
        // goes.
        for (auto& entry : active_) TakeOff(*entry.second);
        active_.clear();
        for (auto* line : {&firstInLine_, &inLine_}) {
            for (auto& transfer : *line) TakeOff(*transfer);
            line->clear();
        }
    }

  private:
    static int OnSocket(CURL* /*easy*/, curl_socket_t socket, int what, void* loopPointer,
                        void* /*socketPointer*/) {
        const int epollFd = static_cast<EngineLoop*>(loopPointer)->epollFd_;
        if (what == CURL_POLL_REMOVE) {
            // Fails harmlessly when the socket is closed already: closing took it off the set.
            epoll_ctl(epollFd, EPOLL_CTL_DEL, socket, nullptr);
            return 0;
        }
        epoll_event event{};
        event.events = ((what & CURL_POLL_IN) != 0 ? EPOLLIN : 0u) |
                       ((what & CURL_POLL_OUT) != 0 ? EPOLLOUT : 0u);
        event.data.fd = socket;
        if (epoll_ctl(epollFd, EPOLL_CTL_MOD, socket, &event) != 0 && errno == ENOENT)
            epoll_ctl(epollFd, EPOLL_CTL_ADD, socket, &event);
        return 0;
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
        for (int i = 0; i < ready; ++i) {
            const int fd = events[i].data.fd;
            if (fd == wakeFd_) {
                eventfd_t count = 0;
                eventfd_read(wakeFd_, &count);
                continue;
            }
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

    // A transfer without a bound on connections goes onto the multi handle at once. Where
    // connections are bounded, the engine lets no more transfers onto the handle than there
    // are connections, so that libcurl itself never holds one back: libcurl walks the whole of
    // its list of held-back transfers whenever any transfer is taken off, which in a poll burst
    // of some thousand exchanges cost more than the exchanges. A start-mic or stop-mic is let
    // on before any poll, so that an operator's command never waits behind a burst.
    void Queue(const std::shared_ptr<Transfer>& transfer) {
        if (transfer->connection.connectionLimit <= 0) {
            Add(transfer);
            return;
        }
        try {
            (transfer->connection.neverResent ? firstInLine_ : inLine_).push_back(transfer);
        } catch (...) {
            Refuse(*transfer, CURLE_OUT_OF_MEMORY);
        }
    }

    void AdmitWaiting() {
        for (auto* line : {&firstInLine_, &inLine_}) {
            while (!line->empty() &&
                   boundedOnHandle_ < line->front()->connection.connectionLimit) {
                const std::shared_ptr<Transfer> transfer = std::move(line->front());
                line->pop_front();
                Add(transfer);
            }
        }
    }

    void Add(const std::shared_ptr<Transfer>& transfer) {
        CURL* easy = transfer->connection.easy;
        BoundConnections(transfer->connection.connectionLimit);
        if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
            Refuse(*transfer, CURLE_FAILED_INIT);  // no reply: the exchange runs to its bound
            return;
        }
        transfer->connection.multi = multi_;
        try {
            active_.emplace(easy, transfer);
        } catch (...) {
            Refuse(*transfer, CURLE_OUT_OF_MEMORY);
            return;
        }
        if (transfer->connection.connectionLimit > 0) ++boundedOnHandle_;
    }

    // Every transfer that Add put in `active_` leaves it through here.
    std::shared_ptr<Transfer> TakeActive(std::map<CURL*, std::shared_ptr<Transfer>>::iterator at) {
        std::shared_ptr<Transfer> transfer = std::move(at->second);
        active_.erase(at);
        if (transfer->connection.connectionLimit > 0) --boundedOnHandle_;
        TakeOff(*transfer);
        return transfer;
    }

    // Kept connections live in this one multi handle's cache, shared by every object of the
    // module, at most `limit` of them open at once; transfers beyond wait for one to be free.
    void BoundConnections(long limit) {
        if (limit == connectionLimit_) return;
        connectionLimit_ = limit;
        curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, limit);
        curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, limit);
        if (limit > 0) curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, limit);
    }

    void Drop(Transfer& transfer) {
        for (auto* line : {&firstInLine_, &inLine_}) {
            const auto waiting =
                std::find_if(line->begin(), line->end(),
                             [&transfer](const auto& queued) { return queued.get() == &transfer; });
            if (waiting == line->end()) continue;
            const std::shared_ptr<Transfer> kept = std::move(*waiting);
            line->erase(waiting);
            TakeOff(*kept);
            return;
        }
        const auto found = active_.find(transfer.connection.easy);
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
    std::map<CURL*, std::shared_ptr<Transfer>> active_;
    // Transfers under a bound on connections that wait for one, microphone commands first.
    std::deque<std::shared_ptr<Transfer>> firstInLine_;
    std::deque<std::shared_ptr<Transfer>> inLine_;
    long boundedOnHandle_ = 0;  // transfers under a bound that are on the multi handle
    long connectionLimit_ = 0;  // as the multi handle was told: 0, none
    bool timerSet_ = false;     // libcurl's next time-out, as its timer callback last told
    std::chrono::steady_clock::time_point timerDue_;
};

void* EngineThread(void* /*unused*/) {
    EngineState& engine = Engine();
    CURLM* multi = nullptr;
    int epollFd = -1;
    int wakeFd = -1;
    {
        std::lock_guard<std::mutex> lock(engine.mutex);
        // A start that the user gave up waiting for, or that another thread took, is not ours.
        if (!engine.starting) return nullptr;
        multi = curl_multi_init();
        epollFd = epoll_create1(EPOLL_CLOEXEC);
        wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        engine.starting = false;
        engine.changed.notify_all();
        if (multi == nullptr || epollFd < 0 || wakeFd < 0) {
            if (multi != nullptr) curl_multi_cleanup(multi);
            if (epollFd >= 0) close(epollFd);
            if (wakeFd >= 0) close(wakeFd);
            return nullptr;
        }
        engine.serving = true;
        engine.wakeFd = wakeFd;
        ++engine.threadsInside;
    }
    {
        EngineLoop loop(multi, epollFd, wakeFd);
        try {
            loop.Run(engine);
        } catch (...) {
            // Nothing in the loop throws but a map that cannot grow; the users' exchanges then
            // run to their bounds.
            std::lock_guard<std::mutex> lock(engine.mutex);
            engine.serving = false;
            engine.wakeFd = -1;
        }
    }
    curl_multi_cleanup(multi);
    close(epollFd);
    // `engine.wakeFd` was cleared under the lock, so no write begins any more; one begun
    // before is a single write that does not block.
    while (engine.wakeWriters.load() != 0) std::this_thread::yield();
    close(wakeFd);
    // The TLS library's state of this thread goes now, not in the thread's exit handlers after
    // the last touch below: by then the host may already be inside exit(), tearing that
    // library down under them.
    OPENSSL_thread_stop();
    std::lock_guard<std::mutex> lock(engine.mutex);
    --engine.threadsInside;
    engine.changed.notify_all();  // the last touch: a waiting last user may return now
    return nullptr;
}

}  // namespace

TransferEngineUse::TransferEngineUse() {
    EngineState& engine = Engine();
    std::unique_lock<std::mutex> lock(engine.mutex);
    ++engine.uses;
    if (engine.serving) return;
    AwaitModuleThreadStart(lock, engine.starting, engine.changed, &EngineThread);
}

TransferEngineUse::~TransferEngineUse() {
    EngineState& engine = Engine();
    std::unique_lock<std::mutex> lock(engine.mutex);
    if (--engine.uses > 0) return;
    Wake(engine);
    engine.changed.wait_for(lock, kEndBound,
                            [&engine] { return engine.threadsInside == 0 || engine.uses > 0; });
}

bool SubmitTransfer(const std::shared_ptr<Transfer>& transfer) {
    EngineState& engine = Engine();
    std::unique_lock<std::mutex> lock(engine.mutex);
    if (!engine.serving) return false;
    try {
        engine.added.push_back(transfer);
    } catch (...) {
        return false;
    }
    const WakeAfterUnlock wake(engine);
    lock.unlock();
    return true;
}

void DropTransfer(const std::shared_ptr<Transfer>& transfer) {
    EngineState& engine = Engine();
    std::unique_lock<std::mutex> lock(engine.mutex);
    try {
        engine.dropped.push_back(transfer);
    } catch (...) {
        return;  // it finishes or reaches its own time-out on the engine, and goes then
    }
    const WakeAfterUnlock wake(engine);
    lock.unlock();
}
