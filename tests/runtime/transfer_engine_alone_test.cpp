// The transfer engine on the module-thread helper, started through a scripted thread
// facility: a transfer handed over before the engine's thread runs waits in its queue and is
// carried out once the thread comes; one whose thread never comes is refused when the last
// use goes, not left hanging; and a use that comes while the old thread ends gets an engine
// that serves it.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "http/connect_http.h"
#include "pa/http_request.h"
#include "runtime/transfer_engine.h"
#include "runtime/transfer_library.h"
#include "tests/runtime/scripted_facility.h"
#include "tests/support/http_test_server.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

milliseconds Since(Clock::time_point begin) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - begin);
}

class TransferEngineAlone : public testing::Test {
  protected:
    void SetUp() override {
        InitialiseTransferLibrary();
        sound_.Reply("GET", "/manual/api/pa/zones", 200, "{\"zones\":[]}");
    }
    void TearDown() override { Facility().habit = FacilityHabit::kRunsAtOnce; }

    std::string ZonesUrl() const { return sound_.BaseUrl() + "/manual/api/pa/zones"; }

    HttpTestServer sound_;
};

TEST_F(TransferEngineAlone, ATransferHandedOverBeforeTheThreadRunsIsCarriedOutWhenItComes) {
    Facility().lateByMilliseconds = 1500;
    Facility().habit = FacilityHabit::kRunsLate;
    const auto begin = Clock::now();
    const TransferEngineUse use;
    EXPECT_LT(Since(begin), milliseconds(500)) << "the use waited for the thread";
    std::string reply;
    EXPECT_EQ(HttpRequest(ZonesUrl(), "", "", reply), kHttpReply);
    const milliseconds took = Since(begin);
    EXPECT_GE(took, milliseconds(1400)) << "carried out before the thread ran";
    EXPECT_LT(took, milliseconds(6000));
}

TEST_F(TransferEngineAlone, ATransferWhoseThreadNeverComesIsRefusedWhenTheLastUseGoes) {
    Facility().habit = FacilityHabit::kNeverRuns;
    auto transfer = std::make_shared<Transfer>();
    auto use = std::make_unique<TransferEngineUse>();
    ASSERT_TRUE(ConnectHttp(transfer->connection, ZonesUrl(), "", ""));
    ASSERT_TRUE(SubmitTransfer(transfer));
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_FALSE(transfer->done.load());
    // No thread took the start, so the last use gives it up without waiting.
    const auto ending = Clock::now();
    use.reset();
    EXPECT_LT(Since(ending), milliseconds(500));
    EXPECT_TRUE(transfer->done.load());
    EXPECT_EQ(transfer->result, CURLE_FAILED_INIT);
    EXPECT_EQ(transfer->connection.easy, nullptr);
    EXPECT_EQ(sound_.RequestCount(), 0u);
}

// A use taken right as the last one goes, round after round: whichever way the old thread's
// end falls, the new use's exchanges are carried out.
TEST_F(TransferEngineAlone, AUseThatComesWhileTheOldThreadEndsIsServed) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto first = std::make_unique<TransferEngineUse>();
        std::string reply;
        EXPECT_EQ(HttpRequest(ZonesUrl(), "", "", reply), kHttpReply);
        std::thread ender([&first] { first.reset(); });
        const TransferEngineUse second;
        ender.join();
        reply.clear();
        const auto begin = Clock::now();
        EXPECT_EQ(HttpRequest(ZonesUrl(), "", "", reply), kHttpReply);
        EXPECT_LT(Since(begin), milliseconds(3000));
    }
}

}  // namespace
