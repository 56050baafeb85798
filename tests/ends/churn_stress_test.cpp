// Objects churned from several host threads at once: created, started, given commands, started
// again (on the same host objects or on fresh ones) and destroyed, while every host call of the
// test host (Count, Get, Pop, Report, Log, the RTU number) takes 0 to 5 ms at random, against a
// server that answers each microphone request after a random delay. What must hold whatever
// the timing: every command reaches the server at most once and is answered at most once, and
// no host call is begun on an object's host objects once its destructor (or the Init that
// replaced them) has returned. Run in the sanitizer builds too, where a race or a use after
// free is reported.

#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/host_command.h"
#include "host/host_log.h"
#include "runtime/worker_threads.h"
#include "tests/ends/ini_root.h"
#include "tests/support/http_test_server.h"
#include "tests/support/protocol_rig.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

constexpr auto kChurnFor = seconds(12);
constexpr int kHostThreads = 4;
// Init and the destructor each wait for little: threads to leave (at most 0.5 s more for one
// in a host call) and, for the module's first and last object, the module's own threads.
constexpr auto kLongestInitOrDestruction = seconds(5);

int RandomBetween(int low, int high) {
    thread_local std::mt19937 random{std::random_device{}()};
    return std::uniform_int_distribution<int>(low, high)(random);
}

void HostDelay() {
    std::this_thread::sleep_for(std::chrono::microseconds(RandomBetween(0, 5000)));
}

// Which command each number stands for is carried in its zone mask, which the start-mic
// request lists as zone ids (bit n set: zone n + 1).
uint16_t NextCommandNumber() {
    static std::atomic<uint32_t> last{0};
    return static_cast<uint16_t>(++last % 65535 + 1);
}

// Sends and answers per command number, from the server's side and the host's.
class CommandTally {
  public:
    void Sent(uint16_t number) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++sent_[number];
    }
    void Answered(uint16_t number) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++answered_[number];
    }
    std::map<uint16_t, int> SentCounts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }
    std::map<uint16_t, int> AnsweredCounts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return answered_;
    }

  private:
    std::mutex mutex_;
    std::map<uint16_t, int> sent_;
    std::map<uint16_t, int> answered_;
};

CommandTally tally;

// One set of host objects (RTU, queue, sink) for one object's Init. Every call takes a random
// while and notes whether it began after the set was closed, that is after the destructor or
// the next Init of the object that used it returned.
class HostSet final : public CRtuObject, public CCommandQueue, public CHostSink {
  public:
    explicit HostSet(int number) : number_(number) {}

    int GetRtuNumber() override {
        const Call call(*this, kRtuNumber);
        return number_;
    }
    int GetTokenPeriod() override { return 0; }         // asked by Init on the host's thread
    int GetRegistrationPeriod() override { return 0; }  // likewise
    int Count(int /*rtuNumber*/) override {
        // The module's command watcher counts queues too, on a thread of no object.
        const Call call(*this, CurrentThreadControl() != nullptr ? kCount : kWatcherCount);
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(commands_.size());
    }
    int Get(int /*rtuNumber*/, HostCommand* command) override {
        const Call call(*this, kGet);
        std::lock_guard<std::mutex> lock(mutex_);
        if (commands_.empty()) return 0;
        *command = commands_.front().command;
        lastGotten_ = commands_.front().number;
        return 1;
    }
    void Pop(int /*rtuNumber*/) override {
        const Call call(*this, kPop);
        std::lock_guard<std::mutex> lock(mutex_);
        if (!commands_.empty()) commands_.pop_front();
    }
    void Report(uint16_t /*rtuNumber*/, uint16_t kind, uint8_t /*value*/) override {
        const Call call(*this, kReport);
        if (kind != kReportCommandAnswer) return;
        std::lock_guard<std::mutex> lock(mutex_);
        tally.Answered(lastGotten_);
    }
    void Logged() { const Call call(*this, kLog); }

    void Push() {
        const uint16_t number = NextCommandNumber();
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back({number, host_command::MakeStartMicCommand(1, number, 0)});
    }
    ProtocolParams Params() {
        ProtocolParams params;
        params.sink = this;
        params.cmdQueue = this;
        params.rtu = this;
        return params;
    }
    // Called once the destructor or the next Init has returned: a call still under way then,
    // when none takes more than 5 ms, is one that they should have waited for.
    void Close() {
        closed_ = true;
        for (int kind = 0; kind < kKinds; ++kind) {
            if (inCallOf_[kind] > 0) ++runningAtClose_[kind];
        }
    }
    bool Idle() const { return inCall_ == 0; }
    int number() const { return number_; }

    enum Kind { kRtuNumber, kCount, kWatcherCount, kGet, kPop, kReport, kLog, kKinds };
    static const char* KindName(int kind) {
        static const char* const names[kKinds] = {
            "RTU number", "Count", "Count by the command watcher", "Get", "Pop", "Report", "Log"};
        return names[kind];
    }
    int CallsAfterClose(int kind) const { return afterClose_[kind]; }
    int CallsRunningAtClose(int kind) const { return runningAtClose_[kind]; }

  private:
    class Call {
      public:
        Call(HostSet& set, Kind kind) : set_(set), kind_(kind) {
            ++set_.inCall_;
            ++set_.inCallOf_[kind_];
            if (set_.closed_) ++set_.afterClose_[kind_];
            HostDelay();
        }
        ~Call() {
            --set_.inCallOf_[kind_];
            --set_.inCall_;
        }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

      private:
        HostSet& set_;
        const Kind kind_;
    };

    struct Queued {
        uint16_t number;
        HostCommand command;
    };

    const int number_;
    std::atomic<bool> closed_{false};
    std::atomic<int> inCall_{0};
    std::atomic<int> inCallOf_[kKinds] = {};
    std::atomic<int> afterClose_[kKinds] = {};
    std::atomic<int> runningAtClose_[kKinds] = {};
    std::mutex mutex_;
    std::deque<Queued> commands_;
    uint16_t lastGotten_ = 0;
};

// Every set of the test, by RTU number; kept until the end, so that a call after a close is
// counted rather than a use of freed memory (the address sanitizer would see that too).
class HostSets {
  public:
    HostSet& Add() {
        std::lock_guard<std::mutex> lock(mutex_);
        const int number = static_cast<int>(sets_.size()) + 100;
        return *sets_.emplace(number, std::make_unique<HostSet>(number)).first->second;
    }
    HostSet* Find(int number) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = sets_.find(number);
        return found == sets_.end() ? nullptr : found->second.get();
    }
    std::vector<HostSet*> All() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<HostSet*> all;
        for (auto& entry : sets_) all.push_back(entry.second.get());
        return all;
    }

  private:
    std::mutex mutex_;
    std::map<int, std::unique_ptr<HostSet>> sets_;
};

// The start-mic request names its zones; their bits give the command's number back.
uint16_t CommandNumberOf(const std::string& body) {
    Json::Value parsed;
    Json::Reader reader;
    if (!reader.parse(body, parsed) || !parsed.isObject()) return 0;
    uint32_t mask = 0;
    for (const Json::Value& zone : parsed["zone_ids"]) {
        const int id = zone.asInt();
        if (id >= 1 && id <= 16) mask |= 1u << (id - 1);
    }
    return static_cast<uint16_t>(mask);
}

void ServeChurn(HttpTestServer& server) {
    ServeLoginAndPolls(server);
    server.Handle("POST", "/manual/api/pa/start_mic",
                  [](const httplib::Request& request, httplib::Response& response) {
                      tally.Sent(CommandNumberOf(request.body));
                      // Often long enough for a second Init or the destructor to cut it short.
                      const int delay =
                          RandomBetween(0, 1) == 0 ? RandomBetween(0, 20) : RandomBetween(100, 600);
                      std::this_thread::sleep_for(milliseconds(delay));
                      response.set_content(R"({"success":true,"result":[{"id":1,"result":true}]})",
                                           "application/json");
                  });
}

struct Durations {
    std::mutex mutex;
    milliseconds longestInit{0};
    milliseconds longestDestruction{0};
    int objects = 0;
    int secondInits = 0;

    void Note(milliseconds& longest, milliseconds taken) {
        std::lock_guard<std::mutex> lock(mutex);
        if (taken > longest) longest = taken;
    }
};

// "number x times, ..." for every command counted more than once.
std::string MoreThanOnce(const std::map<uint16_t, int>& counts) {
    std::string found;
    for (const auto& [number, times] : counts) {
        if (times <= 1) continue;
        if (!found.empty()) found += ", ";
        found += std::to_string(number) + " x" + std::to_string(times);
    }
    return found;
}

milliseconds Timed(const std::function<void()>& work) {
    const auto begin = Clock::now();
    work();
    return std::chrono::duration_cast<milliseconds>(Clock::now() - begin);
}

void PushSome(HostSet& set) {
    for (int i = RandomBetween(0, 3); i > 0; --i) set.Push();
}

// One host thread: object after object, until the deadline.
void Churn(HostSets& sets, Clock::time_point deadline, Durations& durations) {
    while (Clock::now() < deadline) {
        HostSet* current = &sets.Add();
        auto protocol = std::make_unique<CPaProtocol>();
        ProtocolParams params = current->Params();
        durations.Note(durations.longestInit, Timed([&] { protocol->Init(&params); }));
        PushSome(*current);
        std::this_thread::sleep_for(milliseconds(RandomBetween(0, 400)));
        if (RandomBetween(0, 1) == 0) {
            // A second Init, on the same host objects or on fresh ones.
            HostSet* next = RandomBetween(0, 1) == 0 ? current : &sets.Add();
            ProtocolParams nextParams = next->Params();
            durations.Note(durations.longestInit, Timed([&] { protocol->Init(&nextParams); }));
            if (next != current) current->Close();
            current = next;
            PushSome(*current);
            std::this_thread::sleep_for(milliseconds(RandomBetween(0, 400)));
            std::lock_guard<std::mutex> lock(durations.mutex);
            ++durations.secondInits;
        }
        durations.Note(durations.longestDestruction, Timed([&] { protocol.reset(); }));
        current->Close();
        {
            std::lock_guard<std::mutex> lock(durations.mutex);
            ++durations.objects;
        }
        // Now and then no object lives at all, and the module's own threads end and start again.
        std::this_thread::sleep_for(milliseconds(RandomBetween(0, 150)));
    }
}

TEST(ChurnStress, CommandsAtMostOnceAndNoHostCallAfterAnObjectsEnd) {
    HttpTestServer server;
    ServeChurn(server);
    const IniRoot root(server.BaseAddress());
    HostSets sets;
    SetHostLogHandler([&sets](int rtuNumber, unsigned, const std::string&) {
        if (HostSet* set = sets.Find(rtuNumber)) set->Logged();
    });

    Durations durations;
    const auto deadline = Clock::now() + kChurnFor;
    std::vector<std::thread> hostThreads;
    for (int i = 0; i < kHostThreads; ++i) {
        hostThreads.emplace_back([&] { Churn(sets, deadline, durations); });
    }
    for (std::thread& thread : hostThreads) thread.join();
    // A call begun before a close may still be under way (an abandoned thread's, at most).
    EXPECT_TRUE(WaitFor(
        [&] {
            for (HostSet* set : sets.All()) {
                if (!set->Idle()) return false;
            }
            return true;
        },
        seconds(5)));
    SetHostLogHandler({});

    for (HostSet* set : sets.All()) {
        for (int kind = 0; kind < HostSet::kKinds; ++kind) {
            EXPECT_EQ(set->CallsAfterClose(kind), 0)
                << HostSet::KindName(kind) << " on the host objects of RTU " << set->number()
                << " begun after their object's end";
            EXPECT_EQ(set->CallsRunningAtClose(kind), 0)
                << HostSet::KindName(kind) << " on the host objects of RTU " << set->number()
                << " still under way at their object's end";
        }
    }
    const std::map<uint16_t, int> sent = tally.SentCounts();
    const std::map<uint16_t, int> answered = tally.AnsweredCounts();
    EXPECT_EQ(MoreThanOnce(sent), "") << "commands that reached the server more than once";
    EXPECT_EQ(MoreThanOnce(answered), "") << "commands answered more than once";
    EXPECT_LT(durations.longestInit, kLongestInitOrDestruction);
    EXPECT_LT(durations.longestDestruction, kLongestInitOrDestruction);
    // The churn did what it is for.
    EXPECT_GT(durations.objects, 10);
    EXPECT_GT(durations.secondInits, 3);
    EXPECT_GT(sent.size(), 10u);
    EXPECT_GT(answered.size(), 10u);
    std::printf(
        "churn: %d objects, %d second Inits, %zu commands sent, %zu answered, longest "
        "Init %lld ms, longest destruction %lld ms\n",
        durations.objects, durations.secondInits, sent.size(), answered.size(),
        static_cast<long long>(durations.longestInit.count()),
        static_cast<long long>(durations.longestDestruction.count()));
}

}  // namespace
