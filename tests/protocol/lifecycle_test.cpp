// CreateProtocol, Init and destruction, as the host drives them.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "protocol/pa_protocol_testing.h"
#include "runtime/command_watcher_testing.h"
#include "tests/protocol/protocol_test_host.h"
#include "tests/support/raw_tcp_server.h"

extern "C" CProtocolBase* CreateProtocol();

namespace {

using std::chrono::milliseconds;

const char kRxStartLine[] = "RTU[%d] Create [rxprocess] thread OK! rxflag=false!";
const char kTxStartLine[] = "RTU[%d] Create [txprocess] thread OK! txflag=false!";

std::string StartLine(const char* format, int rtuNumber) {
    char text[128];
    std::snprintf(text, sizeof text, format, rtuNumber);
    return text;
}

std::vector<LogLine> StartLines(ProtocolTestHost& host) {
    std::vector<LogLine> found;
    for (const LogLine& line : host.Lines())
        if (line.text.find("thread OK!") != std::string::npos) found.push_back(line);
    return found;
}

// The state that `rxprocess` finds when it first asks the clock, which it does at the top
// of its first service cycle.
struct FirstLook {
    uint8_t needRegister, needToken, idle, startResult, stopResult;
    int32_t lastRegTime, lastTokenTime, lastPollTime;
};
std::atomic<CPaProtocol*> watched{nullptr};
std::mutex firstLookMutex;
bool firstLookTaken = false;
FirstLook firstLook{};
std::vector<std::thread::id> clockCallers;

// The calendar clock, noting who reads it and what `watched` holds at the first read.
class WatchingClock final : public ServiceClock {
  public:
    int32_t Now() const override {
        std::lock_guard<std::mutex> lock(firstLookMutex);
        if (std::find(clockCallers.begin(), clockCallers.end(), std::this_thread::get_id()) ==
            clockCallers.end())
            clockCallers.push_back(std::this_thread::get_id());
        CPaProtocol* protocol = watched;
        if (!firstLookTaken && protocol != nullptr) {
            firstLook = {ProtocolTesting::State(*protocol).needRegister,
                         ProtocolTesting::State(*protocol).needToken,
                         ProtocolTesting::State(*protocol).idle,
                         ProtocolTesting::State(*protocol).startResult,
                         ProtocolTesting::State(*protocol).stopResult,
                         ProtocolTesting::State(*protocol).lastRegTime,
                         ProtocolTesting::State(*protocol).lastTokenTime,
                         ProtocolTesting::State(*protocol).lastPollTime};
            firstLookTaken = true;
        }
        return CalendarClock().Now();
    }
    int32_t MillisecondsInto(int32_t second) const override {
        return CalendarClock().MillisecondsInto(second);
    }
    bool StepsRingServiceLoop() const override { return CalendarClock().StepsRingServiceLoop(); }
};
const WatchingClock watchingClock;

std::vector<std::thread::id> ClockCallers() {
    std::lock_guard<std::mutex> lock(firstLookMutex);
    return clockCallers;
}

void ForgetClockCallers() {
    std::lock_guard<std::mutex> lock(firstLookMutex);
    clockCallers.clear();
}

struct PeriodCase {
    int registrationAnswer;
    int tokenAnswer;
    int32_t registrationPeriod;
    int32_t tokenPeriod;
};

void PrintTo(const PeriodCase& c, std::ostream* out) {
    *out << "answers " << c.registrationAnswer << " and " << c.tokenAnswer;
}

class InitPeriodsTest : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(InitPeriodsTest, TakesThePeriodsFromTheRtuOrTheDefaults) {
    const PeriodCase& c = GetParam();
    ProtocolTestHost host;
    CountingRtu& rtu = host.AddRtu(1, c.registrationAnswer, c.tokenAnswer);
    ProtocolParams params = host.ParamsFor(rtu);
    CPaProtocol protocol;
    protocol.Init(&params);
    EXPECT_EQ(registrationPeriod, c.registrationPeriod);
    EXPECT_EQ(tokenPeriod, c.tokenPeriod);
}

INSTANTIATE_TEST_SUITE_P(Periods, InitPeriodsTest,
                         ::testing::Values(PeriodCase{119, 29, 1296000, 3600},
                                           PeriodCase{120, 30, 120, 30},
                                           PeriodCase{0, 0, 1296000, 3600},
                                           PeriodCase{-1, -30, 1296000, 3600},
                                           PeriodCase{INT_MIN, INT_MIN, 1296000, 3600},
                                           PeriodCase{INT_MAX, INT_MAX, INT_MAX, INT_MAX},
                                           PeriodCase{1296001, 7200, 1296001, 7200}));

TEST(InitTest, TheLastInitSetsThePeriodsForEveryObject) {
    ProtocolTestHost host;
    CountingRtu& first = host.AddRtu(1, 500, 60);
    CountingRtu& second = host.AddRtu(2, 700, 90);
    ProtocolParams firstParams = host.ParamsFor(first);
    ProtocolParams secondParams = host.ParamsFor(second);
    CPaProtocol a;
    CPaProtocol b;
    a.Init(&firstParams);
    EXPECT_EQ(registrationPeriod, 500);
    EXPECT_EQ(tokenPeriod, 60);
    b.Init(&secondParams);
    EXPECT_EQ(registrationPeriod, 700);
    EXPECT_EQ(tokenPeriod, 90);
}

TEST(InitTest, SetsItsFieldsAndLogsTheStartUpLinesAfterReadingTheConfiguration) {
    ProtocolTestHost host;
    WriteIniFile(host.root(), "[LoginInfo]\nserver_urls=" + host.serverAddress() +
                                  "\nauthName=desk\nuserNum=77\n");
    CountingRtu& rtu = host.AddRtu(70000);  // the whole number, not its low 16 bits
    ProtocolParams params = host.ParamsFor(rtu);
    CPaProtocol protocol;

    // What the configuration fields hold when each start-up line is written (on this thread).
    std::vector<std::string> configurationSeen;
    host.OnLine([&](const LogLine& line) {
        if (line.text.find("thread OK!") != std::string::npos)
            configurationSeen.push_back(ProtocolTesting::State(protocol).serverUrl + " " +
                                        ProtocolTesting::State(protocol).authName + " " +
                                        std::to_string(ProtocolTesting::State(protocol).userNum));
    });
    protocol.Init(&params);
    host.OnLine(nullptr);

    EXPECT_EQ(ProtocolTesting::State(protocol).rxflag, 0);
    EXPECT_EQ(ProtocolTesting::State(protocol).txflag, 0);
    EXPECT_EQ(ProtocolTesting::State(protocol).zoneBitCount, 16);
    EXPECT_EQ(ProtocolTesting::State(protocol).subsystemBitCount, 32);
    EXPECT_EQ(ProtocolTesting::State(protocol).sink, params.sink);
    EXPECT_EQ(ProtocolTesting::State(protocol).cmdQueue, params.cmdQueue);
    EXPECT_EQ(ProtocolTesting::State(protocol).rtu, params.rtu);

    const auto lines = StartLines(host);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, StartLine(kRxStartLine, 70000));
    EXPECT_EQ(lines[1].text, StartLine(kTxStartLine, 70000));
    for (const LogLine& line : lines) {
        EXPECT_EQ(line.level, 3u);
        EXPECT_EQ(line.rtuNumber, 70000);
    }
    const std::string configured = "http://" + host.serverAddress() + " desk 77";
    EXPECT_EQ(configurationSeen, (std::vector<std::string>{configured, configured}));
}

TEST(InitTest, TheServiceLoopStartsWithEveryFlagAndTimeInPlace) {
    ProtocolTestHost host;
    CountingRtu& rtu = host.AddRtu(3);
    ProtocolParams params = host.ParamsFor(rtu);
    CPaProtocol protocol;
    // Values that Init must overwrite before the threads start.
    ProtocolTesting::State(protocol).needRegister = 0;
    ProtocolTesting::State(protocol).needToken = 0;
    ProtocolTesting::State(protocol).idle = 0;
    ProtocolTesting::State(protocol).startResult = 1;
    ProtocolTesting::State(protocol).stopResult = 1;
    ProtocolTesting::State(protocol).lastRegTime = 5;
    ProtocolTesting::State(protocol).lastTokenTime = 5;
    ProtocolTesting::State(protocol).lastPollTime = 5;
    ProtocolTesting::State(protocol).clock = &watchingClock;
    watched = &protocol;
    protocol.Init(&params);
    ASSERT_TRUE(WaitFor([] {
        std::lock_guard<std::mutex> lock(firstLookMutex);
        return firstLookTaken;
    }));
    watched = nullptr;
    std::lock_guard<std::mutex> lock(firstLookMutex);
    EXPECT_EQ(firstLook.needRegister, 1);
    EXPECT_EQ(firstLook.needToken, 1);
    EXPECT_EQ(firstLook.idle, 1);
    EXPECT_EQ(firstLook.startResult, 0);
    EXPECT_EQ(firstLook.stopResult, 0);
    EXPECT_EQ(firstLook.lastRegTime, 0);
    EXPECT_EQ(firstLook.lastTokenTime, 0);
    EXPECT_EQ(firstLook.lastPollTime, 0);
}

TEST(InitTest, ASecondInitLeavesOneThreadOfEachKind) {
    ProtocolTestHost host;
    CountingRtu& first = host.AddRtu(4, 300, 40);
    CountingRtu& second = host.AddRtu(5, 400, 50);
    ProtocolParams firstParams = host.ParamsFor(first);
    ProtocolParams secondParams = host.ParamsFor(second);
    const size_t threadsBefore = ThreadsInProcess();
    {
        CPaProtocol protocol;
        ProtocolTesting::State(protocol).clock = &watchingClock;
        protocol.Init(&firstParams);
        protocol.Init(&secondParams);
        EXPECT_EQ(registrationPeriod, 400);
        EXPECT_EQ(ProtocolTesting::State(protocol).rtu, &second);

        // Threads of the first pair may still be on their way out; then only two remain, beside
        // the module's transfer engine and its one command watcher with its stall look.
        EXPECT_TRUE(WaitFor([&] { return ThreadsInProcess() == threadsBefore + 5; }));
        // The new command loop counts the queue itself once, on its first turn, before it
        // leaves the looking to the watcher; on a busy machine that turn may come late.
        std::this_thread::sleep_for(milliseconds(1000));
        ForgetClockCallers();
        host.queue.Forget();
        std::this_thread::sleep_for(milliseconds(500));
        EXPECT_EQ(ClockCallers().size(), 1u) << "threads running the service loop";
        // The command loop waits while the watcher counts for it.
        EXPECT_EQ(host.queue.Counters().size(), 1u) << "threads counting the queue";
        EXPECT_EQ(LiveCommandWatches(), 1) << "command loops";
        EXPECT_EQ(ThreadsInProcess(), threadsBefore + 5);
    }
    EXPECT_TRUE(WaitFor([&] { return ThreadsInProcess() == threadsBefore; }));

    const auto lines = StartLines(host);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].text, StartLine(kRxStartLine, 4));
    EXPECT_EQ(lines[1].text, StartLine(kTxStartLine, 4));
    EXPECT_EQ(lines[2].text, StartLine(kRxStartLine, 5));
    EXPECT_EQ(lines[3].text, StartLine(kTxStartLine, 5));
}

// An RTU object whose answers fail the way a host's own code may fail.
class ThrowingRtu final : public CRtuObject {
  public:
    explicit ThrowingRtu(bool numberThrows) : numberThrows_(numberThrows) {}
    int GetRtuNumber() override {
        if (numberThrows_) throw std::runtime_error("no number");
        return 11;
    }
    int GetTokenPeriod() override { return 60; }
    int GetRegistrationPeriod() override { throw std::runtime_error("no period"); }

  private:
    bool numberThrows_;
};

TEST(InitTest, NothingThrownByAHostObjectLeavesInitOrTheDestructor) {
    ProtocolTestHost host;
    const size_t threadsBefore = ThreadsInProcess();
    for (const bool numberThrows : {false, true}) {
        SCOPED_TRACE(numberThrows ? "the number throws too" : "the period throws");
        ThrowingRtu rtu(numberThrows);
        CountingRtu& unused = host.AddRtu(1);
        ProtocolParams params = host.ParamsFor(unused);
        params.rtu = &rtu;
        const size_t linesBefore = host.Lines().size();
        {
            CPaProtocol protocol;
            EXPECT_NO_THROW(protocol.Init(&params));
            EXPECT_EQ(ThreadsInProcess(), threadsBefore);  // it ended before the threads
        }
        const auto lines = host.Lines();
        if (numberThrows) {
            EXPECT_EQ(lines.size(), linesBefore);  // no number, no line
        } else {
            ASSERT_EQ(lines.size(), linesBefore + 1);
            EXPECT_EQ(lines.back().level, 4u);
            EXPECT_EQ(lines.back().text, "RTU[11] Init ended early on an internal error");
        }
    }
}

// Destroys the object at several moments of its threads' work: no thread may touch it
// afterwards (the sanitizer builds see to that), destruction is prompt, and nothing more
// reaches the host.
TEST(DestructionTest, StopsBothThreadsPromptlyAndForGood) {
    ProtocolTestHost host;
    CountingRtu& rtu = host.AddRtu(6);
    ProtocolParams params = host.ParamsFor(rtu);
    const size_t threadsBefore = ThreadsInProcess();
    for (const int delay : {0, 1, 7, 50, 120, 250}) {
        SCOPED_TRACE(delay);
        auto protocol = std::make_unique<CPaProtocol>();
        protocol->Init(&params);
        std::this_thread::sleep_for(milliseconds(delay));
        const auto begin = std::chrono::steady_clock::now();
        protocol.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - begin, milliseconds(1000));

        const size_t lines = host.Lines().size();
        const size_t reports = host.ReportCount();
        const int asked = rtu.numberAsked;
        std::this_thread::sleep_for(milliseconds(250));
        EXPECT_EQ(host.Lines().size(), lines);
        EXPECT_EQ(host.ReportCount(), reports);
        EXPECT_EQ(rtu.numberAsked, asked);
        EXPECT_TRUE(WaitFor([&] { return ThreadsInProcess() == threadsBefore; }));
    }
}

// A host that serves many RTUs destroys their objects one after another, so neither a loop's
// 100 ms sleep nor an exchange waiting on a silent server may hold up each destruction.
TEST(DestructionTest, ObjectsInSilentExchangesGoOneAfterAnotherAtOnce) {
    ProtocolTestHost host;
    RawTcpServer silent;  // accepts and never answers: every registration waits
    WriteIniFile(host.root(), "[LoginInfo]\nserver_urls=" + silent.BaseAddress() + "\n");
    constexpr int kObjects = 10;
    std::vector<std::unique_ptr<CPaProtocol>> protocols;
    std::vector<ProtocolParams> params;
    for (int i = 0; i < kObjects; ++i) params.push_back(host.ParamsFor(host.AddRtu(20 + i)));
    for (int i = 0; i < kObjects; ++i) {
        protocols.push_back(std::make_unique<CPaProtocol>());
        protocols.back()->Init(&params[static_cast<size_t>(i)]);
    }
    ASSERT_TRUE(silent.WaitForRequests(kObjects, milliseconds(5000)));

    const auto begin = std::chrono::steady_clock::now();
    for (auto& protocol : protocols) protocol.reset();
    // None waits out the rest of its poll (up to 1000 ms) or its loop's sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, milliseconds(kObjects * 100));
}

TEST(DestructionTest, AnObjectThatWasNeverStartedGoesAtOnce) {
    CProtocolBase* protocol = CreateProtocol();
    ASSERT_NE(protocol, nullptr);
    EXPECT_NE(dynamic_cast<CPaProtocol*>(protocol), nullptr);
    delete protocol;  // through the host's class, as the host does
}

TEST(SlotTest, ResultsAreFixedBeforeAndAfterInit) {
    ProtocolTestHost host;
    CountingRtu& rtu = host.AddRtu(8);
    ProtocolParams params = host.ParamsFor(rtu);
    std::unique_ptr<CProtocolBase> protocol(CreateProtocol());
    for (const bool initialised : {false, true}) {
        SCOPED_TRACE(initialised ? "after Init" : "before Init");
        if (initialised) protocol->Init(&params);
        EXPECT_EQ(protocol->Slot2(), 1);
        EXPECT_EQ(protocol->Slot3(), 1);
        for (const int argument : {0, 1, -1, INT_MAX}) EXPECT_EQ(protocol->Slot4(argument), 0);
        EXPECT_EQ(protocol->Slot6(), 0);
        const size_t lines = host.Lines().size();
        protocol->Slot7(1, 2);
        protocol->Slot7(-1, INT_MIN);
        if (!initialised) {
            EXPECT_EQ(host.Lines().size(), lines);
        }
    }
    auto* pa = dynamic_cast<CPaProtocol*>(protocol.get());
    ASSERT_NE(pa, nullptr);
    EXPECT_EQ(ProtocolTesting::State(*pa).rxflag, 0);  // slot 7 stopped nothing
    EXPECT_EQ(ProtocolTesting::State(*pa).txflag, 0);
}

}  // namespace
