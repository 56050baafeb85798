#include "bench/lean_floor.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "bench/lean_requests.h"
#include "bench/multi_driver.h"

namespace {

using Clock = std::chrono::steady_clock;

// One request under way.
struct Request {
    CURL* easy = nullptr;
    long rtu = 0;
    int step = 0;
    Clock::time_point started;
    std::string reply;
};

class LeanFloor {
  public:
    LeanFloor(long rtus, const std::string& baseUrl, const std::string& token,
              LeanConnections connections, bool parse, FloorCounters& counters)
        : rtus_(rtus),
          kept_(connections == LeanConnections::kKept),
          parse_(parse),
          counters_(counters),
          requests_(baseUrl, token),
          driver_(kept_ ? kLeanKeptHandles : 0, -1) {
        if (kept_) {
            for (long i = 0; i < kLeanKeptHandles; ++i) {
                auto request = std::make_unique<Request>();
                request->easy = curl_easy_init();
                Prepare(*request);
                idle_.push_back(request.get());
                handles_.push_back(std::move(request));
            }
        }
    }

    // Transfers still under way are taken out of the driver before their handles are cleaned up.
    // Fresh requests are owned through `underWay_` alone and deleted here; kept ones belong to
    // `handles_` and are cleaned up once, in the last loop, whether idle or not.
    ~LeanFloor() {
        for (Request* request : underWay_) {
            driver_.Remove(request->easy);
            if (!kept_) {
                curl_easy_cleanup(request->easy);
                delete request;
            }
        }
        for (const auto& request : handles_) curl_easy_cleanup(request->easy);
    }

    LeanFloor(const LeanFloor&) = delete;
    LeanFloor& operator=(const LeanFloor&) = delete;

    void Run(const std::atomic<bool>& stop) {
        const Clock::time_point start = Clock::now();
        long cycle = 0;
        long next = 0;  // the next RTU of `cycle` to begin its poll
        const MultiDriver::OnDone onDone = [this](CURL* easy, CURLcode result) {
            Finished(easy, result);
        };
        while (!stop) {
            const Clock::time_point now = Clock::now();
            // Catches up on all polls that came due during the last turn. With 1000 RTUs they are
            // 2 s / 1000 = 2 ms apart, so a turn of 10 ms leaves about five to begin.
            for (;;) {
                const Clock::time_point due = LeanPollDue(start, cycle, next, rtus_);
                if (due > now) break;
                if (now - due > kLeanPollCycle) ++counters_.late;
                Begin(next, 0);
                if (++next == rtus_) {
                    next = 0;
                    ++cycle;
                }
            }
            driver_.Turn(LeanPollDue(start, cycle, next, rtus_), onDone);
        }
    }

  private:
    void Prepare(Request& request) {
        requests_.Prepare(request.easy, !kept_, parse_ ? &request.reply : nullptr);
        curl_easy_setopt(request.easy, CURLOPT_PRIVATE, &request);
    }

    void Begin(long rtu, int step) {
        if (kept_ && idle_.empty()) {
            waiting_.emplace_back(rtu, step);
            return;
        }
        Request* request = nullptr;
        if (kept_) {
            request = idle_.back();
            idle_.pop_back();
        } else {
            request = new Request;
            request->easy = curl_easy_init();
            Prepare(*request);
        }
        request->rtu = rtu;
        request->step = step;
        // Taken once a handle is at hand, so time spent in `waiting_` is not part of the measured
        // duration.
        request->started = Clock::now();
        // `Gather` appends, so a kept handle must drop its last reply first.
        request->reply.clear();
        curl_easy_setopt(request->easy, CURLOPT_URL, requests_.Url(step));
        driver_.Add(request->easy);
        underWay_.push_back(request);
    }

    void Finished(CURL* easy, CURLcode result) {
        Request* request = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &request);
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        const bool answered = result == CURLE_OK && status == 200;
        counters_.Ended(answered,
                        static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                              Clock::now() - request->started)
                                              .count()));
        if (answered && parse_) ParseReply(request->reply);
        const long rtu = request->rtu;
        const int step = request->step;
        underWay_.erase(std::find(underWay_.begin(), underWay_.end(), request));
        if (kept_) {
            idle_.push_back(request);
        } else {
            curl_easy_cleanup(request->easy);
            delete request;
        }
        if (step + 1 < kLeanStepsPerPoll) Begin(rtu, step + 1);
        while (kept_ && !idle_.empty() && !waiting_.empty()) {
            const auto [nextRtu, nextStep] = waiting_.front();
            waiting_.pop_front();
            Begin(nextRtu, nextStep);
        }
    }

    const long rtus_;
    const bool kept_;
    const bool parse_;
    FloorCounters& counters_;
    const LeanRequests requests_;
    MultiDriver driver_;
    std::vector<std::unique_ptr<Request>> handles_;  // the kept handles
    std::vector<Request*> idle_;                     // kept handles free for a request
    std::deque<std::pair<long, int>> waiting_;       // requests waiting for a kept handle
    std::vector<Request*> underWay_;
};

}  // namespace

LeanFloorFigures MeasureLeanFloor(long rtus, long seconds, const std::string& baseUrl,
                                  const std::string& token, LeanConnections connections, bool parse,
                                  const std::function<double()>& otherCpu) {
    FloorCounters counters;
    std::atomic<bool> stop{false};
    std::thread runner([&] {
        LeanFloor floor(std::max(1L, rtus), baseUrl, token, connections, parse, counters);
        floor.Run(stop);
    });
    const LeanFloorFigures figures = MeasureFloorWindow(counters, seconds, otherCpu);
    stop = true;
    runner.join();
    return figures;
}
