// The refresh periods are the whole module's: the last Init sets them for every object. A change
// wakes every object's service loop, which acts on a step that the new period makes due at once
// instead of when its own wait (up to the next poll, 9 s) ends.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "protocol/pa_protocol_testing.h"
#include "tests/support/http_test_server.h"
#include "tests/support/protocol_rig.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

constexpr char kTokenPath[] = "/auth/gettoken";
constexpr char kZonesPath[] = "/manual/api/pa/zones";

void ServeWorkingSystem(HttpTestServer& server) {
    server.Reply("POST", "/auth/regappid", 200, R"({"success":true,"regappid":"app-1"})");
    server.Reply("POST", kTokenPath, 200, R"({"success":true,"token":"tok-1"})");
    const std::string list = R"({"success":true,"result":[{"id":11,"name":"one"}]})";
    for (const char* path :
         {"/manual/api/pa/call_stations", "/manual/api/pa/subsystems", kZonesPath}) {
        server.Reply("GET", path, 200, list);
    }
}

// A FEPROOT whose ini file names the server, for objects made by hand.
class ServerRoot {
  public:
    explicit ServerRoot(const std::string& serverAddress) {
        char pattern[] = "/tmp/pa4line-periods-XXXXXX";
        directory_ = mkdtemp(pattern);
        mkdir((directory_ + "/cfg").c_str(), 0700);
        std::ofstream(directory_ + "/cfg/Pa4line.ini")
            << "[LoginInfo]\nserver_urls=" << serverAddress << "\n";
        setenv("FEPROOT", directory_.c_str(), 1);
    }
    ~ServerRoot() {
        unsetenv("FEPROOT");
        std::remove((directory_ + "/cfg/Pa4line.ini").c_str());
        rmdir((directory_ + "/cfg").c_str());
        rmdir(directory_.c_str());
    }
    ServerRoot(const ServerRoot&) = delete;
    ServerRoot& operator=(const ServerRoot&) = delete;

  private:
    std::string directory_;
};

TEST(SharedPeriods, AShorterTokenPeriodFromAnotherObjectsInitIsActedOnAtOnce) {
    HttpTestServer server;
    ServeWorkingSystem(server);
    const ServerRoot root(server.BaseAddress());
    HostRecorder recorder;
    StandInCommandQueue queue;
    StandInRtu rtuA(1, 0, 0);     // the defaults: a token every hour
    StandInRtu rtuB(2, 120, 30);  // a token every 30 s
    auto paramsFor = [&](StandInRtu& rtu) {
        ProtocolParams params;
        params.sink = recorder.Sink();
        params.cmdQueue = &queue;
        params.rtu = &rtu;
        return params;
    };

    auto a = std::make_unique<CPaProtocol>();
    ProtocolParams paramsA = paramsFor(rtuA);
    a->Init(&paramsA);
    ASSERT_TRUE(server.WaitForRequestsTo(kZonesPath, 1, seconds(10)));
    // Object A now waits for its next poll, some 9 s off. Its token is made 60 s old: due
    // under a 30 s period, not under the hour that A's Init set.
    std::this_thread::sleep_for(milliseconds(300));
    ASSERT_EQ(server.RequestCountTo(kTokenPath), 1u);
    ProtocolTesting::State(*a).lastTokenTime = ProtocolTesting::State(*a).lastTokenTime - 60;

    auto b = std::make_unique<CPaProtocol>();
    ProtocolParams paramsB = paramsFor(rtuB);
    b->Init(&paramsB);
    const auto initEnded = Clock::now();
    // B's own token, and A's at once: a wake-up and a loopback exchange, where A's own wait
    // would have ended only with its next poll.
    ASSERT_TRUE(server.WaitForRequestsTo(kTokenPath, 3, seconds(12)));
    EXPECT_LT(Clock::now() - initEnded, milliseconds(1500));
}

}  // namespace
