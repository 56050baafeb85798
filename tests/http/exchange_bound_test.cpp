// Exchanges that get no usable reply and so run to the 8-second bound. Each case is its own
// test, so that the runner can wait them out side by side.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "http/http_connection.h"
#include "pa/header_texts.h"
#include "pa/http_request.h"
#include "runtime/exchange_waker.h"
#include "tests/http/timed_exchange.h"
#include "tests/support/protocol_rig.h"
#include "tests/support/raw_tcp_server.h"

namespace {

std::string ChunkedReply(const std::string& body) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx", body.size());
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" +
           body + "\r\n0\r\n\r\n";
}

std::string ReplyWithLength(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct BoundCase {
    const char* name;
    std::function<RawTcpServer::Script()> script;
    std::string url;  // "{base}" stands for "http://127.0.0.1:PORT"
    bool connects;    // whether the exchange reaches the server at all
};

const BoundCase kBoundCases[] = {
    {"NoContentReply", [] { return RawTcpServer::Answer("HTTP/1.1 204 No Content\r\n\r\n"); },
     "{base}/manual/api/pa/zones", true},
    {"EmptyBodyReply", [] { return RawTcpServer::Answer(ReplyWithLength("")); },
     "{base}/manual/api/pa/zones", true},
    {"SilentServer", [] { return RawTcpServer::Silent(); }, "{base}/manual/api/pa/zones", true},
    {"ClosesAfterTheRequest", [] { return RawTcpServer::CloseAfterRequest(); },
     "{base}/manual/api/pa/zones", true},
    {"ClosesAtOnce", [] { return RawTcpServer::CloseAtOnce(); }, "{base}/manual/api/pa/zones",
     true},
    {"ClosesInTheMiddleOfTheBody",
     [] { return RawTcpServer::Answer("HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n{\"succ"); },
     "{base}/manual/api/pa/zones", true},
    {"ReplyOverTheCapByLength",
     [] { return RawTcpServer::Answer(ReplyWithLength(std::string(kMaxReplyBodyBytes + 1, 'a'))); },
     "{base}/manual/api/pa/zones", true},
    {"ReplyOverTheCapChunked",
     [] { return RawTcpServer::Answer(ChunkedReply(std::string(kMaxReplyBodyBytes + 1, 'a'))); },
     "{base}/manual/api/pa/zones", true},
    {"HttpsUrl", [] { return RawTcpServer::Silent(); }, "https://127.0.0.1:{port}/auth/regappid",
     false},
    {"UnparseableUrl", [] { return RawTcpServer::Silent(); },
     "http://127.0.0.1:99999/auth/regappid", false},
};

// Names the case in test output, in place of a dump of its bytes.
void PrintTo(const BoundCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

std::string Expand(std::string url, const RawTcpServer& server) {
    const auto replace = [&](const std::string& placeholder, const std::string& value) {
        const size_t at = url.find(placeholder);
        if (at != std::string::npos) url.replace(at, placeholder.size(), value);
    };
    replace("{base}", server.BaseUrl());
    replace("{port}", std::to_string(server.Port()));
    return url;
}

class ExchangeBound : public testing::TestWithParam<BoundCase> {};

TEST_P(ExchangeBound, EndsWithoutReplyAfterSevenToNineSeconds) {
    const BoundCase& boundCase = GetParam();
    RawTcpServer server(boundCase.script());

    const TimedOutcome outcome =
        TimedExchange(Expand(boundCase.url, server), TokenHeaders("t"), "");
    EXPECT_EQ(outcome.result, kHttpNoReply);
    EXPECT_EQ(outcome.reply, "");
    EXPECT_GE(outcome.elapsed, kBoundAtLeast);
    EXPECT_LE(outcome.elapsed, kBoundAtMost);
    EXPECT_EQ(server.ConnectionCount(), boundCase.connects ? 1u : 0u);
}

long ThreadVoluntarySwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// An exchange on a thread whose stop rings it, as an RTU's worker's does, against a silent
// server; `stopAfter` > 0 sets the stop and rings the waker that long after the start.
struct WorkerExchange {
    TimedOutcome outcome;
    long switches = 0;  // the thread's voluntary context switches over the exchange
};

// Waits until the calendar clock is `from` into a second, or a little more.
void WaitUntilIntoASecond(std::chrono::milliseconds from) {
    for (;;) {
        const auto intoSecond = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch()) %
                                std::chrono::seconds(1);
        if (intoSecond >= from && intoSecond < from + std::chrono::milliseconds(150)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

WorkerExchange ExchangeOnAWorker(
    const RawTcpServer& server, std::chrono::milliseconds stopAfter,
    std::chrono::milliseconds beginIntoASecond = std::chrono::milliseconds(0)) {
    std::atomic<uint8_t> stop{0};
    ExchangeWaker waker;
    WorkerExchange run;
    std::thread worker([&] {
        InstallThreadExchangeWaker(&waker);
        if (beginIntoASecond > std::chrono::milliseconds::zero()) {
            WaitUntilIntoASecond(beginIntoASecond);
        }
        const long before = ThreadVoluntarySwitches();
        run.outcome = TimedExchange(server.BaseUrl() + "/manual/api/pa/zones", TokenHeaders("t"),
                                    "", std::string(), &stop);
        run.switches = ThreadVoluntarySwitches() - before;
        InstallThreadExchangeWaker(nullptr);
    });
    if (stopAfter > std::chrono::milliseconds::zero()) {
        std::this_thread::sleep_for(stopAfter);
        stop = 1;
        waker.Wake();
    }
    worker.join();
    return run;
}

// A thousand RTU threads in exchanges that a silent server leaves unanswered must not each wake
// once a second: the engine rings the exchange when the transfer ends and the waker when the
// stop comes, so the thread sleeps to its bound. It woke eight times or more, once a second.
TEST(ExchangeBoundOnAWorker, AThreadThatIsRungOnItsStopSleepsToTheBound) {
    RawTcpServer server(RawTcpServer::Silent());
    const WorkerExchange run = ExchangeOnAWorker(server, std::chrono::milliseconds(0));
    EXPECT_EQ(run.outcome.result, kHttpNoReply);
    EXPECT_GE(run.outcome.elapsed, kBoundAtLeast);
    EXPECT_LE(run.outcome.elapsed, kBoundAtMost);
    EXPECT_LE(run.switches, 4);
}

// Asleep to its bound, the exchange still lasts 8 s from its start, as with looks a second
// apart, however late in a calendar second it began: a sleep to the calendar second 8 on
// would end it after 7.1 to 7.3 s, and a server's answer after 7.5 s would then be missed
// where it was taken before.
TEST(ExchangeBoundOnAWorker, ItLastsEightSecondsHoweverLateInItsSecondItBegan) {
    RawTcpServer server(RawTcpServer::Silent());
    const WorkerExchange run =
        ExchangeOnAWorker(server, std::chrono::milliseconds(0), std::chrono::milliseconds(750));
    EXPECT_EQ(run.outcome.result, kHttpNoReply);
    EXPECT_GE(run.outcome.elapsed, std::chrono::milliseconds(7900));
    EXPECT_LE(run.outcome.elapsed, kBoundAtMost);
}

TEST(ExchangeBoundOnAWorker, ItsStopStillEndsTheExchangeAtOnce) {
    RawTcpServer server(RawTcpServer::Silent());
    const WorkerExchange run = ExchangeOnAWorker(server, std::chrono::milliseconds(1500));
    EXPECT_EQ(run.outcome.result, kHttpNoReply);
    EXPECT_GE(run.outcome.elapsed, std::chrono::milliseconds(1400));
    EXPECT_LT(run.outcome.elapsed, std::chrono::milliseconds(2500));
}

// A reply in the exchange's last turn, past the calendar bound (8 whole seconds of it have
// turned since a start late in its second) but inside the steady 8 s, is handed over as no
// reply with its text, for the caller to read. Judging the bound before taking the transfer
// that woke it threw the text away.
TEST(ExchangeBoundOnAWorker, AReplyPastTheCalendarBoundKeepsItsText) {
    const std::string body = "{\"success\":true}";
    RawTcpServer server(RawTcpServer::Drip(ReplyWithLength(body), std::chrono::milliseconds(7500),
                                           ReplyWithLength(body).size()));
    const WorkerExchange run =
        ExchangeOnAWorker(server, std::chrono::milliseconds(0), std::chrono::milliseconds(850));
    EXPECT_EQ(run.outcome.result, kHttpNoReply);
    EXPECT_EQ(run.outcome.reply, body);
    EXPECT_GE(run.outcome.elapsed, std::chrono::milliseconds(7400));
    EXPECT_LE(run.outcome.elapsed, kBoundAtMost);
}

// The calendar stepped while a silent server holds the exchange, on a thread that looks once a
// second: set back, the steady 8 s still end the exchange, neither at the next look (as an
// unsigned difference of calendar seconds did) nor once the calendar has caught up; set
// forward, the next look ends it, as the calendar loop does.
struct CalendarStepCase {
    const char* name;
    int32_t step;
    std::chrono::milliseconds atLeast;
    std::chrono::milliseconds atMost;
};

void PrintTo(const CalendarStepCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

class ExchangeBoundUnderACalendarStep : public testing::TestWithParam<CalendarStepCase> {};

TEST_P(ExchangeBoundUnderACalendarStep, EndsByTheSteadyBoundUnlessTheCalendarWentForward) {
    const CalendarStepCase& c = GetParam();
    const ExchangesOnTestClock calendar(1700000000);
    RawTcpServer server(RawTcpServer::Silent());
    TimedOutcome outcome;
    std::thread exchange([&] {
        outcome = TimedExchange(server.BaseUrl() + "/manual/api/pa/zones", TokenHeaders("t"), "");
    });
    const bool reached = server.WaitForRequests(1, std::chrono::seconds(5));
    AdvanceTestClock(c.step);
    exchange.join();
    ASSERT_TRUE(reached);
    EXPECT_EQ(outcome.result, kHttpNoReply);
    EXPECT_EQ(outcome.reply, "");
    EXPECT_GE(outcome.elapsed, c.atLeast);
    EXPECT_LE(outcome.elapsed, c.atMost);
}

INSTANTIATE_TEST_SUITE_P(
    BothWays, ExchangeBoundUnderACalendarStep,
    testing::Values(CalendarStepCase{"Back3", -3, kBoundAtLeast, kBoundAtMost},
                    CalendarStepCase{"Back3600", -3600, kBoundAtLeast, kBoundAtMost},
                    CalendarStepCase{"Forward30", 30, std::chrono::milliseconds(0),
                                     std::chrono::milliseconds(5000)}),
    [](const testing::TestParamInfo<CalendarStepCase>& param) {
        return std::string(param.param.name);
    });

INSTANTIATE_TEST_SUITE_P(NoReply, ExchangeBound, testing::ValuesIn(kBoundCases),
                         [](const testing::TestParamInfo<BoundCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
