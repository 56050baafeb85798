// A microphone command reaches the server at most once within one object's life, whatever a
// second Init does in the middle of its exchange; the command a destroyed object cut short is
// the next object's to send, and a new command is always sent, whatever another object of the
// same RTU number or an earlier one did; after a microphone exchange the service loop acts on
// the flags that the exchange left; and a reply's share of the parse budget is never held
// across a host call.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "http/reply_parse_budget.h"
#include "http/reply_parse_budget_testing.h"
#include "pa/reply_envelope.h"
#include "tests/mic/mic_gate.h"
#include "tests/mic/mic_rig.h"
#include "tests/mic/mic_test_commands.h"
#include "tests/mic/scripted_queue.h"
#include "tests/support/http_test_server.h"
#include "tests/support/raw_tcp_server.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr char kStartPath[] = "/manual/api/pa/start_mic";
constexpr char kStopPath[] = "/manual/api/pa/stop_mic";
constexpr char kRegisterPath[] = "/auth/regappid";
constexpr char kTokenPath[] = "/auth/gettoken";
constexpr char kCallStationsPath[] = "/manual/api/pa/call_stations";
constexpr char kSubsystemsPath[] = "/manual/api/pa/subsystems";
constexpr char kZonesPath[] = "/manual/api/pa/zones";
constexpr char kAlreadySentLine[] =
    "RTU[7] txprocess: a microphone command already sent is not sent again";

// One body that serves every request of a sound session: the login payloads, a one-entry
// directory list and a yes to a microphone request.
constexpr char kSoundBody[] =
    "{\"success\":true,\"regappid\":\"app-1\",\"token\":\"tok-1\","
    "\"result\":[{\"id\":301,\"name\":\"a\",\"status\":\"idle\",\"result\":true}]}";

void ServeASoundSession(HttpTestServer& server) {
    server.Reply("POST", kRegisterPath, 200, kSoundBody);
    server.Reply("POST", kTokenPath, 200, kSoundBody);
    server.Reply("GET", kCallStationsPath, 200, kSoundBody);
    server.Reply("GET", kSubsystemsPath, 200, kSoundBody);
    server.Reply("GET", kZonesPath, 200, kSoundBody);
}

std::vector<SinkReport> Answers(const HostRecorder& recorder) {
    std::vector<SinkReport> answers;
    for (const SinkReport& report : recorder.Reports()) {
        if (report.kind == kReportCommandAnswer) answers.push_back(report);
    }
    return answers;
}

size_t LinesSaying(const HostRecorder& recorder, const std::string& text) {
    const std::vector<LogLine> lines = recorder.Lines();
    return static_cast<size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const LogLine& line) { return line.text == text; }));
}

struct MicKind {
    const char* name;
    bool stop;
    const char* method;
    const char* path;
    HostCommand command;
};

void PrintTo(const MicKind& mic, std::ostream* out) {
    *out << mic.name;
}

const MicKind kStart{"Start", false, "POST", kStartPath, StartCommand(1, 0x1, 0x1)};
const MicKind kStop{"Stop", true, "DELETE", kStopPath, StopCommand(1)};

// The host objects of `rig`, but for the queue.
ProtocolParams ParamsWith(ProtocolRig& rig, CCommandQueue& queue) {
    ProtocolParams params;
    params.sink = rig.recorder.Sink();
    params.cmdQueue = &queue;
    params.rtu = &rig.rtu;
    return params;
}

// Which of the microphone requests the server answers only after 1.5 s.
enum class Held { kNone, kFirst, kEvery };

// A sound session whose server answers `mic`'s requests yes (after 1.5 s as `held` says), and
// an object of RTU 7 on it.
struct MicSession {
    MicSession(const MicKind& kind, Held held)
        : mic(kind), holdNext(held != Held::kNone), holdEvery(held == Held::kEvery) {
        ServeASoundSession(server);
        server.Handle(mic.method, mic.path, [this](const httplib::Request&, httplib::Response& r) {
            if (holdNext.exchange(holdEvery)) std::this_thread::sleep_for(milliseconds(1500));
            r.set_content("{\"success\":true}", "application/json");
        });
    }

    // Runs Init with the rig's host objects, then again with `queue` when one is given, and
    // waits for the first zone poll.
    bool Start(CCommandQueue* queue = nullptr) {
        rig.Start();
        if (queue != nullptr) {
            ProtocolParams params = ParamsWith(rig, *queue);
            rig.protocol().Init(&params);
        }
        return server.WaitForRequestsTo(kZonesPath, 1, milliseconds(5000));
    }

    // Queues the command (`queueIt`) and returns 300 ms into its held exchange.
    bool CutIntoTheExchange(const std::function<void()>& queueIt) {
        queueIt();
        if (!server.WaitForRequestsTo(mic.path, 1, milliseconds(5000))) return false;
        std::this_thread::sleep_for(milliseconds(300));
        return true;
    }

    const MicKind mic;
    std::atomic<bool> holdNext;  // before the server, whose handler reads them
    const bool holdEvery;
    HttpTestServer server;
    ProtocolRig rig{server.BaseAddress()};
};

// The command of the parameter's kind queued in the rig's queue, and the test 300 ms into its
// exchange, whose reply the server holds.
class InAHeldExchange : public ::testing::TestWithParam<MicKind> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(session.Start());
        ASSERT_TRUE(session.CutIntoTheExchange([this] { rig.queue.Push(7, mic.command); }));
    }

    const MicKind& mic = GetParam();
    MicSession session{mic, Held::kFirst};
    HttpTestServer& server = session.server;
    ProtocolRig& rig = session.rig;
};

class AlreadySent : public InAHeldExchange {};

// 300 ms into the held exchange the object gets a second Init. Its next command thread answers
// the command 0 and removes it without sending it again; once removed, the same command queued
// anew is a new command, sent and answered as always.
TEST_P(AlreadySent, IsAnsweredOnceAndNeverSentAgainAfterASecondInit) {
    rig.Start();

    ASSERT_TRUE(WaitFor([&] { return rig.queue.Count(7) == 0; }, milliseconds(5000)));
    std::this_thread::sleep_for(milliseconds(2500));  // well past the held reply
    EXPECT_EQ(server.RequestCountTo(mic.path), 1u);
    EXPECT_EQ(Answers(rig.recorder), (std::vector<SinkReport>{{7, 2, 0}}));
    EXPECT_EQ(LinesSaying(rig.recorder, kAlreadySentLine), 1u);

    rig.queue.Push(7, mic.command);
    ASSERT_TRUE(server.WaitForRequestsTo(mic.path, 2, milliseconds(5000)));
    ASSERT_TRUE(WaitFor([&] { return Answers(rig.recorder).size() >= 2; }, milliseconds(5000)));
    EXPECT_EQ(Answers(rig.recorder), (std::vector<SinkReport>{{7, 2, 0}, {7, 2, 1}}));
    EXPECT_EQ(rig.queue.Count(7), 0);
    EXPECT_EQ(LinesSaying(rig.recorder, kAlreadySentLine), 1u);
}

class CutShortByDestruction : public InAHeldExchange {};

// 300 ms into the held exchange the object is destroyed, and a new object takes the RTU's
// queue over. The destroyed object neither answered nor removed the command; the new one
// sends it again and answers it once: a stop-mic sent twice costs nothing, one swallowed
// leaves a microphone open.
TEST_P(CutShortByDestruction, IsSentAgainAndAnsweredOnceByTheNextObject) {
    rig.Destroy();
    EXPECT_EQ(rig.queue.Count(7), 1);
    EXPECT_EQ(Answers(rig.recorder), std::vector<SinkReport>{});
    rig.Renew();
    rig.Start();

    ASSERT_TRUE(server.WaitForRequestsTo(mic.path, 2, milliseconds(5000)));
    ASSERT_TRUE(WaitFor([&] { return rig.queue.Count(7) == 0; }, milliseconds(5000)));
    std::this_thread::sleep_for(milliseconds(2000));  // past the held reply
    EXPECT_EQ(server.RequestCountTo(mic.path), 2u);
    EXPECT_EQ(Answers(rig.recorder), (std::vector<SinkReport>{{7, 2, 1}}));
    EXPECT_EQ(LinesSaying(rig.recorder, kAlreadySentLine), 0u);
}

// A case's name, as the test's name ends.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& param) {
    return param.param.name;
}

const auto kBothMicKinds = ::testing::Values(kStart, kStop);
INSTANTIATE_TEST_SUITE_P(CommandOnce, AlreadySent, kBothMicKinds, CaseName<MicKind>);
INSTANTIATE_TEST_SUITE_P(CommandOnce, CutShortByDestruction, kBothMicKinds, CaseName<MicKind>);

// What the host does once the command is cut short, before it queues a command of the same
// bytes.
enum class Afterwards {
    kNewObjectNewQueue,      // destroys the object and gives the next one a fresh queue
    kSecondInitNewQueue,     // a second Init with a fresh queue
    kSecondInitQueueEmptied  // drops the command from its queue, then a second Init with it
};

struct NewCommandCase {
    const char* name;
    MicKind mic;
    Afterwards afterwards;
};

void PrintTo(const NewCommandCase& c, std::ostream* out) {
    *out << c.name;
}

class ANewCommand : public ::testing::TestWithParam<NewCommandCase> {};

// A command cut short while the server holds its reply, and what the host does then: the
// command of the same bytes that it queues afterwards is a new one, sent and answered yes.
TEST_P(ANewCommand, IsSentAfterOneCutShort) {
    const NewCommandCase& c = GetParam();
    ScriptedQueue first;  // the queues outlive the objects
    ScriptedQueue fresh;
    MicSession session(c.mic, Held::kFirst);
    HttpTestServer& server = session.server;
    ProtocolRig& rig = session.rig;
    ASSERT_TRUE(session.Start(&first));
    ASSERT_TRUE(session.CutIntoTheExchange([&] { first.Push(c.mic.command); }));
    ProtocolParams params = ParamsWith(rig, first);

    std::unique_ptr<ProtocolRig> next;
    HostRecorder* recorder = &rig.recorder;
    std::function<void()> queueAgain = [&] { fresh.Push(c.mic.command); };
    std::function<size_t()> left = [&] { return fresh.Size(); };
    switch (c.afterwards) {
        case Afterwards::kNewObjectNewQueue:
            rig.Destroy();
            next = std::make_unique<ProtocolRig>(server.BaseAddress());
            next->Start();
            recorder = &next->recorder;
            queueAgain = [&] { next->queue.Push(7, c.mic.command); };
            left = [&] { return static_cast<size_t>(next->queue.Count(7)); };
            break;
        case Afterwards::kSecondInitNewQueue:
            params = ParamsWith(rig, fresh);
            rig.protocol().Init(&params);
            break;
        case Afterwards::kSecondInitQueueEmptied: {
            first.Pop(7);
            const auto initAt = Clock::now();
            rig.protocol().Init(&params);
            // The new command thread has found the queue empty.
            ASSERT_TRUE(WaitFor(
                [&] {
                    for (const ScriptedQueue::Record& record : first.Records()) {
                        if (record.call == ScriptedQueue::Call::kCount && record.at > initAt)
                            return true;
                    }
                    return false;
                },
                milliseconds(5000)));
            queueAgain = [&] { first.Push(c.mic.command); };
            left = [&] { return first.Size(); };
            break;
        }
    }
    queueAgain();

    ASSERT_TRUE(server.WaitForRequestsTo(c.mic.path, 2, milliseconds(5000)));
    ASSERT_TRUE(WaitFor([&] { return !Answers(*recorder).empty(); }, milliseconds(5000)));
    EXPECT_EQ(Answers(*recorder), (std::vector<SinkReport>{{7, 2, 1}}));
    EXPECT_TRUE(WaitFor([&] { return left() == 0; }, milliseconds(5000)));
    EXPECT_EQ(LinesSaying(*recorder, kAlreadySentLine), 0u);
    // The command cut short stays where it was, for whoever serves that queue next.
    if (c.afterwards != Afterwards::kSecondInitQueueEmptied) {
        EXPECT_EQ(first.Size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    CommandOnce, ANewCommand,
    ::testing::Values(
        NewCommandCase{"StartNewObjectNewQueue", kStart, Afterwards::kNewObjectNewQueue},
        NewCommandCase{"StopNewObjectNewQueue", kStop, Afterwards::kNewObjectNewQueue},
        NewCommandCase{"StartSecondInitNewQueue", kStart, Afterwards::kSecondInitNewQueue},
        NewCommandCase{"StopSecondInitNewQueue", kStop, Afterwards::kSecondInitNewQueue},
        NewCommandCase{"StartSecondInitQueueEmptied", kStart, Afterwards::kSecondInitQueueEmptied},
        NewCommandCase{"StopSecondInitQueueEmptied", kStop, Afterwards::kSecondInitQueueEmptied}),
    CaseName<NewCommandCase>);

// Two live objects with one RTU number, each with its own queue and sink: A gets a command,
// B another 300 ms later, and the server answers each after 1.5 s. Each is sent once and
// answered once, by its own object.
TEST(CommandOnce, TwinObjectsOfOneRtuNumberEachSendOnce) {
    for (const MicKind& mic : {kStart, kStop}) {
        SCOPED_TRACE(mic.name);
        MicSession session(mic, Held::kEvery);
        HttpTestServer& server = session.server;
        ProtocolRig& a = session.rig;
        ProtocolRig b(server.BaseAddress());
        ASSERT_TRUE(session.Start());
        b.Start();
        ASSERT_TRUE(server.WaitForRequestsTo(kZonesPath, 2, milliseconds(5000)));

        a.queue.Push(7, mic.command);
        ASSERT_TRUE(server.WaitForRequestsTo(mic.path, 1, milliseconds(5000)));
        std::this_thread::sleep_for(milliseconds(300));
        b.queue.Push(7, mic.command);

        for (ProtocolRig* rig : {&a, &b}) {
            EXPECT_TRUE(
                WaitFor([&] { return !Answers(rig->recorder).empty(); }, milliseconds(10000)));
            EXPECT_TRUE(WaitFor([&] { return rig->queue.Count(7) == 0; }, milliseconds(5000)));
        }
        std::this_thread::sleep_for(milliseconds(2000));  // longer than a held reply
        EXPECT_EQ(server.RequestCountTo(mic.path), 2u);
        for (ProtocolRig* rig : {&a, &b}) {
            EXPECT_EQ(Answers(rig->recorder), (std::vector<SinkReport>{{7, 2, 1}}));
            EXPECT_EQ(LinesSaying(rig->recorder, kAlreadySentLine), 0u);
        }
    }
}

// A host queue whose first Pop waits for `release` (and counts the Gets), over `commands`.
class HeldPopQueue final : public CCommandQueue {
  public:
    int Count(int rtuNumber) override { return commands.Count(rtuNumber); }
    int Get(int rtuNumber, HostCommand* command) override {
        ++gets;
        return commands.Get(rtuNumber, command);
    }
    void Pop(int rtuNumber) override {
        if (!popHeld.exchange(true)) release.Wait(milliseconds(10000));
        commands.Pop(rtuNumber);
    }

    StandInCommandQueue commands;
    Gate release;
    std::atomic<bool> popHeld{false};
    std::atomic<int> gets{0};
};

// An object of RTU 7 on a sound session, serving a queue whose first Pop is held.
struct InAHeldPop {
    // Starts the object, queues `commands` and returns once the thread is inside that Pop.
    bool Start(const std::vector<HostCommand>& commands) {
        if (!session.Start(&queue)) return false;
        for (const HostCommand& command : commands) queue.commands.Push(7, command);
        return WaitFor([this] { return queue.popHeld.load(); }, milliseconds(5000));
    }

    HeldPopQueue queue;  // outlives the object
    MicSession session{kStart, Held::kNone};
    HttpTestServer& server = session.server;
    ProtocolRig& rig = session.rig;
};

// The host holds the Pop of an answered command while a second Init stops the thread inside
// it. The next command thread, which finds the command still at the head, leaves it to that
// Pop and then carries out the command behind it: neither is sent twice nor lost.
TEST(CommandOnce, APopStillUnderWayAtASecondInitRemovesItsCommandAlone) {
    InAHeldPop held;
    HeldPopQueue& queue = held.queue;
    ProtocolRig& rig = held.rig;
    ASSERT_TRUE(held.Start({StartCommand(1, 0x1, 0x1), StartCommand(2, 0x2, 0x1)}));
    const int getsBefore = queue.gets;
    ProtocolParams params = ParamsWith(rig, queue);
    rig.protocol().Init(&params);  // gives the held thread up after its bound
    ASSERT_TRUE(WaitFor([&] { return queue.gets > getsBefore; }, milliseconds(5000)));
    std::this_thread::sleep_for(milliseconds(300));  // a few of the next thread's turns
    queue.release.Open();

    ASSERT_TRUE(WaitFor([&] { return Answers(rig.recorder).size() >= 2; }, milliseconds(5000)));
    EXPECT_TRUE(WaitFor([&] { return queue.commands.Count(7) == 0; }, milliseconds(5000)));
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(held.server.RequestCountTo(kStartPath), 2u);
    EXPECT_EQ(Answers(rig.recorder), (std::vector<SinkReport>{{7, 2, 1}, {7, 2, 1}}));
    EXPECT_EQ(LinesSaying(rig.recorder, kAlreadySentLine), 0u);
}

// The host holds the Pop of an answered command while the object is destroyed: the thread,
// given up inside it, still notes the Pop when it returns, on a record that outlives the
// object (an address sanitizer build shows a note on a freed one).
TEST(CommandOnce, APopStillUnderWayAtDestructionEndsWithoutTheObject) {
    InAHeldPop held;
    HeldPopQueue& queue = held.queue;
    ASSERT_TRUE(held.Start({StartCommand(1, 0x1, 0x1)}));
    EXPECT_LT(held.rig.Destroy(), milliseconds(1500));
    queue.release.Open();
    EXPECT_TRUE(WaitFor([&] { return queue.commands.Count(7) == 0; }, milliseconds(5000)));
    std::this_thread::sleep_for(milliseconds(300));  // for the note after the Pop
    EXPECT_EQ(held.server.RequestCountTo(kStartPath), 1u);
    EXPECT_EQ(Answers(held.rig.recorder), (std::vector<SinkReport>{{7, 2, 1}}));
}

// The server's yes has arrived, and the host's sink holds the link report that follows it
// until a second Init has stopped the thread. The next command thread answers the yes the
// server gave, once, and sends nothing.
TEST(CommandOnce, AYesThatArrivedBeforeTheStopIsTheAnswer) {
    for (const MicKind& mic : {kStart, kStop}) {
        SCOPED_TRACE(mic.name);
        MicSession session(mic, Held::kNone);
        HttpTestServer& server = session.server;
        ProtocolRig& rig = session.rig;
        Gate release;
        std::atomic<bool> holdLinkReports{false};
        std::atomic<int> held{0};
        rig.recorder.SetReportHook([&](const SinkReport& report) {
            if (report.kind != kReportLinkState || !holdLinkReports) return;
            ++held;
            release.Wait(milliseconds(10000));
        });
        ASSERT_TRUE(session.Start());
        // The service loop has nothing due from here on: the test clock stands still.
        std::this_thread::sleep_for(milliseconds(200));

        holdLinkReports = true;
        rig.queue.Push(7, mic.command);
        ASSERT_TRUE(WaitFor([&] { return held == 1; }, milliseconds(5000)));
        holdLinkReports = false;
        rig.Start();  // gives the held thread up after its bound
        // The stand-in sink takes one report at a time: the next answer waits for the release.
        std::this_thread::sleep_for(milliseconds(300));
        release.Open();
        ASSERT_TRUE(WaitFor([&] { return rig.queue.Count(7) == 0; }, milliseconds(5000)));
        std::this_thread::sleep_for(milliseconds(300));

        EXPECT_EQ(server.RequestCountTo(mic.path), 1u);
        EXPECT_EQ(Answers(rig.recorder), (std::vector<SinkReport>{{7, 2, 1}}));
    }
}

// The first path of each request a raw server received, in the order of the connections.
std::vector<std::string> RequestPaths(const RawTcpServer& server) {
    std::vector<std::string> paths;
    for (const std::string& bytes : server.Received()) {
        const size_t begin = bytes.find(' ');
        const size_t end = begin == std::string::npos ? begin : bytes.find(' ', begin + 1);
        paths.push_back(end == std::string::npos ? bytes
                                                 : bytes.substr(begin + 1, end - begin - 1));
    }
    return paths;
}

struct FailedExchangeCase {
    const char* name;
    MicKind mic;
    bool silent;  // else the server closes the connection once the request is in
};

void PrintTo(const FailedExchangeCase& c, std::ostream* out) {
    *out << c.name;
}

class AfterAFailedMicExchange : public ::testing::TestWithParam<FailedExchangeCase> {};

// A microphone exchange that gets no reply (none within the bound, or a connection closed)
// asks for a new login, and the service loop, woken once the exchange is over, acts on that:
// registration, token, then the polls, which fell due during the exchange. The host takes
// 300 ms over each link-down report, so that flags written after it would come too late.
TEST_P(AfterAFailedMicExchange, TheServiceLoopLogsInBeforeItPolls) {
    const FailedExchangeCase& c = GetParam();
    const std::string body = kSoundBody;
    const RawTcpServer::Script sound = RawTcpServer::Answer(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body);
    RawTcpServer server(sound);
    ProtocolRig rig(server.BaseAddress());
    rig.recorder.SetReportHook([](const SinkReport& report) {
        if (report.kind == kReportLinkState && report.value == 0) {
            std::this_thread::sleep_for(milliseconds(300));
        }
    });
    rig.Start();
    const std::vector<std::string> login = {kRegisterPath, kTokenPath, kCallStationsPath,
                                            kSubsystemsPath, kZonesPath};
    ASSERT_TRUE(server.WaitForRequests(5, milliseconds(5000)));
    std::this_thread::sleep_for(milliseconds(200));
    ASSERT_EQ(RequestPaths(server), login);

    server.SetScript(c.silent ? RawTcpServer::Silent() : RawTcpServer::CloseAfterRequest());
    rig.queue.Push(7, c.mic.command);
    ASSERT_TRUE(server.WaitForConnections(6, milliseconds(5000)));
    server.SetScript(sound);
    AdvanceTestClock(10);  // the polls fall due while the exchange is under way

    server.WaitForRequests(11, milliseconds(15000));
    std::vector<std::string> paths = RequestPaths(server);
    ASSERT_GE(paths.size(), 6u);
    EXPECT_EQ(paths[5], c.mic.path);
    paths.erase(paths.begin(), paths.begin() + 6);
    if (paths.size() > login.size()) paths.resize(login.size());
    EXPECT_EQ(paths, login);
    EXPECT_TRUE(WaitFor([&] { return Answers(rig.recorder).size() == 1; }, milliseconds(5000)));
    EXPECT_EQ(Answers(rig.recorder), (std::vector<SinkReport>{{7, 2, 0}}));
}

INSTANTIATE_TEST_SUITE_P(CommandOnce, AfterAFailedMicExchange,
                         ::testing::Values(FailedExchangeCase{"StartWithoutReply", kStart, true},
                                           FailedExchangeCase{"StartClosed", kStart, false},
                                           FailedExchangeCase{"StopWithoutReply", kStop, true},
                                           FailedExchangeCase{"StopClosed", kStop, false}),
                         CaseName<FailedExchangeCase>);

// A reply of about 270 KB whose "result" list has `elements` entries.
std::string LargeListReply(int elements) {
    std::string body = "{\"success\":true,\"result\":[";
    for (int i = 0; i < elements; ++i) {
        if (i > 0) body += ',';
        body += "{\"id\":" + std::to_string(i + 1) +
                ",\"name\":\"station-with-a-long-name\",\"result\":false}";
    }
    return body + "]}";
}

struct BlockedLogCase {
    const char* name;
    const char* blockedLine;  // the host log holds the line that follows the parse
    // Starts the exchange whose reply is large, on a thread of its own; returns that thread
    // when it is the test's to join.
    std::thread (*run)(MicRig& rig);
    const char* method;
    const char* path;
};

std::thread RunStartMic(MicRig& rig) {
    rig.queue.Push(StartCommand(1, 0x1, 0x1));
    rig.StartCommandThread();
    return std::thread();
}

std::thread RunCallStationPoll(MicRig& rig) {
    return std::thread([&rig] { rig.protocol().QueryCallStations(); });
}

void PrintTo(const BlockedLogCase& c, std::ostream* out) {
    *out << c.name;
}

class ParseShare : public ::testing::TestWithParam<BlockedLogCase> {};

// While a host log call that follows a large reply's parse blocks, no share of the parse
// budget is held, and a large reply of another RTU parses at once.
TEST_P(ParseShare, IsFreeBeforeTheFirstHostCall) {
    const BlockedLogCase& c = GetParam();
    constexpr int kElements = 5000;
    const std::string large = LargeListReply(kElements);
    ASSERT_GT(large.size(), kReplyParseBudgetBytes / 2);
    ASSERT_LT(large.size(), kReplyParseBudgetBytes);
    HttpTestServer server;
    server.Reply(c.method, c.path, 200, large);
    MicRig rig(server.BaseAddress());
    Gate release;
    std::atomic<bool> blocked{false};
    std::atomic<bool> done{false};
    rig.rig.recorder.SetLogHook([&](const LogLine& line) {
        if (line.text != c.blockedLine) return;
        blocked = true;
        release.Wait(milliseconds(20000));
        done = true;
    });
    std::thread exchange = c.run(rig);
    const bool reached = WaitFor([&] { return blocked.load(); }, milliseconds(10000));
    EXPECT_TRUE(reached);
    if (reached) {
        EXPECT_EQ(ReplyParseBytesInUse(), 0u);
        const auto begin = Clock::now();
        {
            const ParsedReply other(LargeListReply(kElements), nullptr);
            EXPECT_TRUE(other.Parsed());
        }
        EXPECT_LT(Clock::now() - begin, milliseconds(3000));
    }
    release.Open();
    EXPECT_TRUE(WaitFor([&] { return done.load(); }, milliseconds(5000)));
    if (exchange.joinable()) exchange.join();
    rig.rig.recorder.SetLogHook({});
}

INSTANTIATE_TEST_SUITE_P(
    CommandOnce, ParseShare,
    ::testing::Values(BlockedLogCase{"StartMicReply", "RTU[7] Rx startmic Answer success!",
                                     &RunStartMic, "POST", kStartPath},
                      BlockedLogCase{"CallStationList", "Num of call_stations is 5000",
                                     &RunCallStationPoll, "GET", kCallStationsPath}),
    CaseName<BlockedLogCase>);

}  // namespace
