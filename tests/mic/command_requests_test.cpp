// Host commands carried through the command thread to a PA server on 127.0.0.1: the request
// each command sends (or that none is sent), the service loop held back while a microphone
// exchange is under way, and destruction of the object in the middle of an exchange.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/pa_protocol_testing.h"
#include "tests/mic/mic_gate.h"
#include "tests/mic/mic_rig.h"
#include "tests/mic/mic_test_commands.h"
#include "tests/support/http_test_server.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr char kStartPath[] = "/manual/api/pa/start_mic";
constexpr char kStopPath[] = "/manual/api/pa/stop_mic";
constexpr char kRegisterPath[] = "/auth/regappid";

CommandFields Fields(uint16_t type, uint8_t subCommand, uint8_t stopFlag, uint16_t zoneMask,
                     uint32_t subsystemMask, uint8_t callStationNo) {
    return CommandFields{type, subCommand, stopFlag, zoneMask, subsystemMask, callStationNo};
}

TEST(CommandRequests, EachCommandSendsItsRequestOrNone) {
    struct Case {
        const char* name;
        CommandFields fields;
        const char* method;  // null: no request and no answer
        const char* body;
    };
    const Case cases[] = {
        {"type 25", Fields(25, 1, 0, 0x1, 0x1, 1), nullptr, ""},
        {"sub-command 2", Fields(26, 2, 1, 0x1, 0x1, 1), nullptr, ""},
        {"stop, flag 0", Fields(26, 4, 0, 0, 0, 1), nullptr, ""},
        {"zone bits 0 and 15", Fields(26, 1, 0, 0x8001, 0x1, 1), "POST",
         "{\"call_station_id\":301,\"subsystem_ids\":[101],\"zone_ids\":[1,16]}\n"},
        {"subsystem bit 31 is known as 0", Fields(26, 1, 0, 0x1, 0x80000000u, 1), "POST",
         "{\"call_station_id\":301,\"subsystem_ids\":[0],\"zone_ids\":[1]}\n"},
        {"five subsystems, three known", Fields(26, 1, 0, 0x1, 0x265, 1), "POST",
         "{\"call_station_id\":301,\"subsystem_ids\":[101,103,0],\"zone_ids\":[1]}\n"},
        {"empty masks", Fields(26, 1, 0, 0, 0, 2), "POST", "{\"call_station_id\":302}\n"},
        {"call station 0", Fields(26, 1, 0, 0x2, 0x2, 0), "POST",
         "{\"subsystem_ids\":[102],\"zone_ids\":[2]}\n"},
        {"call station 1", Fields(26, 1, 0, 0x2, 0x2, 1), "POST",
         "{\"call_station_id\":301,\"subsystem_ids\":[102],\"zone_ids\":[2]}\n"},
        {"call station 8", Fields(26, 1, 0, 0x2, 0x2, 8), "POST",
         "{\"call_station_id\":308,\"subsystem_ids\":[102],\"zone_ids\":[2]}\n"},
        {"call station 9", Fields(26, 1, 0, 0x2, 0x2, 9), "POST",
         "{\"subsystem_ids\":[102],\"zone_ids\":[2]}\n"},
        {"call station 255", Fields(26, 1, 0, 0x2, 0x2, 255), "POST",
         "{\"subsystem_ids\":[102],\"zone_ids\":[2]}\n"},
        {"nothing known at all", Fields(26, 1, 0, 0, 0, 0), "POST", "null\n"},
        {"stop, flag 1", Fields(26, 4, 1, 0xFFFF, 0xFFFFFFFFu, 2), "DELETE",
         "{\"call_station_id\":302}\n"},
        {"stop, flag 1, call station 9", Fields(26, 4, 1, 0, 0, 9), "DELETE", "null\n"},
        {"stop, flag 1, call station 0", Fields(26, 4, 1, 0, 0, 0), "DELETE", "null\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer server;
        server.Reply("POST", kStartPath, 200, "{\"success\":true}");
        server.Reply("DELETE", kStopPath, 200, "{\"success\":true}");
        MicRig rig(server.BaseAddress());
        rig.queue.Push(MakeCommand(c.fields));
        rig.StartCommandThread();
        ASSERT_TRUE(rig.WaitForPops(1));

        const std::vector<RecordedRequest> requests = server.Requests();
        if (c.method == nullptr) {
            EXPECT_TRUE(requests.empty());
            EXPECT_TRUE(rig.Reports().empty());
            continue;
        }
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, c.method);
        EXPECT_EQ(requests[0].target, std::string(c.method) == "POST" ? kStartPath : kStopPath);
        EXPECT_EQ(requests[0].body, c.body);
        EXPECT_EQ(rig.Reports(), (std::vector<SinkReport>{{7, 1, 1}, {7, 2, 1}}));
    }
}

TEST(CommandRequests, AnUnknownSubsystemEnteredByOneCommandCountsForTheNext) {
    HttpTestServer server;
    server.Reply("POST", kStartPath, 200, "{\"success\":true}");
    MicRig rig(server.BaseAddress());
    {
        std::lock_guard<std::mutex> lock(ProtocolTesting::State(rig.protocol()).stateMutex);
        ProtocolTesting::State(rig.protocol()).subsystemIndex = {{0, 101}};
    }
    rig.queue.Push(StartCommand(1, 0x1, 0x00000030));  // positions 4 and 5: one is taken
    rig.queue.Push(StartCommand(1, 0x1, 0x00000031));  // positions 0, 4, 5: now two are
    rig.StartCommandThread();
    ASSERT_TRUE(rig.WaitForPops(2));
    const std::vector<RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body,
              "{\"call_station_id\":301,\"subsystem_ids\":[0],\"zone_ids\":[1]}\n");
    EXPECT_EQ(requests[1].body,
              "{\"call_station_id\":301,\"subsystem_ids\":[101,0],\"zone_ids\":[1]}\n");
}

TEST(CommandRequests, QueuedCommandsGoOutOneAfterAnotherWithoutAPause) {
    HttpTestServer server;
    server.Reply("POST", kStartPath, 200, "{\"success\":true}");
    server.Reply("DELETE", kStopPath, 200, "{\"success\":false}");
    MicRig rig(server.BaseAddress());
    rig.queue.Push(StartCommand(1, 0x1, 0x1));
    rig.queue.Push(StopCommand(1));
    rig.queue.Push(StartCommand(2, 0x2, 0x2));
    rig.StartCommandThread();
    ASSERT_TRUE(rig.WaitForPops(3));
    const std::vector<RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].target, kStartPath);
    EXPECT_EQ(requests[1].target, kStopPath);
    EXPECT_EQ(requests[2].target, kStartPath);
    // Each answer right after its own link report, in the order of the queue.
    EXPECT_EQ(rig.Reports(),
              (std::vector<SinkReport>{
                  {7, 1, 1}, {7, 2, 1}, {7, 1, 1}, {7, 2, 0}, {7, 1, 1}, {7, 2, 1}}));

    // Between a pop and the next copy there is no turn's sleep of 100 ms.
    const std::vector<ScriptedQueue::Record> records = rig.queue.Records();
    for (size_t i = 0; i + 2 < records.size() && i < 8; ++i) {
        if (records[i].call != ScriptedQueue::Call::kPop) continue;
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i + 2].call, ScriptedQueue::Call::kGet);
        EXPECT_LT(records[i + 2].at - records[i].at, milliseconds(100));
    }
}

// While the command thread waits for the server's answer to a start, the service loop makes
// no exchange; it takes up its work as soon as the answer is in. The server refuses every
// registration, so that an unhindered service loop tries again every 100 ms.
TEST(CommandRequestsSlow, ServiceLoopMakesNoExchangeDuringAMicrophoneExchange) {
    HttpTestServer server;
    std::mutex timesMutex;
    std::vector<Clock::time_point> registrations;
    server.Handle("POST", kRegisterPath, [&](const httplib::Request&, httplib::Response& r) {
        {
            std::lock_guard<std::mutex> lock(timesMutex);
            registrations.push_back(Clock::now());
        }
        r.set_content("{\"success\":false,\"code\":1,\"message\":\"refused\"}", "application/json");
    });
    Clock::time_point micArrived;
    Clock::time_point micAnswered;
    server.Handle("POST", kStartPath, [&](const httplib::Request&, httplib::Response& r) {
        {
            std::lock_guard<std::mutex> lock(timesMutex);
            micArrived = Clock::now();
        }
        std::this_thread::sleep_for(std::chrono::seconds(3));
        {
            std::lock_guard<std::mutex> lock(timesMutex);
            micAnswered = Clock::now();
        }
        r.set_content("{\"success\":true}", "application/json");
    });

    ProtocolRig rig(server.BaseAddress());
    rig.Start();
    ASSERT_TRUE(server.WaitForRequestsTo(kRegisterPath, 3, milliseconds(5000)));
    rig.queue.Push(7, StartCommand(1, 0x1, 0x1));
    ASSERT_TRUE(server.WaitForRequestsTo(kStartPath, 1, milliseconds(5000)));
    // The service loop comes back once the answer is in. Counted by arrival time: a
    // registration already on its way when the command was taken may arrive after it.
    const auto registrationsAfterAnswer = [&] {
        std::lock_guard<std::mutex> lock(timesMutex);
        if (micAnswered == Clock::time_point()) return std::ptrdiff_t{0};
        return std::count_if(registrations.begin(), registrations.end(),
                             [&](auto at) { return at >= micAnswered; });
    };
    ASSERT_TRUE(WaitFor([&] { return registrationsAfterAnswer() >= 3; }, milliseconds(10000)));
    ASSERT_TRUE(WaitFor([&] { return rig.queue.Count(7) == 0; }, milliseconds(5000)));
    rig.Destroy();

    // A cycle that had begun before the command was taken may still have had its exchange
    // on the way; after that, nothing until the answer.
    std::lock_guard<std::mutex> lock(timesMutex);
    const auto quietFrom = micArrived + milliseconds(500);
    const auto during = std::count_if(registrations.begin(), registrations.end(),
                                      [&](auto at) { return at > quietFrom && at < micAnswered; });
    EXPECT_EQ(during, 0);
    const auto after = std::count_if(registrations.begin(), registrations.end(),
                                     [&](auto at) { return at >= micAnswered; });
    EXPECT_GE(after, 3);
    const auto answers = rig.recorder.Reports();
    EXPECT_NE(std::find(answers.begin(), answers.end(), SinkReport{7, 2, 1}), answers.end());
}

// A server that takes the request and never answers: destroying the object returns within
// about a second and makes no host call. The command cut short is neither answered nor
// removed, and no link report or log line speaks of it: it stays in the host's queue with
// the commands behind it, for whoever serves that queue next.
TEST(CommandRequests, DestructionInTheMiddleOfASilentExchange) {
    struct Case {
        const char* name;
        HostCommand command;
        const char* method;
        const char* path;
        const char* emptyReplyLine;
    };
    const Case cases[] = {
        {"start", StartCommand(1, 0x1, 0x1), "POST", kStartPath, "startmic_callback is NULL!"},
        {"stop", StopCommand(1), "DELETE", kStopPath, "stopmic_callback is NULL!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gate gate;
        HttpTestServer server;
        server.Handle(c.method, c.path, [&](const httplib::Request&, httplib::Response& r) {
            gate.Wait(milliseconds(20000));
            r.set_content("{\"success\":true}", "application/json");
        });
        MicRig rig(server.BaseAddress());
        rig.queue.Push(c.command);
        rig.queue.Push(StopCommand(2));
        rig.StartCommandThread();
        ASSERT_TRUE(server.WaitForRequests(1, milliseconds(5000)));
        std::this_thread::sleep_for(milliseconds(300));  // well inside the exchange

        const milliseconds took = rig.rig.Destroy();
        gate.Open();
        EXPECT_LT(took, milliseconds(1500));
        EXPECT_EQ(rig.Reports(), std::vector<SinkReport>{});
        EXPECT_EQ(rig.queue.Pops(), 0);
        EXPECT_EQ(rig.queue.Size(), 2u);
        EXPECT_EQ(server.RequestCount(), 1u);
        for (const LogLine& line : rig.Lines()) EXPECT_NE(line.text, c.emptyReplyLine);
    }
}

}  // namespace
