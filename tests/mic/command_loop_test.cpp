// The command thread's handling of the host's queue, without a PA server: which commands
// start an exchange, that every copied command is removed, that a failed copy is retried
// after the turn's sleep, that the queue drains without it, and that no exception from a
// host object ends the thread. Exchanges go to a port that refuses connections.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "protocol/pa_protocol_testing.h"
#include "tests/mic/mic_rig.h"
#include "tests/mic/mic_test_commands.h"
#include "tests/support/refusing_address.h"

namespace {

using std::chrono::milliseconds;
using Call = ScriptedQueue::Call;

constexpr auto kLoopSleep = milliseconds(100);

std::vector<SinkReport> Answers(const std::vector<SinkReport>& reports) {
    std::vector<SinkReport> answers;
    for (const SinkReport& r : reports) {
        if (r.kind == kReportCommandAnswer) answers.push_back(r);
    }
    return answers;
}

std::vector<std::string> TextsAtLevel(const std::vector<LogLine>& lines, unsigned level) {
    std::vector<std::string> texts;
    for (const LogLine& line : lines) {
        if (line.level == level) texts.push_back(line.text);
    }
    return texts;
}

milliseconds Between(const ScriptedQueue::Record& earlier, const ScriptedQueue::Record& later) {
    return std::chrono::duration_cast<milliseconds>(later.at - earlier.at);
}

TEST(CommandLoop, CommandsItIgnoresAreRemovedWithoutATrace) {
    struct Case {
        const char* name;
        HostCommand command;
    };
    CommandFields otherType;
    otherType.type = 25;
    CommandFields typeHighByte;
    typeHighByte.type = 26 + 256;
    CommandFields subCommand2;
    subCommand2.subCommand = 2;
    subCommand2.stopFlag = 1;
    CommandFields subCommand0;
    subCommand0.subCommand = 0;
    const Case cases[] = {
        {"type 25", MakeCommand(otherType)},         {"type 282", MakeCommand(typeHighByte)},
        {"sub-command 2", MakeCommand(subCommand2)}, {"sub-command 0", MakeCommand(subCommand0)},
        {"stop, flag 0", StopCommand(1, 0)},         {"stop, flag 2", StopCommand(1, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefusingAddress refusing;
        MicRig rig(refusing.BaseAddress());
        ProtocolTesting::State(rig.protocol()).needRegister = 0;
        ProtocolTesting::State(rig.protocol()).needToken = 0;
        rig.queue.Push(c.command);
        rig.StartCommandThread();
        ASSERT_TRUE(rig.WaitForPops(1));
        EXPECT_TRUE(rig.Reports().empty());
        EXPECT_TRUE(rig.Lines().empty());
        // In particular a dropped stop never leaves the service loop held back.
        EXPECT_EQ(ProtocolTesting::State(rig.protocol()).idle, 1);
        EXPECT_EQ(ProtocolTesting::State(rig.protocol()).needRegister, 0);
        EXPECT_EQ(ProtocolTesting::State(rig.protocol()).needToken, 0);
    }
}

TEST(CommandLoop, FailedCopyLeavesTheCommandAndRetriesAfterTheSleep) {
    for (const int failures : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << failures << " failed copies");
        RefusingAddress refusing;
        MicRig rig(refusing.BaseAddress());
        rig.queue.FailGets(failures);
        rig.queue.Push(StopCommand(2));
        rig.StartCommandThread();
        ASSERT_TRUE(rig.WaitForPops(1));
        ASSERT_TRUE(WaitFor([&] { return rig.Reports().size() == 2; }, std::chrono::seconds(10)));
        EXPECT_EQ(rig.Reports(), (std::vector<SinkReport>{{7, 1, 0}, {7, 2, 0}}));

        const std::vector<ScriptedQueue::Record> records = rig.queue.Records();
        ASSERT_GE(records.size(), static_cast<size_t>(2 * failures + 3));
        for (int turn = 0; turn < failures; ++turn) {
            const auto& count = records[2 * turn];
            const auto& get = records[2 * turn + 1];
            const auto& nextCount = records[2 * turn + 2];
            EXPECT_EQ(NameOf(count.call), "count");
            EXPECT_EQ(NameOf(get.call), "get");
            EXPECT_TRUE(get.failed);
            EXPECT_EQ(NameOf(nextCount.call), "count");
            EXPECT_GE(Between(get, nextCount), kLoopSleep);
        }
        EXPECT_EQ(NameOf(records[2 * failures + 1].call), "get");
        EXPECT_FALSE(records[2 * failures + 1].failed);
        EXPECT_EQ(NameOf(records[2 * failures + 2].call), "pop");
        EXPECT_EQ(rig.queue.Pops(), 1);
    }
}

TEST(CommandLoop, QueuedCommandsAreHandledWithoutAPause) {
    RefusingAddress refusing;
    MicRig rig(refusing.BaseAddress());
    rig.queue.Push(StartCommand(1, 0x0001, 0x1));
    rig.queue.Push(StopCommand(1));
    rig.queue.Push(StartCommand(2, 0x0002, 0x2));
    rig.StartCommandThread();
    ASSERT_TRUE(rig.WaitForPops(3));
    ASSERT_TRUE(WaitFor([&] { return rig.Reports().size() == 6; }, std::chrono::seconds(10)));
    EXPECT_EQ(Answers(rig.Reports()), (std::vector<SinkReport>{{7, 2, 0}, {7, 2, 0}, {7, 2, 0}}));

    const std::vector<ScriptedQueue::Record> records = rig.queue.Records();
    ASSERT_GE(records.size(), 10u);
    const char* expected[] = {"count", "get",   "pop", "count", "get",
                              "pop",   "count", "get", "pop",   "count"};
    for (size_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(NameOf(records[i].call), expected[i]);
        EXPECT_FALSE(records[i].failed);
    }
    // The sleep of a turn would show as at least 100 ms between a pop and the next copy.
    for (const size_t pop : {2u, 5u}) {
        SCOPED_TRACE(pop);
        EXPECT_LT(Between(records[pop], records[pop + 2]), kLoopSleep);
    }
}

TEST(CommandLoop, QueueAndReportsUseTheRtuNumberTheirOwnWay) {
    RigOptions options;
    options.rtuNumber = 0x10000 + 9;
    RefusingAddress refusing;
    MicRig rig(refusing.BaseAddress(), options);
    rig.queue.Push(StopCommand(1));
    rig.StartCommandThread();
    ASSERT_TRUE(rig.WaitForPops(1));
    ASSERT_TRUE(WaitFor([&] { return rig.Reports().size() == 2; }, std::chrono::seconds(10)));
    // Reports carry the low 16 bits; the queue is asked with the whole number.
    EXPECT_EQ(rig.Reports(), (std::vector<SinkReport>{{9, 1, 0}, {9, 2, 0}}));
    for (const ScriptedQueue::Record& record : rig.queue.Records()) {
        EXPECT_EQ(record.rtuNumber, 0x10000 + 9);
    }
}

enum class Inject {
    kCountThrows,
    kGetThrows,
    kPopThrows,
    kLinkReportThrows,
    kAnswerThrows,
    kRtuNumberThrowsInRequest,  // asked before the exchange, once the service loop is held
    kRtuNumberThrowsAtStart,    // the thread's own first question
};

void Arrange(MicRig& rig, Inject inject) {
    rig.UseThrowingSink();
    rig.UseThrowingRtu();
    switch (inject) {
        case Inject::kCountThrows:
            return rig.queue.ThrowOnNext(Call::kCount);
        case Inject::kGetThrows:
            return rig.queue.ThrowOnNext(Call::kGet);
        case Inject::kPopThrows:
            return rig.queue.ThrowOnNext(Call::kPop);
        case Inject::kLinkReportThrows:
            return rig.throwingSink.ThrowOnNext(kReportLinkState);
        case Inject::kAnswerThrows:
            return rig.throwingSink.ThrowOnNext(kReportCommandAnswer);
        case Inject::kRtuNumberThrowsInRequest:
            return rig.throwingRtu.ThrowOnCall(2);
        case Inject::kRtuNumberThrowsAtStart:
            return rig.throwingRtu.ThrowOnCall(1);
    }
}

constexpr char kTurnError[] = "RTU[7] txprocess: a queue turn ended early on an internal error";
constexpr char kCommandError[] = "RTU[7] txprocess: a command ended early on an internal error";

TEST(CommandLoop, NoExceptionFromAHostObjectEndsTheThread) {
    struct Case {
        const char* name;
        Inject inject;
        std::vector<SinkReport> reports;  // of the first command
        const char* errorLine;
        int copies;  // times the first command was copied and handled
    };
    const std::vector<SinkReport> linkDownAnswer0 = {{7, 1, 0}, {7, 2, 0}};
    const Case cases[] = {
        {"count throws", Inject::kCountThrows, linkDownAnswer0, kTurnError, 1},
        {"get throws", Inject::kGetThrows, linkDownAnswer0, kTurnError, 1},
        // A pop that threw removed nothing, so the command comes round again; sent and
        // answered already, it is removed without being sent or answered again.
        {"pop throws", Inject::kPopThrows, linkDownAnswer0, kTurnError, 2},
        // Handling that threw still ends in an answer, 0, and lets the service loop go on.
        {"link report throws", Inject::kLinkReportThrows, {{7, 2, 0}}, kCommandError, 1},
        {"RTU number throws in the request",
         Inject::kRtuNumberThrowsInRequest,
         {{7, 2, 0}},
         kCommandError,
         1},
        {"answer throws",
         Inject::kAnswerThrows,
         {{7, 1, 0}},
         "RTU[7] txprocess: a command answer ended early on an internal error",
         1},
        // No number is known yet when the first question fails; the next turn asks again.
        {"RTU number throws at start", Inject::kRtuNumberThrowsAtStart, linkDownAnswer0,
         "RTU[0] txprocess: a queue turn ended early on an internal error", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefusingAddress refusing;
        MicRig rig(refusing.BaseAddress());
        Arrange(rig, c.inject);
        rig.queue.Push(StopCommand(1));
        rig.StartCommandThread();
        ASSERT_TRUE(rig.WaitForPops(1));
        ASSERT_TRUE(WaitFor([&] { return rig.Reports().size() == c.reports.size(); },
                            std::chrono::seconds(10)));
        EXPECT_EQ(rig.Reports(), c.reports);
        EXPECT_EQ(ProtocolTesting::State(rig.protocol()).idle, 1);
        const std::vector<std::string> errors = TextsAtLevel(rig.Lines(), 4);
        EXPECT_NE(std::find(errors.begin(), errors.end(), c.errorLine), errors.end());
        int copies = 0;
        for (const auto& record : rig.queue.Records()) {
            if (record.call == Call::kGet && !record.failed) ++copies;
        }
        EXPECT_EQ(copies, c.copies);

        // The thread goes on with the next command.
        const size_t before = rig.Reports().size();
        rig.queue.Push(StopCommand(1));
        ASSERT_TRUE(
            WaitFor([&] { return rig.Reports().size() == before + 2; }, std::chrono::seconds(10)));
        EXPECT_EQ(rig.Reports().back(), (SinkReport{7, 2, 0}));
    }
}

}  // namespace
