#include "host-stand-in/stand_in_objects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "host/host_command.h"
#include "host/worker_thread.h"

namespace {

// The number's low byte also goes into the last byte, so a copy that stops short of the full
// command shows up: 10 is stored as 10 in both places.
HostCommand NumberedCommand(uint32_t number) {
    HostCommand command;
    host_command::WriteLe(command, 0, 4, number);
    command.bytes[HostCommand::kSize - 1] = static_cast<unsigned char>(number);
    return command;
}

uint32_t NumberOf(const HostCommand& command) {
    return host_command::ReadLe(command, 0, 4);
}

TEST(HostCommandTest, FieldsAreLittleEndianAtTheirOffsets) {
    HostCommand command;
    host_command::WriteLe(command, host_command::kSubsystemMaskOffset, 4, 0x80402001u);
    host_command::WriteLe(command, host_command::kZoneMaskOffset, 2, 0x8001u);
    // The zone mask 0x8001 gives 01 80 and the subsystem mask 0x80402001 gives 01 20 40 80, so the
    // second field must start right after the two bytes of the first.
    const unsigned char expected[] = {0x01, 0x80, 0x01, 0x20, 0x40, 0x80};
    for (size_t i = 0; i < sizeof expected; ++i) {
        EXPECT_EQ(command.bytes[host_command::kZoneMaskOffset + i], expected[i]) << i;
    }
    EXPECT_EQ(host_command::ReadLe(command, host_command::kSubsystemMaskOffset, 4), 0x80402001u);
    EXPECT_EQ(host_command::ReadLe(command, host_command::kZoneMaskOffset, 2), 0x8001u);
    // The type was not written, so this holds only if a new command starts zeroed and neither
    // write spills into that field.
    EXPECT_EQ(host_command::ReadLe(command, host_command::kTypeOffset, 2), 0u);
}

TEST(StandInCommandQueueTest, EachRtuHasItsOwnFifo) {
    StandInCommandQueue queue;
    HostCommand out;
    EXPECT_EQ(queue.Count(1), 0);
    EXPECT_EQ(queue.Get(1, &out), 0);
    queue.Pop(1);  // no effect on an empty queue

    queue.Push(1, NumberedCommand(10));
    queue.Push(2, NumberedCommand(20));
    queue.Push(1, NumberedCommand(11));
    EXPECT_EQ(queue.Count(1), 2);
    EXPECT_EQ(queue.Count(2), 1);
    EXPECT_EQ(queue.Count(3), 0);

    // Get copies the head and leaves it in place, all 528 bytes of it.
    ASSERT_NE(queue.Get(1, &out), 0);
    EXPECT_EQ(NumberOf(out), 10u);
    EXPECT_EQ(out.bytes[HostCommand::kSize - 1], 10);
    ASSERT_NE(queue.Get(1, &out), 0);
    EXPECT_EQ(NumberOf(out), 10u);
    EXPECT_EQ(queue.Count(1), 2);

    queue.Pop(1);
    ASSERT_NE(queue.Get(1, &out), 0);
    EXPECT_EQ(NumberOf(out), 11u);
    // A null target yields 0 even though command 11 is still queued.
    EXPECT_EQ(queue.Get(1, nullptr), 0);
    queue.Pop(1);
    EXPECT_EQ(queue.Count(1), 0);
    EXPECT_EQ(queue.Count(2), 1);
}

TEST(StandInCommandQueueTest, PushingAndDrainingOnTwoThreadsKeepsOrder) {
    constexpr uint32_t kCommands = 2000;
    StandInCommandQueue queue;
    std::thread pusher([&queue] {
        for (uint32_t i = 0; i < kCommands; ++i) queue.Push(5, NumberedCommand(i));
    });
    uint32_t expected = 0;
    // The deadline turns a lost command into a failed count instead of an endless loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (expected < kCommands && std::chrono::steady_clock::now() < deadline) {
        HostCommand out;
        // Count, Get and Pop are separate calls; the head stays the same between them because this
        // thread alone pops.
        if (queue.Count(5) > 0 && queue.Get(5, &out) != 0) {
            ASSERT_EQ(NumberOf(out), expected);
            queue.Pop(5);
            ++expected;
        }
    }
    pusher.join();
    EXPECT_EQ(expected, kCommands);
    EXPECT_EQ(queue.Count(5), 0);
}

TEST(StandInSinkTest, ForwardsEveryReportUnchanged) {
    std::vector<std::vector<int>> reports;
    StandInSink sink([&reports](uint16_t rtu, uint16_t kind, uint8_t value) {
        reports.push_back({rtu, kind, value});
    });
    CHostSink& host = sink;
    // 65535 is the largest 16-bit number; passed through a signed 16-bit type it would arrive as
    // -1.
    host.Report(65535, 2, 1);
    host.Report(1, 1, 0);
    EXPECT_EQ(reports, (std::vector<std::vector<int>>{{65535, 2, 1}, {1, 1, 0}}));
    StandInSink silent(nullptr);
    silent.Report(1, 1, 1);  // no handler: nothing happens
}

TEST(StandInRtuTest, AnswersItsNumberAndPeriods) {
    // 70000 does not fit in 16 bits and would be cut to 4464; -5 shows that a negative period is
    // not clamped.
    StandInRtu rtu(70000, 119, -5);
    CRtuObject& host = rtu;
    EXPECT_EQ(host.GetRtuNumber(), 70000);
    EXPECT_EQ(host.GetRegistrationPeriod(), 119);
    EXPECT_EQ(host.GetTokenPeriod(), -5);
}

void* MarkRun(void* argument) {
    static_cast<std::atomic<int>*>(argument)->fetch_add(1);
    return nullptr;
}

TEST(CreateWorkerThreadTest, RunsTheEntryWithItsArgument) {
    std::atomic<int> runs{0};
    EXPECT_NE(CreateWorkerThread(&MarkRun, &runs, 100), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // There is no thread handle to join here, so the counter is polled until the entry has run.
    while (runs == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(CreateWorkerThread(nullptr, &runs, 100), 0);
}

}  // namespace
