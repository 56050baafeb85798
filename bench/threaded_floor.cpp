#include "bench/threaded_floor.h"

#include <curl/curl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/futex_word.h"
#include "bench/lean_requests.h"
#include "bench/multi_driver.h"

namespace {

using Clock = std::chrono::steady_clock;

// An RTU's request while the driving thread has it.
struct Exchange {
    CURL* easy = nullptr;
    CURLcode result = CURLE_OK;  // written by the driver before `done`
    DoneSignal done;
    std::string reply;
};

// The RTU threads' requests on their way to the driving thread: a small locked queue, and an
// eventfd in the driver's epoll set that is written when the queue stops being empty.
class Handover {
  public:
    Handover() : eventFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Handover() { close(eventFd_); }

    Handover(const Handover&) = delete;
    Handover& operator=(const Handover&) = delete;

    int Descriptor() const { return eventFd_; }

    void Push(Exchange* exchange) {
        bool wasEmpty = false;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            wasEmpty = queue_.empty();
            queue_.push_back(exchange);
        }
        if (wasEmpty) Poke();
    }

    void Poke() {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(eventFd_, &one, sizeof one);
    }

    // By the driver once the eventfd was readable. The eventfd is read before the queue is
    // taken, so that a request pushed after the taking has a poke of its own.
    void TakeAll(std::vector<Exchange*>& taken) {
        uint64_t pokes = 0;
        [[maybe_unused]] const ssize_t read = ::read(eventFd_, &pokes, sizeof pokes);
        taken.clear();
        const std::lock_guard<std::mutex> hold(lock_);
        taken.swap(queue_);
    }

  private:
    const int eventFd_;
    std::mutex lock_;
    std::vector<Exchange*> queue_;
};

class ThreadedFloor {
  public:
    ThreadedFloor(long rtus, const std::string& baseUrl, const std::string& token,
                  LeanConnections connections, long maxConnections, bool parse,
                  FloorCounters& counters)
        : rtus_(rtus),
          kept_(connections == LeanConnections::kKept),
          maxConnections_(std::max(1L, maxConnections)),
          parse_(parse),
          counters_(counters),
          requests_(baseUrl, token) {}

    ThreadedFloor(const ThreadedFloor&) = delete;
    ThreadedFloor& operator=(const ThreadedFloor&) = delete;

    void Start() {
        driver_ = std::thread([this] { Drive(); });
        const Clock::time_point start = Clock::now();
        rtuThreads_.reserve(static_cast<size_t>(rtus_));
        for (long rtu = 0; rtu < rtus_; ++rtu)
            rtuThreads_.emplace_back([this, start, rtu] { Poll(start, rtu); });
    }

    // The RTU threads end first, each after the request it has under way, while the driver
    // still runs to finish it; then the driver.
    void Stop() {
        stopRtus_.store(1, std::memory_order_release);
        FutexWake(stopRtus_, INT_MAX);
        for (std::thread& thread : rtuThreads_) thread.join();
        stopDriver_ = true;
        handover_.Poke();
        driver_.join();
    }

  private:
    bool Stopping() const { return stopRtus_.load(std::memory_order_acquire) != 0; }

    // An RTU's thread: its polls, each at its moment of the cycle.
    void Poll(Clock::time_point start, long rtu) {
        Exchange exchange;
        for (long cycle = 0; !Stopping(); ++cycle) {
            const Clock::time_point due = LeanPollDue(start, cycle, rtu, rtus_);
            while (!Stopping() && Clock::now() < due) FutexWaitUntil(stopRtus_, 0, due);
            if (Stopping()) return;
            if (Clock::now() - due > kLeanPollCycle) ++counters_.late;
            for (int step = 0; step < kLeanStepsPerPoll && !Stopping(); ++step)
                Request(exchange, step);
        }
    }

    void Request(Exchange& exchange, int step) {
        exchange.easy = curl_easy_init();
        requests_.Prepare(exchange.easy, !kept_, parse_ ? &exchange.reply : nullptr);
        curl_easy_setopt(exchange.easy, CURLOPT_PRIVATE, &exchange);
        curl_easy_setopt(exchange.easy, CURLOPT_URL, requests_.Url(step));
        exchange.reply.clear();
        const Clock::time_point started = Clock::now();
        exchange.done.Arm();
        handover_.Push(&exchange);
        exchange.done.Wait();
        long status = 0;
        curl_easy_getinfo(exchange.easy, CURLINFO_RESPONSE_CODE, &status);
        const bool answered = exchange.result == CURLE_OK && status == 200;
        counters_.Ended(answered,
                        static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                              Clock::now() - started)
                                              .count()));
        if (answered && parse_) ParseReply(exchange.reply);
        curl_easy_cleanup(exchange.easy);
        exchange.easy = nullptr;
    }

    // The one thread that drives libcurl for all RTUs. Over kept connections no more
    // transfers run than connections may be kept, so that each ends on a cached connection
    // instead of opening one more that the cache then closes.
    void Drive() {
        MultiDriver multi(kept_ ? maxConnections_ : 0, handover_.Descriptor());
        std::vector<Exchange*> taken;
        std::deque<Exchange*> inLine;
        long underWay = 0;
        const auto start = [&](Exchange* exchange) {
            ++underWay;
            multi.Add(exchange->easy);
        };
        const MultiDriver::OnDone onDone = [&](CURL* easy, CURLcode result) {
            Exchange* exchange = nullptr;
            curl_easy_getinfo(easy, CURLINFO_PRIVATE, &exchange);
            exchange->result = result;
            exchange->done.Signal();
            --underWay;
            if (!inLine.empty()) {
                start(inLine.front());
                inLine.pop_front();
            }
        };
        while (!stopDriver_) {
            if (!multi.Turn(Clock::now() + std::chrono::seconds(1), onDone)) continue;
            handover_.TakeAll(taken);
            for (Exchange* exchange : taken) {
                if (kept_ && underWay >= maxConnections_)
                    inLine.push_back(exchange);
                else
                    start(exchange);
            }
        }
    }

    const long rtus_;
    const bool kept_;
    const long maxConnections_;
    const bool parse_;
    FloorCounters& counters_;
    const LeanRequests requests_;
    Handover handover_;
    FutexWord stopRtus_{0};
    std::atomic<bool> stopDriver_{false};
    std::thread driver_;
    std::vector<std::thread> rtuThreads_;
};

}  // namespace

LeanFloorFigures MeasureThreadedFloor(long rtus, long seconds, const std::string& baseUrl,
                                      const std::string& token, LeanConnections connections,
                                      long maxConnections, bool parse,
                                      const std::function<double()>& otherCpu) {
    // Before the threads: libcurl's global state is set up once, not by racing first handles.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    FloorCounters counters;
    LeanFloorFigures figures;
    {
        ThreadedFloor floor(std::max(1L, rtus), baseUrl, token, connections, maxConnections, parse,
                            counters);
        floor.Start();
        figures = MeasureFloorWindow(counters, seconds, otherCpu);
        floor.Stop();
    }
    curl_global_cleanup();
    return figures;
}
