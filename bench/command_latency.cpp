// Command latency: from a start-mic or stop-mic command entering the host's queue to its
// kind-2 answer, with the PA simulator answering at once, against the plain round trip of
// the same request measured in the same run; alone in the host, or with many RTUs polling
// beside the one that takes the commands; with one more RTU of the same host on a hostile
// server; with a server that never answers some of the polls.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_bodies.h"
#include "bench/bench_host.h"
#include "bench/bench_options.h"
#include "bench/hello_request_flood.h"
#include "bench/percentiles.h"
#include "bench/plain_login.h"
#include "bench/plain_request.h"
#include "bench/sim_process.h"
#include "host/host_command.h"
#include "pa/header_texts.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRtuNumber = 1;
constexpr auto kAnswerLimit = std::chrono::seconds(20);
// Above the plain round trip.
constexpr double kMedianGoalMs = 10;
constexpr double kP99GoalMs = 25;
// The old command thread looked at the queue once per 100 ms turn; a random pause of up to
// that before each command spreads the commands evenly over such a turn.
constexpr double kLoopTurnMs = 100;
// How long an RTU waits between its poll cycles, as the plug-in does; the stalled polls'
// pace follows from it.
constexpr double kPollCycleSeconds = 8;
const char* const kPollPaths[] = {"call_stations", "subsystems", "zones"};

const char kUsage[] =
    "usage: pa-bench-latency [--commands N] [--rtus R] [--plugin PATH] [--sim PATH]\n"
    "                        [--keep-alive 0|1] [--max-connections N] [--label TEXT]\n"
    "                        [--hostile flood|FAULT] [--stall-polls N]\n"
    "  Runs N/2 start-mic and N/2 stop-mic commands through RTU 1 against pa-sim on\n"
    "  127.0.0.1, and as many plain round trips of the same requests. Default N: 1000.\n"
    "  With R above 1 (default 1), RTUs 2 to R are logged in and polling in the same host\n"
    "  all the while. --keep-alive and --max-connections write the ini file's Transport\n"
    "  section (default: none). --label names the run in the summary lines.\n"
    "  --hostile adds RTU R+1 on a server of its own: \"flood\", an https server that\n"
    "  answers the client's hello with handshake records of hello requests without end,\n"
    "  or FAULT, a second pa-sim with that fault on every path (silent, delay=5, ...).\n"
    "  --stall-polls N: pa-sim leaves about one poll in N without an answer.\n";

HostCommand StartCommand() {
    // Call station 1, zones 1 and 4, subsystem positions 0 and 1.
    return host_command::MakeStartMicCommand(1, (1u << 0) | (1u << 3), (1u << 0) | (1u << 1));
}

HostCommand StopCommand() {
    return host_command::MakeStopMicCommand(1, 1);
}

// The kind-2 answers, as the sink receives them.
class AnswerBox {
  public:
    void Answer(uint8_t value) {
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> lock(mutex_);
        answered_ = true;
        value_ = value;
        time_ = now;
        arrived_.notify_all();
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        answered_ = false;
    }
    // The time of the answer, or false when none came within the limit.
    bool Wait(Clock::time_point& time, uint8_t& value) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!arrived_.wait_for(lock, kAnswerLimit, [this] { return answered_; })) return false;
        time = time_;
        value = value_;
        return true;
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    bool answered_ = false;
    uint8_t value_ = 0;
    Clock::time_point time_;
};

double Milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

struct Samples {
    std::vector<double> command;  // queue to answer, ms
    std::vector<double> plain;    // plain round trip, ms
    long refused = 0;             // answers of 0, or plain replies without "success" true
};

// One command through the host: queued, then timed until its answer.
bool TimeCommand(BenchHost& host, AnswerBox& answers, const HostCommand& command,
                 Samples& samples) {
    answers.Clear();
    const Clock::time_point queued = Clock::now();
    host.Push(kRtuNumber, command);
    Clock::time_point answered;
    uint8_t value = 0;
    if (!answers.Wait(answered, value)) return false;
    samples.command.push_back(Milliseconds(answered - queued));
    samples.refused += value != 1;
    return true;
}

void TimePlain(const std::string& method, const std::string& url, const std::string& headers,
               const std::string& body, Samples& samples) {
    std::string reply;
    const Clock::time_point sent = Clock::now();
    const bool arrived = PlainRequest(method, url, headers, body, reply);
    samples.plain.push_back(Milliseconds(Clock::now() - sent));
    samples.refused += !arrived || reply.find("\"success\":true") == std::string::npos;
}

bool Report(const char* name, const Samples& samples, const BenchOptions& options) {
    const double median = Percentile(samples.command, 0.5);
    const double p99 = Percentile(samples.command, 0.99);
    const double plainMedian = Percentile(samples.plain, 0.5);
    const double plainP99 = Percentile(samples.plain, 0.99);
    const bool met = median - plainMedian <= kMedianGoalMs && p99 - plainP99 <= kP99GoalMs &&
                     samples.refused == 0;
    std::printf("%s: %zu commands, %zu plain round trips, %ld refused or failed\n", name,
                samples.command.size(), samples.plain.size(), samples.refused);
    std::printf(
        "  median: %8.3f ms queue to answer, %6.3f ms round trip: %+8.3f ms above "
        "(ratio %6.1f; goal <= +%.0f ms)\n",
        median, plainMedian, median - plainMedian, median / plainMedian, kMedianGoalMs);
    std::printf(
        "  p99:    %8.3f ms queue to answer, %6.3f ms round trip: %+8.3f ms above "
        "(ratio %6.1f; goal <= +%.0f ms)\n",
        p99, plainP99, p99 - plainP99, p99 / plainP99, kP99GoalMs);
    std::printf("  goal %s\n", met ? "met" : "MISSED");
    std::printf(
        "summary: label=%s command=%s rtus=%ld median_above_ms=%.3f p99_above_ms=%.3f "
        "median_ms=%.3f p99_ms=%.3f round_trip_median_ms=%.3f refused=%ld\n",
        options.Text("label").c_str(), name, options.Number("rtus"), median - plainMedian,
        p99 - plainP99, median, p99, plainMedian, samples.refused);
    return met;
}

// The server of the hostile RTU, for as long as the run lasts.
struct HostileServer {
    std::unique_ptr<HelloRequestFlood> flood;
    std::unique_ptr<SimProcess> faulty;
};

// Adds RTU `number` on the hostile server that `kind` names; false when `kind` is empty.
bool AddHostileRtu(BenchHost& host, const BenchOptions& options, int number,
                   HostileServer& server) {
    const std::string kind = options.Text("hostile");
    if (kind.empty()) return false;
    std::string transport =
        TransportSection(options.Text("keep-alive"), options.Text("max-connections"));
    if (kind == "flood") {
        server.flood = std::make_unique<HelloRequestFlood>();
        if (transport.empty()) transport = "[Transport]\n";
        transport += "scheme=https\nverify_peer=0\n";
        host.AddRtu(number, server.flood->Address(), transport);
    } else {
        server.faulty = std::make_unique<SimProcess>(
            options.Text("sim"), std::vector<std::string>{"--fault", "all=" + kind});
        host.AddRtu(number, server.faulty->Address(), transport);
    }
    return true;
}

// Leaves about one poll in `every` of `rtus` RTUs without an answer: the simulator's silent
// fault for the next request of each poll path, set again at the pace at which the RTUs poll
// that path, over and over until stopped.
class PollStaller {
  public:
    PollStaller(const std::string& simUrl, long every, long rtus) {
        if (every <= 0) return;
        const auto pause =
            std::chrono::duration<double>(kPollCycleSeconds * static_cast<double>(every) /
                                          static_cast<double>(std::max(1L, rtus)));
        thread_ = std::thread([this, simUrl, pause] {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!stop_) {
                lock.unlock();
                for (const char* path : kPollPaths) {
                    std::string reply;
                    PlainRequest("POST", simUrl + "/sim/fault/" + path + "/silent,times=1", "", "",
                                 reply);
                }
                lock.lock();
                stopped_.wait_for(lock, pause, [this] { return stop_; });
            }
        });
    }
    ~PollStaller() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        stopped_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    PollStaller(const PollStaller&) = delete;
    PollStaller& operator=(const PollStaller&) = delete;

  private:
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::thread thread_;
};

int Run(const BenchOptions& options) {
    const long pairs = std::max(1L, options.Number("commands") / 2);
    const long rtus = std::max(1L, options.Number("rtus"));
    SimProcess sim(options.Text("sim"), KeptConnectionsAllowed());
    AnswerBox answers;
    BenchHost host(options.Text("plugin"), sim.Address(),
                   TransportSection(options.Text("keep-alive"), options.Text("max-connections")));
    host.OnAnswer([&answers](uint16_t rtuNumber, uint8_t value) {
        if (rtuNumber == kRtuNumber) answers.Answer(value);
    });
    host.StartRtus(static_cast<int>(rtus));
    const auto loginLimit = std::chrono::seconds(60 + rtus / 10);
    const int polling = host.WaitUntilPolling(loginLimit);
    if (polling != rtus) {
        std::fprintf(stderr, "pa-bench-latency: only %d of %ld RTUs logged in and polled\n",
                     polling, rtus);
        return 1;
    }
    HostileServer hostile;
    if (AddHostileRtu(host, options, static_cast<int>(rtus) + 1, hostile)) {
        std::this_thread::sleep_for(std::chrono::seconds(2));  // its exchanges under way
    }
    const PollStaller staller(sim.BaseUrl(), options.Number("stall-polls"), rtus);
    const std::string token = PlainLogin(sim.BaseUrl());
    if (token.empty()) {
        std::fprintf(stderr, "pa-bench-latency: the reference could not log in\n");
        return 1;
    }
    const std::string headers = TokenHeaders(token);
    const std::string startUrl = sim.BaseUrl() + "/manual/api/pa/start_mic";
    const std::string stopUrl = sim.BaseUrl() + "/manual/api/pa/stop_mic";
    const std::string startBody = StartMicRequestBody();
    const std::string stopBody = "{\"call_station_id\":301}\n";

    std::mt19937 random(8);
    std::uniform_real_distribution<double> pause(0, kLoopTurnMs);
    auto Pause = [&] {
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(pause(random)));
    };
    Samples start;
    Samples stop;
    // Commands and plain requests take turns, so that drift of the machine falls on both.
    for (long i = 0; i < pairs; ++i) {
        Pause();
        if (!TimeCommand(host, answers, StartCommand(), start)) break;
        Pause();
        if (!TimeCommand(host, answers, StopCommand(), stop)) break;
        TimePlain("POST", startUrl, headers, startBody, start);
        TimePlain("DELETE", stopUrl, headers, stopBody, stop);
    }
    if (start.command.size() != static_cast<size_t>(pairs) ||
        stop.command.size() != static_cast<size_t>(pairs)) {
        std::fprintf(stderr, "pa-bench-latency: a command got no answer within %lld s\n",
                     static_cast<long long>(kAnswerLimit.count()));
        return 1;
    }
    std::printf(
        "Command latency, queue to kind-2 answer, against the plain round trip (plug-in %s, "
        "%ld RTU%s in the host, keep_alive %s, max_connections %s, hostile RTU %s, "
        "stalled polls %s):\n",
        options.Text("plugin").c_str(), rtus, rtus == 1 ? "" : "s",
        options.Text("keep-alive").empty() ? "not set" : options.Text("keep-alive").c_str(),
        options.Text("max-connections").empty() ? "not set"
                                                : options.Text("max-connections").c_str(),
        options.Text("hostile").empty() ? "none" : options.Text("hostile").c_str(),
        options.Number("stall-polls") > 0 ? ("1 in " + options.Text("stall-polls")).c_str()
                                          : "none");
    if (hostile.flood) {
        std::printf("  the hostile server took %ld connections\n", hostile.flood->Connections());
    }
    std::printf("  link reports of the measured RTUs: %ld up, %ld down\n", host.LinkUp(),
                host.LinkDown());
    const bool startMet = Report("start-mic", start, options);
    const bool stopMet = Report("stop-mic", stop, options);
    return startMet && stopMet ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    BenchOptions options({{"commands", "1000"},
                          {"rtus", "1"},
                          {"plugin", PA_BENCH_PLUGIN},
                          {"sim", PA_BENCH_SIM},
                          {"keep-alive", ""},
                          {"max-connections", ""},
                          {"label", "plug-in"},
                          {"hostile", ""},
                          {"stall-polls", "0"}},
                         kUsage);
    if (!options.Parse(argc, argv)) return options.helped() ? 0 : 2;
    try {
        return Run(options);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "pa-bench-latency: %s\n", failure.what());
        return 1;
    }
}
