#include "bench/lean_floor.h"

#include <curl/curl.h>
#include <json/json.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "pa/header_texts.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollCycle = std::chrono::seconds(9);
constexpr auto kBurstSpread = std::chrono::seconds(2);
constexpr int kEventsPerWait = 64;
constexpr const char* kDirectoryPaths[] = {"/manual/api/pa/call_stations",
                                           "/manual/api/pa/subsystems", "/manual/api/pa/zones"};
constexpr int kStepsPerPoll = 3;

struct Counters {
    std::atomic<long> answered{0};
    std::atomic<long> failed{0};
    std::atomic<long> late{0};
    std::atomic<long> maxMicroseconds{0};
};

// One request under way.
struct Request {
    CURL* easy = nullptr;
    long rtu = 0;
    int step = 0;
    Clock::time_point started;
    std::string reply;
};

size_t Gather(char* data, size_t size, size_t count, void* requestPointer) {
    static_cast<Request*>(requestPointer)->reply.append(data, size * count);
    return size * count;
}

size_t Discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

class LeanFloor {
  public:
    LeanFloor(long rtus, const std::string& baseUrl, const std::string& token,
              LeanConnections connections, bool parse, Counters& counters)
        : rtus_(rtus), kept_(connections == LeanConnections::kKept), parse_(parse),
          counters_(counters) {
        for (const char* path : kDirectoryPaths) urls_.push_back(baseUrl + path);
        // The plug-in's lines, in its order: Host, Content-Length, its own texts, then the
        // empty values that switch off libcurl's own Accept, Expect and Content-Type.
        const std::string hostPort = baseUrl.substr(baseUrl.find("://") + 3);
        std::vector<std::string> lines = {"Host: " + hostPort, "Content-Length: 0"};
        const std::string extra = TokenHeaders(token);
        for (size_t begin = 0; begin < extra.size();) {
            const size_t end = extra.find("\r\n", begin);
            lines.push_back(extra.substr(begin, end - begin));
            begin = end + 2;
        }
        for (const char* off : {"Accept:", "Expect:", "Content-Type:"}) lines.emplace_back(off);
        for (const std::string& line : lines) headers_ = curl_slist_append(headers_, line.c_str());

        multi_ = curl_multi_init();
        epollFd_ = epoll_create1(EPOLL_CLOEXEC);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &LeanFloor::OnSocket);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &LeanFloor::OnTimer);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
        if (kept_) {
            curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kLeanKeptHandles);
            for (long i = 0; i < kLeanKeptHandles; ++i) {
                auto request = std::make_unique<Request>();
                request->easy = curl_easy_init();
                SetOptions(*request);
                idle_.push_back(request.get());
                handles_.push_back(std::move(request));
            }
        }
    }

    ~LeanFloor() {
        for (Request* request : underWay_) {
            curl_multi_remove_handle(multi_, request->easy);
            if (!kept_) {
                curl_easy_cleanup(request->easy);
                delete request;
            }
        }
        for (const auto& request : handles_) curl_easy_cleanup(request->easy);
        curl_multi_cleanup(multi_);
        curl_slist_free_all(headers_);
        close(epollFd_);
    }

    LeanFloor(const LeanFloor&) = delete;
    LeanFloor& operator=(const LeanFloor&) = delete;

    void Run(const std::atomic<bool>& stop) {
        const Clock::time_point start = Clock::now();
        const Clock::duration spacing = kBurstSpread / rtus_;
        long cycle = 0;
        long next = 0;  // the next RTU of `cycle` to begin its poll
        while (!stop) {
            const Clock::time_point now = Clock::now();
            for (;;) {
                const Clock::time_point due = start + cycle * kPollCycle + next * spacing;
                if (due > now) break;
                if (now - due > kPollCycle) ++counters_.late;
                Begin(next, 0);
                if (++next == rtus_) {
                    next = 0;
                    ++cycle;
                }
            }
            const Clock::time_point due = start + cycle * kPollCycle + next * spacing;
            Clock::time_point wake = due;
            if (timerSet_) wake = std::min(wake, timerDue_);
            const long wait = std::clamp<long>(
                static_cast<long>(
                    std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now()).count()),
                0, 100);
            epoll_event events[kEventsPerWait];
            const int ready = epoll_wait(epollFd_, events, kEventsPerWait, static_cast<int>(wait));
            int running = 0;
            for (int i = 0; i < ready; ++i) {
                const uint32_t got = events[i].events;
                const int bits = ((got & EPOLLIN) != 0 ? CURL_CSELECT_IN : 0) |
                                 ((got & EPOLLOUT) != 0 ? CURL_CSELECT_OUT : 0) |
                                 ((got & (EPOLLERR | EPOLLHUP)) != 0 ? CURL_CSELECT_ERR : 0);
                curl_multi_socket_action(multi_, events[i].data.fd, bits, &running);
            }
            if (timerSet_ && Clock::now() >= timerDue_) {
                timerSet_ = false;
                curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
            }
            Collect();
        }
    }

  private:
    void SetOptions(Request& request) {
        CURL* easy = request.easy;
        curl_easy_setopt(easy, CURLOPT_PRIVATE, &request);
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers_);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, parse_ ? &Gather : &Discard);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &request);
        if (!kept_) {
            curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
            curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
        }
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
            SetOptions(*request);
        }
        request->rtu = rtu;
        request->step = step;
        request->started = Clock::now();
        request->reply.clear();
        curl_easy_setopt(request->easy, CURLOPT_URL, urls_[static_cast<size_t>(step)].c_str());
        curl_multi_add_handle(multi_, request->easy);
        underWay_.push_back(request);
    }

    void Collect() {
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            Request* request = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &request);
            long status = 0;
            curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &status);
            const bool answered = message->data.result == CURLE_OK && status == 200;
            ++(answered ? counters_.answered : counters_.failed);
            const long micro = static_cast<long>(
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() -
                                                                      request->started)
                    .count());
            if (micro > counters_.maxMicroseconds.load())
                counters_.maxMicroseconds.store(micro);
            if (answered && parse_) {
                Json::CharReaderBuilder builder;
                Json::CharReaderBuilder::strictMode(&builder.settings_);
                const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
                Json::Value root;
                reader->parse(request->reply.data(), request->reply.data() + request->reply.size(),
                              &root, nullptr);
            }
            const long rtu = request->rtu;
            const int step = request->step;
            curl_multi_remove_handle(multi_, request->easy);
            underWay_.erase(std::find(underWay_.begin(), underWay_.end(), request));
            if (kept_) {
                idle_.push_back(request);
            } else {
                curl_easy_cleanup(request->easy);
                delete request;
            }
            if (step + 1 < kStepsPerPoll) Begin(rtu, step + 1);
            while (kept_ && !idle_.empty() && !waiting_.empty()) {
                const auto [nextRtu, nextStep] = waiting_.front();
                waiting_.pop_front();
                Begin(nextRtu, nextStep);
            }
        }
    }

    static int OnSocket(CURL*, curl_socket_t socket, int what, void* floorPointer, void*) {
        LeanFloor& floor = *static_cast<LeanFloor*>(floorPointer);
        if (what == CURL_POLL_REMOVE) {
            epoll_ctl(floor.epollFd_, EPOLL_CTL_DEL, socket, nullptr);
            return 0;
        }
        epoll_event event{};
        event.data.fd = socket;
        event.events = ((what & CURL_POLL_IN) != 0 ? EPOLLIN : 0u) |
                       ((what & CURL_POLL_OUT) != 0 ? EPOLLOUT : 0u);
        if (epoll_ctl(floor.epollFd_, EPOLL_CTL_MOD, socket, &event) != 0)
            epoll_ctl(floor.epollFd_, EPOLL_CTL_ADD, socket, &event);
        return 0;
    }

    static int OnTimer(CURLM*, long milliseconds, void* floorPointer) {
        LeanFloor& floor = *static_cast<LeanFloor*>(floorPointer);
        floor.timerSet_ = milliseconds >= 0;
        if (floor.timerSet_) floor.timerDue_ = Clock::now() + std::chrono::milliseconds(milliseconds);
        return 0;
    }

    const long rtus_;
    const bool kept_;
    const bool parse_;
    Counters& counters_;
    std::vector<std::string> urls_;
    curl_slist* headers_ = nullptr;
    CURLM* multi_ = nullptr;
    int epollFd_ = -1;
    bool timerSet_ = false;
    Clock::time_point timerDue_;
    std::vector<std::unique_ptr<Request>> handles_;  // the kept handles
    std::vector<Request*> idle_;                     // kept handles free for a request
    std::deque<std::pair<long, int>> waiting_;       // requests waiting for a kept handle
    std::vector<Request*> underWay_;
};

}  // namespace

LeanFloorFigures MeasureLeanFloor(long rtus, long seconds, const std::string& baseUrl,
                                  const std::string& token, LeanConnections connections,
                                  bool parse, const std::function<double()>& otherCpu) {
    Counters counters;
    std::atomic<bool> stop{false};
    std::thread runner([&] {
        LeanFloor floor(std::max(1L, rtus), baseUrl, token, connections, parse, counters);
        floor.Run(stop);
    });
    // The first cycle opens the kept connections and warms the allocator.
    std::this_thread::sleep_for(kPollCycle);
    const long answeredBefore = counters.answered;
    const long failedBefore = counters.failed;
    const long lateBefore = counters.late;
    counters.maxMicroseconds = 0;
    LeanFloorFigures figures;
    const double otherBefore = otherCpu();
    figures.window = MeasureUsage(seconds);
    figures.otherCpuSeconds = otherCpu() - otherBefore;
    figures.answered = counters.answered - answeredBefore;
    figures.failed = counters.failed - failedBefore;
    figures.late = counters.late - lateBefore;
    figures.maxSeconds = static_cast<double>(counters.maxMicroseconds) / 1e6;
    stop = true;
    runner.join();
    return figures;
}
