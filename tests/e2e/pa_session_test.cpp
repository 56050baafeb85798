// The whole product through its real processes: pa-sim, and fephost with the plug-in, on
// loopback with a port of the kernel's choosing for every test. Every test ends by looking
// for each application id and token that the simulator granted in every line that either
// program wrote: none may carry one in clear.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/sanitizer_build.h"
#include "tests/e2e/session.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A poll cycle comes every 9 s; the sanitizer builds are slower, so limits are generous.
const milliseconds kSoon(5000);  // as the fixture's lines wait unless told otherwise
const milliseconds kNextCycle(15000);
// "Within about a second": an exchange under way looks at its stop flag between its 1000 ms
// polls. The sanitizer builds on a busy machine need more for the host's own end alone.
const milliseconds kQuitBound(kSanitizerBuild ? 2500 : 1500);

class PaSessionTest : public SessionTest {
  protected:
    // The number of simulator lines holding `text`. The simulator writes a request's line as
    // it answers, and its output is read apart from the host's, so a line for a reply that the
    // host has already acted on is given a moment to arrive before the lines are counted.
    std::size_t SimCount(const std::string& text, std::size_t expected) const {
        const auto deadline = Clock::now() + milliseconds(2000);
        std::size_t count = sim_->process().Matching(LineWith(text)).size();
        while (count < expected && Clock::now() < deadline) {
            std::this_thread::sleep_for(milliseconds(20));
            count = sim_->process().Matching(LineWith(text)).size();
        }
        return count;
    }
};

TEST_F(PaSessionTest, TheDemoSessionLogsInCommandsTheMicrophoneAndLogsInAgain) {
    StartSim();
    StartHost();
    std::size_t host = 0;
    ASSERT_TRUE(HostLine(LineIs("log rtu=1 level=3 RTU[1] Create [rxprocess] thread OK! "
                                "rxflag=false!"),
                         host))
        << Transcript();
    ASSERT_TRUE(HostLine(LineIs("report rtu=1 kind=1 value=1"), host)) << Transcript();
    ASSERT_TRUE(HostLine(LineIs("log rtu=1 level=1 regappid success, regappid：<32 bytes, "
                                "hidden>"),
                         host))
        << Transcript();
    ASSERT_TRUE(HostLine(LineIs("log rtu=1 level=1 success_tokenid：<64 bytes, hidden>"), host))
        << Transcript();
    ASSERT_TRUE(HostLine(LineIs("log rtu=1 level=1 Num of call_stations is 8"), host));
    ASSERT_TRUE(HostLine(LineIs("log rtu=1 level=1 Num of subsystems is 4"), host));
    ASSERT_TRUE(HostLine(LineIs("log rtu=1 level=1 Num of zones id 16"), host)) << Transcript();

    // Call station 1 is the directory's first, id 301; positions 0 and 1 are subsystems 101
    // and 102; zone bits name zone ids directly.
    host_->Command("start 1 1,4 0,1");
    ASSERT_TRUE(HostLine(LineIs("log rtu=1 level=1 RTU[1] Rx startmic Answer success!"), host))
        << Transcript();
    ASSERT_TRUE(
        HostLine(LineIs("log rtu=1 level=1 Num of startmic_callback_information is 2"), host));
    ASSERT_TRUE(HostLine(LineIs("report rtu=1 kind=2 value=1"), host)) << Transcript();
    std::size_t sim = 0;
    EXPECT_TRUE(SimLine(
        LineIs("POST /manual/api/pa/start_mic [AccessTokenThird: <hidden 64>] "
               "[Content-Length: 67] [Content-Type: application/json] " +
               SimHost() +
               " body={\"call_station_id\":301,\"subsystem_ids\":[101,102],\"zone_ids\":[1,4]}\\n "
               "-> 200 {\"code\":200,\"message\":\"ok\",\"result\":[{\"id\":1,\"reason\":\"ok\","
               "\"result\":true},{\"id\":4,\"reason\":\"ok\",\"result\":true}],\"success\":true}"),
        sim))
        << Transcript();

    host_->Command("stop 1");
    ASSERT_TRUE(HostLine(LineIs("log rtu=1 level=1 RTU[1] Rx stopmic  Answer success!"), host))
        << Transcript();
    ASSERT_TRUE(HostLine(LineIs("log rtu=1 level=1 stop_mic"), host));
    ASSERT_TRUE(HostLine(LineIs("report rtu=1 kind=2 value=1"), host)) << Transcript();
    EXPECT_TRUE(SimLine(LineIs("DELETE /manual/api/pa/stop_mic [AccessTokenThird: <hidden 64>] "
                               "[Content-Length: 24] [Content-Type: application/json] " +
                               SimHost() +
                               " body={\"call_station_id\":301}\\n -> 200 {\"code\":200,"
                               "\"message\":\"ok\",\"result\":[{\"id\":1,\"reason\":\"released\","
                               "\"result\":true},{\"id\":4,\"reason\":\"released\",\"result\":"
                               "true}],\"success\":true}"),
                        sim))
        << Transcript();

    // The simulator stops taking the token: the next poll is refused, and the plug-in logs in
    // again by itself, then polls with the new token.
    sim_->Command("revoke");
    ASSERT_TRUE(SimLine(LineWith("-> 200 {\"code\":401,\"message\":\"token was revoked\","
                                 "\"success\":false}"),
                        sim, kNextCycle))
        << Transcript();
    ASSERT_TRUE(SimLine(LineWith("POST /auth/regappid "), sim)) << Transcript();
    ASSERT_TRUE(SimLine(LineWith("POST /auth/gettoken "), sim)) << Transcript();
    ASSERT_TRUE(HostLine(LineWith("regappid success"), host)) << Transcript();
    ASSERT_TRUE(HostLine(LineWith("success_tokenid"), host)) << Transcript();
    ASSERT_TRUE(HostLine(LineIs("log rtu=1 level=1 Num of call_stations is 8"), host, kNextCycle))
        << Transcript();

    const std::optional<milliseconds> took = host_->Quit(milliseconds(3000));
    ASSERT_TRUE(took.has_value()) << Transcript();
    EXPECT_LT(*took, kQuitBound);
    EXPECT_EQ(sim_->Grants().size(), 4u) << "two logins: an application id and a token each";
}

TEST_F(PaSessionTest, AServerThatIsDownAtStartIsLoggedInToOnceItComesUp) {
    // Long enough for a slow (sanitizer) host to start and try while the server is down.
    StartSim({"--start-down", "8"});
    StartHost();
    std::size_t host = 0;
    ASSERT_TRUE(HostLine(LineWith("report rtu=1 kind=1 value="), host)) << Transcript();
    EXPECT_EQ(host_->process().OutputLines()[host - 1], "report rtu=1 kind=1 value=0");
    EXPECT_TRUE(host_->process().Matching(LineWith("regappid success")).empty());

    std::size_t sim = 0;
    ASSERT_TRUE(
        SimLine(LineIs("pa-sim: listening on http://" + sim_->Address()), sim, milliseconds(10000)))
        << Transcript();
    const std::size_t whenUp = host_->process().OutputLines().size();
    std::size_t afterUp = whenUp;
    ASSERT_TRUE(HostLine(LineWith("regappid success"), afterUp, milliseconds(3000)))
        << Transcript();
    ASSERT_TRUE(HostLine(LineIs("log rtu=1 level=1 Num of zones id 16"), afterUp)) << Transcript();
    // While down, registration was tried again and again, with the link reported down.
    EXPECT_GT(host_->process().Matching(LineIs("report rtu=1 kind=1 value=0")).size(), 3u);
    EXPECT_TRUE(host_->process().Matching(LineWith("success_tokenid")).size() == 1u);
}

// Outage pacing with "retry_backoff_max" 4: failed logins wait 0.1, 0.2, 0.4, 0.8, 1.6, 3.2
// and then 4 s, each up to a fifth less, so some thirteen attempts in 30 s where 100 ms turns
// make about three hundred. Each is still reported and logged; once the server is back, the
// next login comes within the maximum.
const std::string kPacing = "[Service]\nretry_backoff_max=4\n";
const milliseconds kPacingMaximum(4000);
constexpr std::size_t kFewestPacedAttempts = 6;
constexpr std::size_t kMostPacedAttempts = 25;

TEST_F(PaSessionTest, WithPacingAServerDownForThirtySecondsIsTriedADozenTimes) {
    StartSim({"--start-down", "30"});
    StartHost({}, kPacing);
    std::size_t sim = 0;
    ASSERT_TRUE(
        SimLine(LineIs("pa-sim: listening on http://" + sim_->Address()), sim, milliseconds(40000)))
        << Transcript();
    const auto up = Clock::now();
    std::size_t afterUp = host_->process().OutputLines().size();
    const std::size_t attempts =
        host_->process().Matching(LineIs("report rtu=1 kind=1 value=0")).size();
    EXPECT_GE(attempts, kFewestPacedAttempts) << Transcript();
    EXPECT_LE(attempts, kMostPacedAttempts) << Transcript();
    EXPECT_EQ(host_->process()
                  .Matching(LineIs("log rtu=1 level=1 RTU[1] regappid occured error, 失败理由：, "
                                   "代码：0"))
                  .size(),
              attempts);

    ASSERT_TRUE(HostLine(LineWith("regappid success"), afterUp, kPacingMaximum + kSoon))
        << Transcript();
    EXPECT_LT(Clock::now() - up, kPacingMaximum + milliseconds(2000));
    ASSERT_TRUE(HostLine(LineIs("log rtu=1 level=1 Num of zones id 16"), afterUp)) << Transcript();
}

TEST_F(PaSessionTest, WithPacingThirtySecondsOfRefusedLoginsAreTriedADozenTimes) {
    StartSim({"--fault", "regappid=refuse"});
    StartHost({}, kPacing);
    std::this_thread::sleep_for(std::chrono::seconds(30));
    const std::size_t attempts = SimCount("POST /auth/regappid ", 0);
    EXPECT_GE(attempts, kFewestPacedAttempts) << Transcript();
    EXPECT_LE(attempts, kMostPacedAttempts) << Transcript();
    EXPECT_EQ(host_->process().Matching(LineWith("regappid occured error")).size(), attempts);

    sim_->Command("fault regappid ok");
    const auto back = Clock::now();
    std::size_t host = host_->process().OutputLines().size();
    ASSERT_TRUE(HostLine(LineWith("regappid success"), host, kPacingMaximum + kSoon))
        << Transcript();
    EXPECT_LT(Clock::now() - back, kPacingMaximum + milliseconds(2000));
    ASSERT_TRUE(HostLine(LineWith("success_tokenid"), host)) << Transcript();
}

// Without the setting, as ever: a refused login is tried again after every 100 ms turn.
TEST_F(PaSessionTest, WithoutPacingARefusedLoginIsTriedAgainEveryTurn) {
    StartSim({"--fault", "regappid=refuse"});
    StartHost();
    std::this_thread::sleep_for(std::chrono::seconds(4));
    EXPECT_GE(SimCount("POST /auth/regappid ", 20), 20u) << Transcript();
}

TEST_F(PaSessionTest, AnExpiredTokenLeadsToANewLogin) {
    StartSim({"--token-lifetime", "4"});
    StartHost();
    std::size_t host = 0;
    ASSERT_TRUE(HostLine(LineIs("log rtu=1 level=1 Num of zones id 16"), host)) << Transcript();
    std::size_t sim = 0;
    // The next poll cycle, 9 s on, finds the token expired.
    ASSERT_TRUE(SimLine(LineWith("GET /manual/api/pa/call_stations [AccessTokenThird: "
                                 "<hidden 64>]"),
                        sim));
    ASSERT_TRUE(SimLine(LineWith("GET /manual/api/pa/call_stations [AccessTokenThird: "
                                 "<hidden 64>]"),
                        sim, kNextCycle));
    EXPECT_NE(sim_->process().OutputLines()[sim - 1].find(
                  "-> 200 {\"code\":401,\"message\":\"token has expired\",\"success\":false}"),
              std::string::npos)
        << Transcript();
    ASSERT_TRUE(SimLine(LineWith("POST /auth/regappid "), sim)) << Transcript();
    ASSERT_TRUE(HostLine(LineWith("regappid success"), host)) << Transcript();
    ASSERT_TRUE(HostLine(LineWith("success_tokenid"), host)) << Transcript();
}

// Several RTUs in one host, each asking for a token period of its own. The plug-in keeps one
// pair of periods for the whole process, and every Init overwrites it: the RTU initialised
// last decides for all.
struct SharedPeriodsCase {
    const char* name;
    std::vector<std::string> hostOptions;  // RTU 1 is initialised first, RTU 2 last
    bool tokensRenewed;                    // whether RTU 2's period has both renew in the window
};

void PrintTo(const SharedPeriodsCase& c, std::ostream* out) {
    *out << c.name;
}

class SharedPeriodsTest : public PaSessionTest,
                          public testing::WithParamInterface<SharedPeriodsCase> {
  protected:
    static std::string RtuLine(int rtu, const std::string& text) {
        return "log rtu=" + std::to_string(rtu) + " level=1 " + text;
    }
};

constexpr char kTokenLine[] = "success_tokenid：<64 bytes, hidden>";

TEST_P(SharedPeriodsTest, TheTokenPeriodOfTheLastInitRulesEveryRtu) {
    StartSim();
    StartHost(GetParam().hostOptions);
    // Each RTU logs in on its own: an application id and a token each, then its polls.
    std::size_t host = 0;
    for (const int rtu : {1, 2}) {
        std::size_t cursor = 0;
        ASSERT_TRUE(HostLine(LineIs(RtuLine(rtu, "Num of zones id 16")), cursor)) << Transcript();
        host = std::max(host, cursor);
    }
    const auto loggedIn = Clock::now();
    EXPECT_EQ(SimCount("POST /auth/regappid ", 2u), 2u);
    EXPECT_EQ(SimCount("POST /auth/gettoken ", 2u), 2u);
    ASSERT_EQ(sim_->Grants().size(), 4u) << "an application id and a token for each RTU";

    if (GetParam().tokensRenewed) {
        // About 30 s after their first tokens both RTUs ask again, RTU 1 although it asked for
        // an hour, and neither registers anew. The lower bound tells the period from the
        // 9-second poll cycle.
        for (const int rtu : {1, 2}) {
            SCOPED_TRACE(rtu);
            std::size_t cursor = host;
            ASSERT_TRUE(HostLine(LineIs(RtuLine(rtu, kTokenLine)), cursor, milliseconds(45000)))
                << Transcript();
            EXPECT_GT(Clock::now() - loggedIn, milliseconds(25000));
        }
        EXPECT_EQ(SimCount("POST /auth/regappid ", 2u), 2u);
        EXPECT_EQ(SimCount("POST /auth/gettoken ", 4u), 4u) << Transcript();
    } else {
        // Well past the time at which a 30 s period would have renewed RTU 1's token, no RTU
        // has asked again, while the polls went on all along.
        const milliseconds window(36000);
        EXPECT_FALSE(host_->process().WaitForLine(
            LineWith("success_tokenid"), host,
            window - std::chrono::duration_cast<milliseconds>(Clock::now() - loggedIn)))
            << Transcript();
        EXPECT_EQ(SimCount("POST /auth/gettoken ", 2u), 2u);
        for (const int rtu : {1, 2}) {
            EXPECT_GE(host_->process().Matching(LineIs(RtuLine(rtu, "Num of zones id 16"))).size(),
                      4u)
                << "RTU " << rtu << " went on polling" << Transcript();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    SeveralRtus, SharedPeriodsTest,
    testing::Values(
        // RTU 1 answers the global 3600 s, RTU 2 its own 30 s.
        SharedPeriodsCase{"LastRtuAsksForThirtySeconds",
                          {"--token-period", "3600", "--rtu", "1", "--rtu", "2::30"},
                          true},
        SharedPeriodsCase{"LastRtuAsksForAnHour", {"--rtu", "1:0:30", "--rtu", "2:0:3600"}, false}),
    [](const testing::TestParamInfo<SharedPeriodsCase>& param) { return param.param.name; });

TEST_F(PaSessionTest, ARefusedTokenRequestSendsThePlugInBackToRegistration) {
    StartSim({"--fault", "gettoken=refuse=401,times=1"});
    StartHost();
    std::size_t host = 0;
    ASSERT_TRUE(HostLine(LineWith("regappid success"), host)) << Transcript();
    ASSERT_TRUE(HostLine(LineIs("log rtu=1 level=1 RTU[1] gettoken occured error, "
                                "失败理由：refused by the simulator (fault injection), "
                                "代码：401"),
                         host))
        << Transcript();
    ASSERT_TRUE(HostLine(LineWith("regappid success"), host)) << Transcript();
    ASSERT_TRUE(HostLine(LineWith("success_tokenid"), host)) << Transcript();
    ASSERT_TRUE(HostLine(LineIs("log rtu=1 level=1 Num of call_stations is 8"), host))
        << Transcript();
    EXPECT_EQ(SimCount("POST /auth/regappid ", 2u), 2u);
}

TEST_F(PaSessionTest, ASilentServerLeavesTheLinkDownWithoutTokenOrPoll) {
    StartSim({"--fault", "all=silent"});
    StartHost();
    std::size_t host = 0;
    ASSERT_TRUE(HostLine(LineIs("report rtu=1 kind=1 value=0"), host, kNextCycle)) << Transcript();
    ASSERT_TRUE(HostLine(LineIs("log rtu=1 level=4 appid_callback is NULL!"), host))
        << Transcript();
    std::size_t sim = 0;
    ASSERT_TRUE(SimLine(LineWith("POST /auth/regappid "), sim));
    ASSERT_TRUE(SimLine(LineWith("POST /auth/regappid "), sim, kSoon))
        << "registration is tried again at once" << Transcript();
    EXPECT_TRUE(sim_->process().Matching(LineWith("/auth/gettoken")).empty());
    EXPECT_TRUE(sim_->process().Matching(LineWith("/manual/api/pa/")).empty());
    EXPECT_TRUE(host_->process().Matching(LineIs("report rtu=1 kind=1 value=1")).empty());
}

TEST_F(PaSessionTest, QuitDuringASilentExchangeEndsWithinASecond) {
    StartSim({"--fault", "all=silent"});
    StartHost();
    std::size_t sim = 0;
    ASSERT_TRUE(SimLine(LineWith("POST /auth/regappid "), sim)) << Transcript();
    const std::optional<milliseconds> took = host_->Quit(milliseconds(5000));
    ASSERT_TRUE(took.has_value()) << Transcript();
    EXPECT_LT(*took, kQuitBound);
    host_.reset();
}

TEST_F(PaSessionTest, StartAndStopWithEmptyDirectoryListsAreRefused) {
    const std::string directory = WorkDir() + "/empty.json";
    std::ofstream(directory) << R"({"call_stations":[],"subsystems":[],"zones":[]})";
    StartSim({"--directory", directory});
    StartHost();
    std::size_t host = 0;
    ASSERT_TRUE(HostLine(LineIs("log rtu=1 level=1 Num of call_stations is 0"), host))
        << Transcript();
    ASSERT_TRUE(HostLine(LineIs("log rtu=1 level=1 Num of zones id 0"), host)) << Transcript();

    host_->Command("start 1 1,4 0,1");
    ASSERT_TRUE(HostLine(LineIs("log rtu=1 level=3 call_station_id <= 0"), host)) << Transcript();
    ASSERT_TRUE(HostLine(LineIs("log rtu=1 level=4 subsystems_ids is NULL!"), host));
    ASSERT_TRUE(HostLine(LineIs("log rtu=1 level=4 RTU[1] Rx startmic Answer failure!"), host))
        << Transcript();
    ASSERT_TRUE(HostLine(LineIs("report rtu=1 kind=2 value=0"), host)) << Transcript();
    std::size_t sim = 0;
    EXPECT_TRUE(SimLine(LineWith("body={\"zone_ids\":[1,4]}\\n -> 200 {\"code\":400,\"message\":"
                                 "\"call_station_id is missing\",\"success\":false}"),
                        sim))
        << Transcript();

    host_->Command("stop 1");
    ASSERT_TRUE(HostLine(LineIs("log rtu=1 level=3 call_station_id <= 0"), host)) << Transcript();
    ASSERT_TRUE(HostLine(LineIs("log rtu=1 level=4 RTU[1] Rx stopmic  Answer failure!"), host))
        << Transcript();
    ASSERT_TRUE(HostLine(LineIs("report rtu=1 kind=2 value=0"), host)) << Transcript();
    EXPECT_TRUE(SimLine(LineWith("DELETE /manual/api/pa/stop_mic [AccessTokenThird: <hidden 64>] "
                                 "[Content-Length: 5] [Content-Type: application/json] " +
                                 SimHost() +
                                 " body=null\\n -> 200 {\"code\":400,\"message\":"
                                 "\"call_station_id is missing\",\"success\":false}"),
                        sim))
        << Transcript();
}

TEST_F(PaSessionTest, AnUnknownOrBusyCallStationIsRefused) {
    StartSim();
    StartHost();
    std::size_t host = 0;
    ASSERT_TRUE(HostLine(LineIs("log rtu=1 level=1 Num of zones id 16"), host)) << Transcript();

    // Number 9 is beyond the eight call stations that the plug-in maps.
    host_->Command("start 9 1 0");
    ASSERT_TRUE(HostLine(LineIs("log rtu=1 level=3 call_station_id <= 0"), host)) << Transcript();
    ASSERT_TRUE(HostLine(LineIs("report rtu=1 kind=2 value=0"), host)) << Transcript();
    host_->Command("stop 9");
    ASSERT_TRUE(HostLine(LineIs("report rtu=1 kind=2 value=0"), host)) << Transcript();

    // A call station that talks already is refused; stopping it twice is refused the second
    // time.
    host_->Command("start 2 2 0");
    ASSERT_TRUE(HostLine(LineIs("report rtu=1 kind=2 value=1"), host)) << Transcript();
    host_->Command("start 2 3 0");
    ASSERT_TRUE(HostLine(LineIs("report rtu=1 kind=2 value=0"), host)) << Transcript();
    host_->Command("stop 2");
    ASSERT_TRUE(HostLine(LineIs("report rtu=1 kind=2 value=1"), host)) << Transcript();
    host_->Command("stop 2");
    ASSERT_TRUE(HostLine(LineIs("report rtu=1 kind=2 value=0"), host)) << Transcript();
    // The simulator writes its line after the reply has gone out, so the host may see the
    // answer first: wait for the last line before counting.
    std::size_t sim = 0;
    ASSERT_TRUE(SimLine(LineWith("\"message\":\"call station 302 is not talking\""), sim))
        << Transcript();
    EXPECT_EQ(sim_->process()
                  .Matching(LineWith("-> 200 {\"code\":409,\"message\":\"call station 302 is "
                                     "already talking\",\"success\":false}"))
                  .size(),
              1u)
        << Transcript();
    EXPECT_EQ(sim_->process()
                  .Matching(LineWith("-> 200 {\"code\":409,\"message\":\"call station 302 is not "
                                     "talking\",\"success\":false}"))
                  .size(),
              1u)
        << Transcript();
}

}  // namespace
