// The transfer engine on the module-thread helper, beside a scripted thread facility: the
// engine's thread is the module's own, so whatever the facility does an exchange is carried
// out at once; and a use that comes while the old thread ends (even after it decided to leave)
// gets an engine that serves it.

#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "pa/http_request.h"
#include "runtime/transfer_engine.h"
#include "runtime/transfer_library.h"
#include "tests/mic/mic_gate.h"
#include "tests/runtime/scripted_facility.h"
#include "tests/support/http_test_server.h"
#include "tests/support/wait_for.h"

namespace {

// Holds the next engine thread that ends, in its last steps (the clean-up of its multi
// handle, after it decided to leave and before the helper counts it out), until `release`
// opens.
struct HeldCleanup {
    std::atomic<bool> armed{false};
    std::atomic<bool> held{false};
    Gate release;
};

HeldCleanup& Cleanup() {
    static HeldCleanup* const held = new HeldCleanup;
    return *held;
}

}  // namespace

// Stands in for libcurl's own, which only an engine thread that has left its loop calls here:
// holds that thread when armed, then cleans up as libcurl does.
extern "C" CURLMcode curl_multi_cleanup(CURLM* multi) {
    using RealCleanup = CURLMcode (*)(CURLM*);
    static const auto real = reinterpret_cast<RealCleanup>(dlsym(RTLD_NEXT, "curl_multi_cleanup"));
    HeldCleanup& cleanup = Cleanup();
    if (cleanup.armed.exchange(false)) {
        cleanup.held = true;
        cleanup.release.Wait(std::chrono::seconds(20));
    }
    return real(multi);
}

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

// The engine's thread is the module's own: whatever the host's facility does (never run a
// thread, run it late, run it on the asking thread), a use returns at once and an exchange
// handed over is carried out at once.
TEST_F(TransferEngineAlone, AnEngineRunsWhateverTheFacilityDoes) {
    for (const FacilityHabit habit : {FacilityHabit::kNeverRuns, FacilityHabit::kRunsLate,
                                      FacilityHabit::kRunsOnAskingThread}) {
        SCOPED_TRACE(static_cast<int>(habit));
        Facility().lateByMilliseconds = 3000;
        Facility().habit = habit;
        const int asked = Facility().asked;
        const auto begin = Clock::now();
        auto use = std::make_unique<TransferEngineUse>();
        EXPECT_LT(Since(begin), milliseconds(500)) << "the use waited for the thread";
        std::string reply;
        EXPECT_EQ(HttpRequest(ZonesUrl(), "", "", reply), kHttpReply);
        EXPECT_LT(Since(begin), milliseconds(2000));
        EXPECT_EQ(Facility().asked, asked);
        const auto ending = Clock::now();
        use.reset();
        EXPECT_LT(Since(ending), milliseconds(1000));
    }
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

// The old thread has decided to leave and is held in its last steps when the new use comes:
// the new use's exchanges are carried out all the same (by a thread of its own).
TEST_F(TransferEngineAlone, AUseThatComesAfterTheOldThreadDecidedToLeaveIsServed) {
    auto first = std::make_unique<TransferEngineUse>();
    std::string reply;
    ASSERT_EQ(HttpRequest(ZonesUrl(), "", "", reply), kHttpReply);
    Cleanup().armed = true;
    std::thread ender([&first] { first.reset(); });
    const bool held = WaitFor([] { return Cleanup().held.load(); }, std::chrono::seconds(10));
    const TransferEngineUse second;
    Cleanup().release.Open();
    ender.join();
    ASSERT_TRUE(held) << "the engine thread never came to its last steps";
    reply.clear();
    const auto begin = Clock::now();
    EXPECT_EQ(HttpRequest(ZonesUrl(), "", "", reply), kHttpReply);
    EXPECT_LT(Since(begin), milliseconds(3000));
}

}  // namespace
