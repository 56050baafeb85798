// The pacing of failed logins: the pause after each failure in a row, its random shortening,
// and when a service cycle may run again.

#include "login/retry_backoff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <vector>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(RetryPause, DoublesFromATenthOfASecondUpToTheMaximum) {
    // The draw is 0.0, so nothing is shortened and the bare schedule shows: failure 5 gives 100 ms
    // * 2^4 = 1600 ms, and failure 6 would give 3200 ms but is cut to the 2 s maximum.
    std::vector<milliseconds> pauses;
    for (uint32_t failures = 1; failures <= 8; ++failures) {
        pauses.push_back(RetryPause(failures, seconds(2), 0.0));
    }
    EXPECT_EQ(pauses,
              (std::vector<milliseconds>{milliseconds(100), milliseconds(200), milliseconds(400),
                                         milliseconds(800), milliseconds(1600), milliseconds(2000),
                                         milliseconds(2000), milliseconds(2000)}));
}

TEST(RetryPause, NoFailureOrNoMaximumGivesNoPause) {
    EXPECT_EQ(RetryPause(0, seconds(60), 0.5), milliseconds(0));
    // A maximum of zero or less switches the pause off however many failures there were, even at
    // the largest count the type can hold.
    for (const uint32_t failures : {1u, 2u, 40u, UINT32_MAX}) {
        SCOPED_TRACE(failures);
        EXPECT_EQ(RetryPause(failures, milliseconds(0), 0.5), milliseconds(0));
        EXPECT_EQ(RetryPause(failures, milliseconds(-1000), 0.5), milliseconds(0));
    }
}

TEST(RetryPause, AnyCountOfFailuresEndsAtTheMaximum) {
    // 17 is the first count to reach an hour: 16 failures give 100 ms * 2^15 = 3276.8 s, 17 would
    // give 6553.6 s. The larger counts would overflow a doubling that was not bounded.
    for (const uint32_t failures : {17u, 32u, 64u, 1000000u, UINT32_MAX}) {
        SCOPED_TRACE(failures);
        EXPECT_EQ(RetryPause(failures, seconds(3600), 0.0), seconds(3600));
    }
}

TEST(RetryPause, TheDrawShortensByUpToAFifth) {
    const struct {
        double shortening;
        milliseconds pause;
    } cases[] = {
        {0.0, milliseconds(1600)},
        {0.5, milliseconds(1440)},
        {0.999999, milliseconds(1280)},
        // Draws outside [0, 1) are held to it: never longer, never shorter than a fifth off.
        {-3.0, milliseconds(1600)},
        {7.0, milliseconds(1280)},
    };
    // Five failures give 1600 ms, well under the 10 s maximum, so only the draw changes the
    // result. A draw of 0.5 takes off half of a fifth: 1600 - 160 = 1440 ms.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shortening);
        EXPECT_EQ(RetryPause(5, seconds(10), c.shortening), c.pause);
    }
}

TEST(LoginPacing, WithoutAMaximumEveryCycleIsDue) {
    LoginPacing pacing(milliseconds(0), 1);
    const auto now = LoginPacing::Clock::now();
    for (int i = 0; i < 50; ++i) pacing.LoginFailed(now);
    EXPECT_TRUE(pacing.Due(now));
    // With no maximum the failures are not even counted, so the count stays at zero after fifty
    // calls.
    EXPECT_EQ(pacing.Failures(), 0u);
}

TEST(LoginPacing, EachFailurePausesLongerAndEndRestartsFromTheFirstPause) {
    LoginPacing pacing(seconds(30), 7);
    auto now = LoginPacing::Clock::now();
    EXPECT_TRUE(pacing.Due(now));
    // The expected pause before shortening. The draw inside the object is random, so each pause is
    // checked against a range from four fifths of this value up to the value itself.
    milliseconds nominal(100);
    for (int failure = 1; failure <= 12; ++failure) {
        SCOPED_TRACE(failure);
        pacing.LoginFailed(now);
        const auto pause = pacing.ResumeAt() - now;
        EXPECT_LE(pause, nominal);
        EXPECT_GE(pause, nominal * 4 / 5);
        EXPECT_FALSE(pacing.Due(now));
        EXPECT_FALSE(pacing.Due(pacing.ResumeAt() - milliseconds(1)));
        EXPECT_TRUE(pacing.Due(pacing.ResumeAt()));
        // The next failure happens at the very moment the pause ends, so each pause is measured
        // from its own start.
        now = pacing.ResumeAt();
        // Failure 9 has 25.6 s and failure 10 would have 51.2 s, so the last three rounds run at
        // the 30 s maximum.
        nominal = std::min<milliseconds>(nominal * 2, seconds(30));
    }
    pacing.End();
    EXPECT_EQ(pacing.Failures(), 0u);
    EXPECT_TRUE(pacing.Due(now));
    // Had End kept the count, this pause would be at least 24 s.
    pacing.LoginFailed(now);
    EXPECT_LE(pacing.ResumeAt() - now, milliseconds(100));
}

// RTUs that failed together must not all come back at the same instant.
TEST(LoginPacing, PausesAtTheMaximumSpreadOverTheFifthBelowIt) {
    std::set<long long> pauses;
    const auto now = LoginPacing::Clock::now();
    for (uint32_t seed = 1; seed <= 100; ++seed) {
        LoginPacing pacing(seconds(10), seed);
        // Ten failures would give 51.2 s, so each object is at its 10 s maximum and only its seed
        // decides where between 8 and 10 s it lands.
        for (int i = 0; i < 10; ++i) pacing.LoginFailed(now);
        const auto pause = std::chrono::duration_cast<milliseconds>(pacing.ResumeAt() - now);
        ASSERT_LE(pause, seconds(10));
        ASSERT_GE(pause, seconds(8));
        pauses.insert(pause.count());
    }
    // The set drops equal pauses, so its size tells how many different ones the hundred seeds
    // gave. The limits leave room for some to coincide.
    EXPECT_GT(pauses.size(), 50u);
    EXPECT_LT(*pauses.begin(), 8500);
    EXPECT_GT(*pauses.rbegin(), 9500);
}

}  // namespace
