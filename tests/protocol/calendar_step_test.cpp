// The calendar clock stepped while a start-mic or a poll is under way, as a time-sync step sets
// it: the reply that the server sends after the step is always taken and acted on. A clock
// set back never makes it late; one that has moved 8 seconds or more on from the start does,
// so the link is reported down and the flags of a failed exchange are set, and the reply
// still decides the host's answer or fills the list. An exchange that judged its bound before
// it took the transfer that woke it dropped the reply in every case but forward 7.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "protocol/pa_protocol_testing.h"
#include "runtime/exchange_waker.h"
#include "tests/mic/mic_rig.h"
#include "tests/mic/mic_test_commands.h"
#include "tests/support/http_test_server.h"

namespace {

constexpr int32_t kStart = 1700000000;
constexpr char kStartMicPath[] = "/manual/api/pa/start_mic";
constexpr char kCallStationsPath[] = "/manual/api/pa/call_stations";

enum class Request { kStartMic, kCallStationPoll };

void PrintTo(Request request, std::ostream* out) {
    *out << (request == Request::kStartMic ? "start-mic" : "call-station poll");
}

// As `rxprocess` runs it: on a thread whose exchanges sleep to their bound unless rung.
void OnAThreadWithAWaker(const std::function<void()>& run) {
    ExchangeWaker waker;
    std::thread thread([&] {
        InstallThreadExchangeWaker(&waker);
        run();
        InstallThreadExchangeWaker(nullptr);
    });
    thread.join();
}

class CalendarStep : public testing::TestWithParam<std::tuple<Request, int32_t>> {};

TEST_P(CalendarStep, TheReplyIsTakenAndActedOn) {
    const Request request = std::get<0>(GetParam());
    const int32_t step = std::get<1>(GetParam());
    // 8 calendar seconds on from the start is the bound; the steady 8 s are far off.
    const bool late = step >= 8;

    const ExchangesOnTestClock calendar(kStart);
    HttpTestServer server;
    const bool startMic = request == Request::kStartMic;
    const std::string body =
        startMic ? "{\"success\":true}"
                 : "{\"success\":true,\"result\":[{\"id\":41,\"name\":\"a\",\"status\":\"idle\"}]}";
    server.Handle(startMic ? "POST" : "GET", startMic ? kStartMicPath : kCallStationsPath,
                  [&](const httplib::Request&, httplib::Response& response) {
                      AdvanceTestClock(step);
                      response.set_content(body, "application/json");
                  });
    MicRig rig(server.BaseAddress());
    CPaProtocol& protocol = rig.protocol();
    ProtocolTesting::State(protocol).needRegister = 0;
    ProtocolTesting::State(protocol).needToken = 0;

    const uint8_t link = late ? 0 : 1;
    if (startMic) {
        rig.queue.Push(StartCommand(1, 0x0001, 0x1));
        rig.StartCommandThread();
        ASSERT_TRUE(rig.WaitForPops(1));
        EXPECT_EQ(rig.Reports(), (std::vector<SinkReport>{{7, 1, link}, {7, 2, 1}}));
    } else {
        OnAThreadWithAWaker([&] { protocol.QueryCallStations(); });
        EXPECT_EQ(rig.Reports(), (std::vector<SinkReport>{{7, 1, link}}));
        ASSERT_EQ(ProtocolTesting::State(protocol).callStations.size(), 1u);
        EXPECT_EQ(ProtocolTesting::State(protocol).callStations[0].id, 41);
    }
    EXPECT_EQ(ProtocolTesting::State(protocol).needRegister, late ? 1 : 0);
    EXPECT_EQ(ProtocolTesting::State(protocol).needToken, late ? 1 : 0);
    for (const LogLine& line : rig.Lines()) {
        EXPECT_EQ(line.text.find("_callback is NULL!"), std::string::npos) << line.text;
    }
    EXPECT_EQ(server.RequestCount(), 1u);
}

std::string StepName(const testing::TestParamInfo<CalendarStep::ParamType>& info) {
    const int32_t step = std::get<1>(info.param);
    return std::string(std::get<0>(info.param) == Request::kStartMic ? "StartMic" : "Poll") +
           (step < 0 ? "Back" : "Forward") + std::to_string(step < 0 ? -step : step);
}

// Forward 7 keeps the reply inside the calendar bound, forward 8 puts it on the bound's edge.
INSTANTIATE_TEST_SUITE_P(BothWays, CalendarStep,
                         testing::Combine(testing::Values(Request::kStartMic,
                                                          Request::kCallStationPoll),
                                          testing::Values(-3, -30, -3600, 7, 8, 3600)),
                         StepName);

}  // namespace
