// A host that destroys a protocol object while holding a lock that its own sink, queue and log
// also take. The destructor must neither make a host call nor wait for a thread that is inside
// one, and a thread that was must leave without touching the object again.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

#include "host/host_command.h"
#include "protocol/pa_protocol_testing.h"
#include "tests/ends/ini_root.h"
#include "tests/ends/locking_host.h"
#include "tests/ends/silent_listener.h"
#include "tests/mic/mic_gate.h"
#include "tests/support/http_test_server.h"
#include "tests/support/protocol_rig.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kRtu = 7;

// Deletes `protocol` on another thread while this one holds `host.lock`. A deadlock cannot be
// undone, so a delete that has not returned within 10 s ends the whole test program.
milliseconds DeleteUnderHostLock(LockingHost& host, std::unique_ptr<CPaProtocol> protocol,
                                 const std::function<void()>& whileLocked = {}) {
    std::unique_lock<std::mutex> hostLock(host.lock);
    if (whileLocked) whileLocked();
    const auto begin = std::chrono::steady_clock::now();
    auto deleted = std::async(std::launch::async, [&protocol] { protocol.reset(); });
    if (deleted.wait_for(seconds(10)) != std::future_status::ready) {
        std::fprintf(stderr,
                     "deadlock: the destructor waits for a host call under the host's lock\n");
        std::fflush(stderr);
        ::_exit(1);
    }
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - begin);
}

std::unique_ptr<CPaProtocol> Started(LockingHost& host, StandInRtu& rtu) {
    auto protocol = std::make_unique<CPaProtocol>();
    ProtocolParams params;
    params.sink = &host.sink;
    params.cmdQueue = &host.queue;
    params.rtu = &rtu;
    protocol->Init(&params);
    return protocol;
}

// Nothing reaches the host once the object is gone.
void ExpectQuietAfterwards(LockingHost& host) {
    const int reports = host.reports;
    const int lines = host.lines;
    const int counts = host.countsEntered;
    const int pops = host.pops;
    std::this_thread::sleep_for(milliseconds(400));
    EXPECT_EQ(host.reports, reports);
    EXPECT_EQ(host.lines, lines);
    EXPECT_EQ(host.countsEntered, counts);
    EXPECT_EQ(host.pops, pops);
}

TEST(HostLock, DeleteWithTheStartMicInASilentExchange) {
    SilentListener silent;
    IniRoot root(silent.BaseAddress());
    LockingHost host;
    StandInRtu rtu(kRtu, 0, 0);
    host.commands.Push(kRtu, host_command::MakeStartMicCommand(1, 0x1, 0x1));
    auto protocol = Started(host, rtu);
    // Both threads are in silent exchanges: the registration and the start-mic.
    ASSERT_TRUE(WaitFor([&] { return ProtocolTesting::State(*protocol).idle == 0; }, seconds(5)));
    std::this_thread::sleep_for(milliseconds(300));

    const milliseconds took = DeleteUnderHostLock(host, std::move(protocol));
    EXPECT_LT(took, milliseconds(1500));
    ExpectQuietAfterwards(host);
    // Neither answered nor removed.
    EXPECT_EQ(host.commands.Count(kRtu), 1);
    EXPECT_EQ(host.pops, 0);
}

TEST(HostLock, DeleteWithAPollInASilentExchange) {
    Gate gate;
    HttpTestServer server;
    server.Reply("POST", "/auth/regappid", 200, R"({"success":true,"regappid":"app-1"})");
    server.Reply("POST", "/auth/gettoken", 200, R"({"success":true,"token":"tok-1"})");
    server.Reply("GET", "/manual/api/pa/call_stations", 200, R"({"success":true,"result":[]})");
    server.Handle("GET", "/manual/api/pa/subsystems",
                  [&](const httplib::Request&, httplib::Response& response) {
                      gate.Wait(milliseconds(30000));
                      response.set_content(R"({"success":true})", "application/json");
                  });
    IniRoot root(server.BaseAddress());
    LockingHost host;
    StandInRtu rtu(kRtu, 0, 0);
    auto protocol = Started(host, rtu);
    ASSERT_TRUE(server.WaitForRequestsTo("/manual/api/pa/subsystems", 1, seconds(5)));
    std::this_thread::sleep_for(milliseconds(300));

    const milliseconds took = DeleteUnderHostLock(host, std::move(protocol));
    gate.Open();
    EXPECT_LT(took, milliseconds(1500));
    ExpectQuietAfterwards(host);
}

// The command thread counts the queue every 100 ms; here the delete comes while it is blocked
// in that count, on the host's lock. The destructor returns without it, and when the count
// returns the thread leaves without a further call or touch (the sanitizer builds see to the
// latter).
TEST(HostLock, DeleteWhileTheCommandThreadIsBlockedInCount) {
    SilentListener silent;
    IniRoot root(silent.BaseAddress());
    LockingHost host;
    StandInRtu rtu(kRtu, 0, 0);
    auto protocol = Started(host, rtu);
    ASSERT_TRUE(WaitFor([&] { return host.countsEntered >= 2; }, seconds(5)));

    const milliseconds took = DeleteUnderHostLock(host, std::move(protocol), [&] {
        // Once this lock is held the next count blocks on it.
        const int entered = host.countsEntered;
        ASSERT_TRUE(WaitFor([&] { return host.countsEntered > entered; }, seconds(5)));
        std::this_thread::sleep_for(milliseconds(50));
        ASSERT_EQ(host.countsReturned.load(), host.countsEntered.load() - 1);
    });
    EXPECT_LT(took, milliseconds(1500));
    ASSERT_TRUE(WaitFor([&] { return host.countsReturned == host.countsEntered; }, seconds(5)));
    ExpectQuietAfterwards(host);
}

}  // namespace
