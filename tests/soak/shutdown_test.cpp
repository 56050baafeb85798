// Destroying a running protocol object, whatever it is doing at that moment: logging in,
// waiting on a silent or dripping peer, between polls, in a microphone exchange, with
// commands queued, or with both threads in an exchange at once. Each time the destructor
// returns within about a second, nothing reaches the host afterwards, and (under
// LeakSanitizer) nothing the object allocated is left behind.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/pa_protocol_testing.h"
#include "tests/mic/mic_gate.h"
#include "tests/mic/mic_test_commands.h"
#include "tests/soak/leak_check.h"
#include "tests/support/http_test_server.h"
#include "tests/support/protocol_rig.h"
#include "tests/support/raw_tcp_server.h"
#include "tests/support/refusing_address.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kRegPath[] = "/auth/regappid";
constexpr char kTokenPath[] = "/auth/gettoken";
constexpr char kCallStationsPath[] = "/manual/api/pa/call_stations";
constexpr char kSubsystemsPath[] = "/manual/api/pa/subsystems";
constexpr char kZonesPath[] = "/manual/api/pa/zones";
constexpr char kStartPath[] = "/manual/api/pa/start_mic";
constexpr char kStopPath[] = "/manual/api/pa/stop_mic";

// "About a second": the exchange notices the stop flag between its 1000 ms polls.
constexpr milliseconds kPromptDestruction{1500};

// A running object and the peer it talks to. Members go in reverse order: the object first,
// then the servers (whose handlers the gate has let go by then), then the gate.
struct Scene {
    Gate gate;
    std::unique_ptr<RefusingAddress> refusing;
    std::unique_ptr<RawTcpServer> raw;
    std::unique_ptr<HttpTestServer> http;
    std::unique_ptr<ProtocolRig> rig;

    // A handler that answers `body` once the gate opens (the test opens it after the object
    // is gone), so the exchange stays silent for as long as the object lives.
    void Hold(const char* method, const char* path) {
        http->Handle(method, path, [this](const httplib::Request&, httplib::Response& response) {
            gate.Wait(milliseconds(30000));
            response.set_content(R"({"success":true})", "application/json");
        });
    }

    void ServeWorkingSystem() {
        http = std::make_unique<HttpTestServer>();
        http->Reply("POST", kRegPath, 200, R"({"success":true,"regappid":"app-0001"})");
        http->Reply("POST", kTokenPath, 200, R"({"success":true,"token":"tok-0001"})");
        http->Reply("GET", kCallStationsPath, 200,
                    R"({"success":true,"result":[{"id":301,"name":"one"},{"id":302}]})");
        http->Reply("GET", kSubsystemsPath, 200,
                    R"({"success":true,"result":[{"id":101},{"id":102}]})");
        http->Reply("GET", kZonesPath, 200, R"({"success":true,"result":[{"id":1},{"id":2}]})");
        http->Reply("POST", kStartPath, 200, R"({"success":true,"result":[]})");
        http->Reply("DELETE", kStopPath, 200, R"({"success":true,"result":[]})");
    }

    CPaProtocol& Start(const std::string& serverAddress) {
        rig = std::make_unique<ProtocolRig>(serverAddress);
        return rig->Start();
    }
    size_t Answers() const {
        size_t count = 0;
        for (const SinkReport& report : rig->recorder.Reports()) count += report.kind == 2;
        return count;
    }
};

struct ShutdownCase {
    const char* name;
    // Sets up the peer, starts the object and returns once it is in the state to end it in.
    std::function<void(Scene&)> enter;
    // Checks what the state leaves behind, once the object is gone; may be empty.
    std::function<void(Scene&)> afterwards;
};

void PrintTo(const ShutdownCase& shutdownCase, std::ostream* out) {
    *out << shutdownCase.name;
}

constexpr int kQueuedCommands = 60;

// Every fifth command is one the command thread drops without an exchange or an answer.
HostCommand QueuedCommand(int index) {
    switch (index % 5) {
        case 0:
            return StartCommand(1, 0x0003, 0x1);
        case 1:
            return StopCommand(1);
        case 2:
            return StartCommand(2, 0x0002, 0x3);
        case 3:
            return StopCommand(2);
        default:
            return StopCommand(1, 0);  // stopFlag 0: dropped
    }
}

int AnswerableAmongFirst(int count) {
    int answerable = 0;
    for (int i = 0; i < count; ++i) answerable += i % 5 != 4;
    return answerable;
}

void PushQueuedCommands(ProtocolRig& rig) {
    for (int i = 0; i < kQueuedCommands; ++i) rig.queue.Push(7, QueuedCommand(i));
}

const ShutdownCase kCases[] = {
    {"LoggingInAgainstARefusingPort",
     [](Scene& scene) {
         scene.refusing = std::make_unique<RefusingAddress>();
         scene.Start(scene.refusing->BaseAddress());
         ASSERT_TRUE(
             WaitFor([&] { return scene.rig->recorder.Reports().size() >= 5; }, seconds(5)));
     },
     {}},
    {"InARegistrationThatThePeerNeverAnswers",
     [](Scene& scene) {
         scene.raw = std::make_unique<RawTcpServer>(RawTcpServer::Silent());
         scene.Start(scene.raw->BaseAddress());
         ASSERT_TRUE(scene.raw->WaitForRequests(1, seconds(5)));
         std::this_thread::sleep_for(milliseconds(1500));  // past the first poll of the bound
     },
     {}},
    {"InARegistrationWhoseReplyDripsOneByteASecond",
     [](Scene& scene) {
         scene.raw = std::make_unique<RawTcpServer>(
             RawTcpServer::Drip("HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n{\"success\":true}",
                                milliseconds(1000)));
         scene.Start(scene.raw->BaseAddress());
         ASSERT_TRUE(scene.raw->WaitForRequests(1, seconds(5)));
         std::this_thread::sleep_for(milliseconds(2500));
     },
     {}},
    {"InATokenRequestThatIsNeverAnswered",
     [](Scene& scene) {
         scene.ServeWorkingSystem();
         scene.Hold("POST", kTokenPath);
         scene.Start(scene.http->BaseAddress());
         ASSERT_TRUE(scene.http->WaitForRequestsTo(kTokenPath, 1, seconds(5)));
         std::this_thread::sleep_for(milliseconds(300));
     },
     {}},
    {"InAPollThatIsNeverAnswered",
     [](Scene& scene) {
         scene.ServeWorkingSystem();
         scene.Hold("GET", kZonesPath);
         scene.Start(scene.http->BaseAddress());
         ASSERT_TRUE(scene.http->WaitForRequestsTo(kZonesPath, 1, seconds(5)));
         std::this_thread::sleep_for(milliseconds(300));
     },
     {}},
    {"ReadyBetweenTwoPollCycles",
     [](Scene& scene) {
         scene.ServeWorkingSystem();
         CPaProtocol& protocol = scene.Start(scene.http->BaseAddress());
         ASSERT_TRUE(scene.http->WaitForRequestsTo(kZonesPath, 1, seconds(5)));
         ASSERT_TRUE(WaitFor([&] { return ProtocolTesting::State(protocol).lastPollTime != 0; },
                             seconds(5)));
         std::this_thread::sleep_for(milliseconds(300));
     },
     {}},
    {"InAStartMicExchangeThatIsNeverAnswered",
     [](Scene& scene) {
         scene.ServeWorkingSystem();
         scene.Hold("POST", kStartPath);
         scene.Start(scene.http->BaseAddress());
         scene.rig->queue.Push(7, StartCommand(1, 0x0001, 0x1));
         ASSERT_TRUE(scene.http->WaitForRequestsTo(kStartPath, 1, seconds(5)));
         std::this_thread::sleep_for(milliseconds(300));
     },
     [](Scene& scene) {
         // The command cut short is neither answered nor removed.
         EXPECT_EQ(scene.Answers(), 0u);
         EXPECT_EQ(scene.rig->queue.Count(7), 1);
     }},
    {"WithBothThreadsInExchangesThatAreNeverAnswered",
     [](Scene& scene) {
         scene.ServeWorkingSystem();
         scene.Hold("GET", kCallStationsPath);
         scene.Hold("DELETE", kStopPath);
         scene.Start(scene.http->BaseAddress());
         ASSERT_TRUE(scene.http->WaitForRequestsTo(kCallStationsPath, 1, seconds(5)));
         scene.rig->queue.Push(7, StopCommand(1));
         ASSERT_TRUE(scene.http->WaitForRequestsTo(kStopPath, 1, seconds(5)));
         std::this_thread::sleep_for(milliseconds(300));
     },
     {}},
    {"WithCommandsQueuedBehindAnExchangeThatIsNeverAnswered",
     [](Scene& scene) {
         scene.ServeWorkingSystem();
         scene.Hold("POST", kStartPath);
         scene.Start(scene.http->BaseAddress());
         PushQueuedCommands(*scene.rig);
         ASSERT_TRUE(scene.http->WaitForRequestsTo(kStartPath, 1, seconds(5)));
         std::this_thread::sleep_for(milliseconds(300));
     },
     [](Scene& scene) {
         // The command under way was cut short and stays, with the rest, for whoever serves
         // the RTU next.
         EXPECT_EQ(scene.rig->queue.Count(7), kQueuedCommands);
         EXPECT_EQ(scene.Answers(), 0u);
     }},
    {"WhileDrainingAQueueOfCommands",
     [](Scene& scene) {
         scene.ServeWorkingSystem();
         for (const auto& [method, path] :
              {std::pair<const char*, const char*>{"POST", kStartPath}, {"DELETE", kStopPath}}) {
             scene.http->Handle(method, path, [](const httplib::Request&, httplib::Response& r) {
                 std::this_thread::sleep_for(milliseconds(100));
                 r.set_content(R"({"success":true,"result":[]})", "application/json");
             });
         }
         scene.Start(scene.http->BaseAddress());
         PushQueuedCommands(*scene.rig);
         ASSERT_TRUE(WaitFor([&] { return scene.Answers() >= 5; }, seconds(10)));
     },
     [](Scene& scene) {
         // Whatever was taken from the queue was answered once, and nothing else was.
         const int taken = kQueuedCommands - scene.rig->queue.Count(7);
         EXPECT_LT(taken, kQueuedCommands);
         EXPECT_EQ(scene.Answers(), static_cast<size_t>(AnswerableAmongFirst(taken)));
     }},
};

class Shutdown : public testing::TestWithParam<ShutdownCase> {};

TEST_P(Shutdown, IsPromptQuietAfterwardsAndLeavesNothingBehind) {
    Scene scene;
    GetParam().enter(scene);
    if (HasFatalFailure()) return;
    const size_t reportsBefore = scene.rig->recorder.Reports().size();

    const milliseconds took = scene.rig->Destroy();
    scene.gate.Open();
    EXPECT_LT(took, kPromptDestruction);

    // The threads have ended: nothing reaches the host from now on.
    const size_t reportsAtEnd = scene.rig->recorder.Reports().size();
    const size_t linesAtEnd = scene.rig->recorder.Lines().size();
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(scene.rig->recorder.Reports().size(), reportsAtEnd);
    EXPECT_EQ(scene.rig->recorder.Lines().size(), linesAtEnd);
    // An exchange that ended just before the stop may still have been reported and answered;
    // one cut short by it never is.
    EXPECT_LE(reportsAtEnd, reportsBefore + 3);
    if (GetParam().afterwards) GetParam().afterwards(scene);

    EXPECT_TRUE(NoLeaksSoFar());
}

INSTANTIATE_TEST_SUITE_P(States, Shutdown, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ShutdownCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
