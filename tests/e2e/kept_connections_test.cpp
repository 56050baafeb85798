// Kept connections ("keep_alive" = "1") through the real programs: a hundred RTUs polling hold
// no more connections than "max_connections" and send the same bytes as ever, a start-mic is
// never sent twice, and a server that closes idle connections costs no exchange.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/sanitizer_build.h"
#include "tests/e2e/session.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kKeepAlive[] = "[Transport]\nkeep_alive=1\n";
// A server that lets a connection carry many requests and keeps it a minute without one.
const std::vector<std::string> kKeepingServer = {"--keep-alive", "1000000", "--keep-alive-idle",
                                                 "60"};

struct Connections {
    long accepted = -1;
    long mostOpen = -1;
};

class KeptConnectionsTest : public SessionTest {
  protected:
    void Start(const std::vector<std::string>& simOptions, int rtus, const std::string& ini) {
        StartSim(simOptions);
        std::vector<std::string> options;
        for (int number = 1; number <= rtus; ++number) {
            options.push_back("--rtu");
            options.push_back(std::to_string(number));
        }
        StartHost(options, ini);
    }

    // Waits until every RTU has polled its zones `cycles` times.
    bool AllPolled(int rtus, size_t cycles, milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (int number = 1; number <= rtus; ++number) {
            const std::regex zones("log rtu=" + std::to_string(number) +
                                   " level=1 Num of zones id .*");
            while (host_->process().Matching(zones).size() < cycles) {
                if (std::chrono::steady_clock::now() >= deadline) return false;
                std::this_thread::sleep_for(milliseconds(50));
            }
        }
        return true;
    }

    // The simulator's connection counts, asked on its standard input.
    Connections SimConnections() {
        const size_t from = sim_->process().OutputLines().size();
        sim_->Command("state");
        const auto line =
            sim_->process().WaitForLine(std::regex("stdin: state -> .*"), from, milliseconds(5000));
        Connections counts;
        if (!line) return counts;
        const std::string text = sim_->process().OutputLines()[*line];
        std::smatch match;
        if (std::regex_search(text, match, std::regex("\"accepted\":([0-9]+)"))) {
            counts.accepted = std::stol(match[1]);
        }
        if (std::regex_search(text, match, std::regex("\"most_open\":([0-9]+)"))) {
            counts.mostOpen = std::stol(match[1]);
        }
        return counts;
    }

    size_t HostLines(const std::string& pattern) {
        return host_->process().Matching(std::regex(pattern)).size();
    }
    size_t SimLines(const std::string& text) {
        return sim_->process().Matching(LineWith(text)).size();
    }
};

// Each request as the simulator logged it, up to its reply.
std::string RequestPart(const std::string& line) {
    return line.substr(0, line.find(" -> "));
}

TEST_F(KeptConnectionsTest, AHundredRtusPollingForAMinuteHoldAtMostMaxConnections) {
    constexpr int kRtus = 100;
    constexpr long kMaxConnections = 8;  // the default
    Start(kKeepingServer, kRtus, kKeepAlive);
    ASSERT_TRUE(AllPolled(kRtus, 1, seconds(60)));
    const Connections before = SimConnections();
    // A minute, or two poll cycles in the slower sanitizer builds.
    std::this_thread::sleep_for(seconds(kSanitizerBuild ? 18 : 60));
    const Connections after = SimConnections();
    ASSERT_GE(before.accepted, 0);
    EXPECT_LE(after.mostOpen, kMaxConnections);
    EXPECT_LE(after.accepted - before.accepted, kMaxConnections);
    EXPECT_TRUE(AllPolled(kRtus, kSanitizerBuild ? 3 : 7, seconds(20)));
    EXPECT_EQ(HostLines("report rtu=[0-9]+ kind=1 value=0"), 0u);

    // The bytes of every request are those of one connection per exchange.
    const std::string host = "[Host: " + sim_->Address() + "]";
    const std::string token = "[AccessTokenThird: <hidden 64>] ";
    const std::set<std::string> expected = {
        "POST /auth/regappid [Content-Length: 35] [Content-Type: application/json] " + host +
            " body={\"authName\":\"vkad\",\"userNum\":5806}\\n",
        "GET /manual/api/pa/call_stations " + token +
            "[Content-Length: 0] [Content-Type: application/json] " + host + " no body",
        "GET /manual/api/pa/subsystems " + token +
            "[Content-Length: 0] [Content-Type: application/json] " + host + " no body",
        "GET /manual/api/pa/zones " + token +
            "[Content-Length: 0] [Content-Type: application/json] " + host + " no body",
    };
    std::set<std::string> seen;
    for (const std::string& line : sim_->process().OutputLines()) {
        if (line.rfind("POST /auth/regappid", 0) == 0 || line.rfind("GET /manual", 0) == 0) {
            seen.insert(RequestPart(line));
        }
    }
    EXPECT_EQ(seen, expected);
}

// The simulator closes the start-mic's connection without a reply, once. A poll on a kept
// connection that meets the same is sent again by libcurl on a fresh one and answered (see
// below); the start-mic, on a connection of its own, is not: it goes out once and is
// answered 0.
TEST_F(KeptConnectionsTest, AStartMicIsNeverSentTwice) {
    Start(kKeepingServer, 1, kKeepAlive);
    ASSERT_TRUE(AllPolled(1, 1, seconds(20)));
    // Each answer is looked for after the one before, and each request in the simulator's own
    // lines, which a loaded machine may hand over later than the host's.
    std::size_t hostCursor = host_->process().OutputLines().size();
    std::size_t simCursor = sim_->process().OutputLines().size();
    sim_->Command("fault start_mic close,times=1");
    // The two programs read their commands on their own: the fault is in place before the
    // start-mic goes out, or a loaded machine lets the start-mic through and answered.
    ASSERT_TRUE(SimLine(LineWith("start_mic now answers close,times=1"), simCursor, seconds(15)));
    host_->Command("start 1 1 0");
    ASSERT_TRUE(HostLine(LineWith("report rtu=1 kind=2 value=0"), hostCursor, seconds(15)));
    ASSERT_TRUE(
        SimLine(LineWith("closed without a reply [fault close,times=1]"), simCursor, seconds(15)));
    // Time enough for a request sent again on a fresh connection to show.
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_EQ(SimLines("POST /manual/api/pa/start_mic"), 1u);
    EXPECT_EQ(SimLines("closed without a reply [fault close,times=1]"), 1u);

    host_->Command("stop 1");
    ASSERT_TRUE(HostLine(LineWith("report rtu=1 kind=2 value="), hostCursor, seconds(15)));
    host_->Command("start 1 1 0");
    ASSERT_TRUE(HostLine(LineWith("report rtu=1 kind=2 value=1"), hostCursor, seconds(15)));
    ASSERT_TRUE(SimLine(LineWith("POST /manual/api/pa/start_mic"), simCursor, seconds(15)));
    EXPECT_EQ(SimLines("POST /manual/api/pa/start_mic"), 2u);
}

// The server keeps an idle connection one second only, and the RTU polls every 9: each poll
// cycle finds its kept connection closed, and still no exchange fails. In the second cycle the
// server also drops the zone poll's connection without a reply: libcurl sends the poll again
// on a fresh connection, and that too costs no exchange.
TEST_F(KeptConnectionsTest, AServerThatClosesConnectionsCostsNoExchange) {
    Start({"--keep-alive", "1000000", "--keep-alive-idle", "1"}, 1, kKeepAlive);
    ASSERT_TRUE(AllPolled(1, 1, seconds(20)));
    sim_->Command("fault zones close,times=1");
    ASSERT_TRUE(AllPolled(1, 2, seconds(20)));
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(HostLines("report rtu=1 kind=1 value=0"), 0u);
    EXPECT_EQ(HostLines("report rtu=1 kind=1 value=1"), 2u + 2u * 3u);
    EXPECT_EQ(SimLines("GET /manual/api/pa/zones"), 3u);
    EXPECT_EQ(SimLines("closed without a reply [fault close,times=1]"), 1u);
}

}  // namespace

// Polls that the kept connections cannot carry in time (one connection, zone replies that
// take half a second, a dozen RTUs polling in step) are said once, at level 4, for the whole
// module, however many polls wait and however many bursts follow; and they still get their
// answers, as each one's bound counts from when it got the connection.
TEST_F(KeptConnectionsTest, PollsThatDoNotFitTheConnectionsAreSaidOnce) {
    // Two RTUs on one connection, whose zone polls the server holds 4 s each: the second RTU's
    // zone poll waits about 4 s for the connection, which is past the 3 s that a poll cycle can
    // spare and far from the 8 s after which a poll waiting for a slot fails, however slow the
    // machine (its other requests take milliseconds).
    constexpr int kRtus = 2;
    std::vector<std::string> server = kKeepingServer;
    server.insert(server.end(), {"--fault", "zones=delay=4"});
    Start(server, kRtus, std::string(kKeepAlive) + "max_connections=1\n");
    ASSERT_TRUE(AllPolled(kRtus, 2, seconds(90)));
    const std::string shortage =
        "log rtu=[0-9]+ level=4 .*kept connections.*raise Transport max_connections";
    EXPECT_EQ(HostLines(shortage), 1u);
    EXPECT_TRUE(AllPolled(kRtus, 3, seconds(40)));
    EXPECT_EQ(HostLines(shortage), 1u);
    EXPECT_EQ(HostLines("report rtu=[0-9]+ kind=1 value=0"), 0u);
}
