// The service loop on the calendar clock, where it sleeps until its next step is due: the polls
// still come every 9 seconds, a refused registration is still tried again after a turn, and a
// microphone exchange that held the loop back lets the due polls run as soon as it returns.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/host_command.h"
#include "tests/support/http_test_server.h"
#include "tests/support/protocol_rig.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

constexpr char kCallStationsPath[] = "/manual/api/pa/call_stations";
const std::string kList = R"({"success":true,"result":[{"id":11,"name":"one"}]})";

// When each request of interest came.
class Arrivals {
  public:
    void Note(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex_);
        arrivals_.push_back({what, Clock::now()});
    }
    std::vector<Clock::time_point> Of(const std::string& what) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Clock::time_point> times;
        for (const auto& arrival : arrivals_) {
            if (arrival.first == what) times.push_back(arrival.second);
        }
        return times;
    }
    std::vector<std::string> Order() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> order;
        for (const auto& arrival : arrivals_) order.push_back(arrival.first);
        return order;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, Clock::time_point>> arrivals_;
};

void Serve(HttpTestServer& server, Arrivals& arrivals, const std::string& method,
           const std::string& path, const std::string& body, milliseconds delay = milliseconds(0)) {
    server.Handle(
        method, path,
        [&arrivals, path, body, delay](const httplib::Request&, httplib::Response& response) {
            arrivals.Note(path);
            std::this_thread::sleep_for(delay);
            response.set_content(body, "application/json");
            arrivals.Note(path + " answered");
        });
}

void ServeWorkingSystem(HttpTestServer& server, Arrivals& arrivals) {
    Serve(server, arrivals, "POST", "/auth/regappid", R"({"success":true,"regappid":"app-1"})");
    Serve(server, arrivals, "POST", "/auth/gettoken", R"({"success":true,"token":"tok-1"})");
    for (const char* path :
         {kCallStationsPath, "/manual/api/pa/subsystems", "/manual/api/pa/zones"}) {
        Serve(server, arrivals, "GET", path, kList);
    }
}

RigOptions CalendarClock() {
    RigOptions options;
    options.testClock = false;
    return options;
}

double SecondsBetween(Clock::time_point earlier, Clock::time_point later) {
    return std::chrono::duration<double>(later - earlier).count();
}

TEST(SleepingServiceLoop, PollsStillComeEveryNineSecondsAndNothingInBetween) {
    Arrivals arrivals;  // outlives the server, whose handlers note into it
    HttpTestServer server;
    ServeWorkingSystem(server, arrivals);
    ProtocolRig rig(server.BaseAddress(), CalendarClock());
    rig.Start();
    ASSERT_TRUE(
        WaitFor([&] { return arrivals.Of("/manual/api/pa/zones").size() >= 2; }, seconds(20)));
    const auto polls = arrivals.Of(kCallStationsPath);
    // Nine clock seconds apart: more than 8 seconds of real time, at most 9 and a little.
    EXPECT_GT(SecondsBetween(polls[0], polls[1]), 7.9);
    EXPECT_LT(SecondsBetween(polls[0], polls[1]), 10.0);
    const std::vector<std::string> cycle = {"/manual/api/pa/call_stations",
                                            "/manual/api/pa/subsystems", "/manual/api/pa/zones"};
    std::vector<std::string> expected = {"/auth/regappid", "/auth/gettoken"};
    for (int i = 0; i < 2; ++i) expected.insert(expected.end(), cycle.begin(), cycle.end());
    std::vector<std::string> requests;
    for (const std::string& what : arrivals.Order()) {
        if (what.find(" answered") == std::string::npos) requests.push_back(what);
    }
    requests.resize(std::min(requests.size(), expected.size()));
    EXPECT_EQ(requests, expected);
}

TEST(SleepingServiceLoop, ARefusedRegistrationIsTriedAgainAfterATurn) {
    Arrivals arrivals;  // outlives the server, whose handlers note into it
    HttpTestServer server;
    Serve(server, arrivals, "POST", "/auth/regappid", R"({"success":false,"code":403})");
    ProtocolRig rig(server.BaseAddress(), CalendarClock());
    rig.Start();
    ASSERT_TRUE(WaitFor([&] { return arrivals.Of("/auth/regappid").size() >= 6; }, seconds(10)));
    const auto tries = arrivals.Of("/auth/regappid");
    for (size_t i = 1; i < tries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(SecondsBetween(tries[i - 1], tries[i]), 0.095);
        EXPECT_LT(SecondsBetween(tries[i - 1], tries[i]), 1.0);
    }
}

// The start-mic is answered only after the next poll cycle fell due; the cycle then begins as
// soon as the exchange has returned, not at the end of a long sleep. The answer comes 7 s
// after the request, a whole second inside the exchange's 8 s bound, which also counts the
// connection and the sending on a loaded machine.
TEST(SleepingServiceLoop, PollsThatFellDueDuringAMicrophoneExchangeRunWhenItReturns) {
    Arrivals arrivals;  // outlives the server, whose handlers note into it
    HttpTestServer server;
    ServeWorkingSystem(server, arrivals);
    Serve(server, arrivals, "POST", "/manual/api/pa/start_mic",
          R"({"success":true,"result":[{"id":1,"result":true}]})", milliseconds(7000));
    ProtocolRig rig(server.BaseAddress(), CalendarClock());
    rig.Start();
    ASSERT_TRUE(WaitFor([&] { return arrivals.Of(kCallStationsPath).size() == 1; }, seconds(10)));
    std::this_thread::sleep_for(milliseconds(2500));
    rig.queue.Push(7, host_command::MakeStartMicCommand(1, 1, 1));
    ASSERT_TRUE(WaitFor([&] { return arrivals.Of(kCallStationsPath).size() >= 2; }, seconds(20)));
    const auto answered = arrivals.Of("/manual/api/pa/start_mic answered");
    ASSERT_EQ(answered.size(), 1u);
    const auto polls = arrivals.Of(kCallStationsPath);
    EXPECT_GT(SecondsBetween(polls[0], polls[1]), 9.0) << "held back by the exchange";
    EXPECT_LT(SecondsBetween(answered[0], polls[1]), 0.5);
}

}  // namespace
