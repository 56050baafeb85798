/*
 * Installs a handler with SetHostLogHandler, logs through HostLog and checks what arrives. The
 * handler is shared by the whole process, so the fixture sets it before each test and clears it
 * afterwards; two tests replace it midway. HostLog returns 0 when the line was delivered and
 * something else when it was lost.
 */
#include "host/host_log.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Delivered {
    int rtuNumber;
    unsigned level;
    std::string line;
};

class HostLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetHostLogHandler([this](int rtuNumber, unsigned level, const std::string& line) {
            // Needed because one test logs from four threads at once.
            std::lock_guard<std::mutex> lock(mutex_);
            delivered_.push_back({rtuNumber, level, line});
        });
    }
    // The handler holds a pointer to this fixture, so it must be gone before the fixture is
    // destroyed.
    void TearDown() override { SetHostLogHandler({}); }

    // Returns a copy made under the lock, so callers can walk it freely.
    std::vector<Delivered> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return delivered_;
    }

    std::mutex mutex_;
    std::vector<Delivered> delivered_;
};

TEST_F(HostLogTest, DeliversTheFormattedBytesWithRtuAndLevel) {
    // GBK bytes of the full-width colon and two Chinese characters, passed as they are.
    const std::string gbk = "\xA3\xBA\xB4\xFA\xC2\xEB";
    EXPECT_EQ(HostLog(2, 7, 4, "%s%d", gbk.c_str(), 12), 0);
    // The percent sign is in an argument, so it would be damaged if the finished line were
    // formatted a second time.
    EXPECT_EQ(HostLog(2, -3, 1, "%s", "100% sure"), 0);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rtuNumber, 7);
    EXPECT_EQ(lines[0].level, 4u);
    EXPECT_EQ(lines[0].line, gbk + "12");
    EXPECT_EQ(lines[1].rtuNumber, -3);
    EXPECT_EQ(lines[1].line, "100% sure");
}

TEST_F(HostLogTest, LongLinesArriveWhole) {
    const std::string text(10000, 'x');
    HostLog(2, 1, 1, "%s", text.c_str());
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(Lines()[0].line, text);
}

TEST_F(HostLogTest, WithoutAHandlerLinesAreDropped) {
    SetHostLogHandler({});
    EXPECT_NE(HostLog(2, 1, 1, "%s", "lost"), 0);
    EXPECT_TRUE(Lines().empty());
}

TEST_F(HostLogTest, AThrowingHandlerLosesTheLineNotTheCaller) {
    SetHostLogHandler([](int, unsigned, const std::string&) { throw std::runtime_error("full"); });
    EXPECT_NE(HostLog(2, 1, 1, "%s", "lost"), 0);
}

TEST_F(HostLogTest, CallsFromManyThreadsEachArriveWhole) {
    constexpr int kThreads = 4;
    constexpr int kLinesEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLinesEach; ++i) HostLog(2, t, 1, "thread %d line %d", t, i);
        });
    }
    for (auto& thread : threads) thread.join();
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLinesEach));
    // next[t] is the line number expected from thread t. Threads may interleave in any way, but
    // each one's own lines must arrive in order. The assertions in the loop guard the index.
    std::vector<int> next(kThreads, 0);
    for (const auto& line : lines) {
        ASSERT_GE(line.rtuNumber, 0);
        ASSERT_LT(line.rtuNumber, kThreads);
        EXPECT_EQ(line.line, "thread " + std::to_string(line.rtuNumber) + " line " +
                                 std::to_string(next[line.rtuNumber]++));
    }
}

}  // namespace
