// The soak's checks themselves, on made-up records: each catches the fault it is there for,
// and the lines of the two programs read as they are written.

#include "tests/soak/soak_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/soak/soak_events.h"

namespace {

// Builds small made-up records of a soak run and feeds them to the checks, expecting a clean run
// to pass and each spoiled one to give the right finding. The helpers at the top make single
// commands, host reports and server requests; RecordedRun combines them into one consistent run,
// which a table of cases then damages one edit at a time. Link recovery, memory growth and the
// search for secrets get their own data below. The last tests pass literal output lines to the
// readers that produce such records, and send start codes there and back.
SentCommand Start(int rtu, uint32_t sequence, double at) {
    return {rtu, CommandKind::kStart, StartCode(rtu, sequence), at};
}
SentCommand Stop(int rtu, double at) {
    return {rtu, CommandKind::kStop, 0, at};
}
SentCommand Dropped(int rtu, double at) {
    return {rtu, CommandKind::kIgnored, 0, at};
}
// Kind 2 marks a report that answers a command, with value 1 for yes and 0 for no. It carries no
// sequence number, so it can be tied to its command only by its place among the answers of the
// same RTU.
HostReport Answer(int rtu, int value, double at) {
    return {rtu, 2, value, at};
}
// Kind 1 marks a link report, with value 1 for a link that is up and 0 for one that is down.
HostReport Link(int rtu, int value, double at) {
    return {rtu, 1, value, at};
}
SimMicRequest StartOnWire(int rtu, uint32_t sequence, bool accepted, double at) {
    return {true, StartCode(rtu, sequence), accepted, at};
}
// A stop has no subsystem mask and hence no code, so the request can't be traced to an RTU. That
// is why stops are compared by totals alone.
SimMicRequest StopOnWire(bool accepted, double at) {
    return {false, std::nullopt, accepted, at};
}

// A run in which RTU 1 starts (accepted), drops one command, stops (accepted), and starts
// again (refused); RTU 2 starts once, and that request never reached the server.
struct RecordedRun {
    std::vector<SentCommand> commands = {Start(1, 1, 1.0), Dropped(1, 1.1), Stop(1, 1.2),
                                         Start(2, 1, 1.3), Start(1, 2, 1.4)};
    // The order within one RTU matters, not the order of the times: RTU 1's answers 1, 1, 0 belong
    // to start #1, the stop and start #2. The 0 of RTU 2 at 9.0 s may therefore stand before RTU
    // 1's answer at 1.7 s. The cases below address these entries by index, so a new entry belongs
    // at the end, or the indices must move with it.
    std::vector<HostReport> reports = {Answer(1, 1, 1.5), Answer(1, 1, 1.6), Answer(2, 0, 9.0),
                                       Answer(1, 0, 1.7)};
    // The order of this list is the order of arrival at the server. Start #1 of RTU 2 is left out
    // on purpose, which makes its 0 a correct answer.
    std::vector<SimMicRequest> onWire = {StartOnWire(1, 1, true, 1.45), StopOnWire(true, 1.55),
                                         StartOnWire(1, 2, false, 1.65)};
};

// One way to damage the clean run, with the number of findings it must cause and the exact text of
// the first.
struct AnswerCase {
    const char* name;
    std::function<void(RecordedRun&)> spoil;  // empty: the clean run
    size_t findings;
    const char* first;  // the first finding, or ""
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter.
// Without it, a failing case would be shown as raw bytes.
void PrintTo(const AnswerCase& answerCase, std::ostream* out) {
    *out << answerCase.name;
}

// Each edit is kept small enough to set off the intended finding and as little else as possible.
// Where the stop becomes a dropped command, two are expected: the count is off, and with answers
// paired in order the stop's 1 falls to start #2, which the server refused. In the case of the no
// long after acceptance, the answer at 5.0 s comes 3.55 s after the request at 1.45 s, beyond the
// window of 2 s that the test passes.
const AnswerCase kAnswerCases[] = {
    {"CleanRun", {}, 0, ""},
    {"LostAnswer", [](RecordedRun& run) { run.reports.pop_back(); }, 1,
     "RTU 1: 2 answers to 3 commands that want one"},
    {"AnswerTwice", [](RecordedRun& run) { run.reports.push_back(Answer(2, 0, 9.5)); }, 1,
     "RTU 2: 2 answers to 1 commands that want one"},
    {"AnswerToADroppedCommand", [](RecordedRun& run) { run.commands[2] = Dropped(1, 1.2); }, 2,
     "RTU 1: 3 answers to 2 commands that want one"},
    {"AnswerFromAnRtuWithoutCommands",
     [](RecordedRun& run) { run.reports.push_back(Answer(3, 1, 2)); }, 1,
     "RTU 3 answered, but no command was sent to it"},
    {"YesThatTheServerRefused", [](RecordedRun& run) { run.reports[3].value = 1; }, 1,
     "start #2 of RTU 1 answered 1, but the server did not accept it"},
    {"YesThatTheServerNeverSaw", [](RecordedRun& run) { run.reports[2].value = 1; }, 1,
     "start #1 of RTU 2 answered 1, but the server never saw it"},
    {"NoThatTheServerAcceptedLongBefore",
     [](RecordedRun& run) { run.reports[0] = Answer(1, 0, 5.0); }, 1,
     "start #1 of RTU 1 answered 0 at 5.000 s, though the server accepted it at 1.450 s"},
    {"SentTwice",
     [](RecordedRun& run) {
         // The repeat goes directly behind the original, before start #2. At the end of the list
         // it would also arrive after a later start, and the case would no longer show the double
         // sending alone.
         run.onWire.insert(run.onWire.begin() + 1, StartOnWire(1, 1, false, 1.5));
     },
     1, "start #1 of RTU 1 went to the server 2 times"},
    {"NeverSent", [](RecordedRun& run) { run.onWire.push_back(StartOnWire(2, 7, false, 1.9)); }, 1,
     "the server saw start #7 of RTU 2, which was never sent"},
    {"AnsweredBeforeSent", [](RecordedRun& run) { run.reports[2].at = 1.0; }, 1,
     "RTU 2: answer 1 came before its command was sent"},
    {"OvertakenAndStillAnsweredYes",
     [](RecordedRun& run) { std::swap(run.onWire[0], run.onWire[2]); }, 1,
     "start #1 of RTU 1 reached the server after #2 and was still answered 1"},
    {"MoreStopYesesThanTheServerAccepted", [](RecordedRun& run) { run.onWire[1].accepted = false; },
     1, "1 stops answered 1, but the server accepted only 0"},
};

class AnswerCheck : public testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerCheck, FindsWhatIsWrong) {
    RecordedRun run;
    // Calling an empty std::function throws std::bad_function_call, so the clean case has to skip
    // the edit.
    if (GetParam().spoil) GetParam().spoil(run);
    const AnswerTally tally = CheckAnswers(run.commands, run.reports, run.onWire, 2.0);
    EXPECT_EQ(tally.findings.count, GetParam().findings);
    if (GetParam().findings > 0) {
        // A fatal assertion, because the next line reads element 0, which an empty list doesn't
        // have.
        ASSERT_FALSE(tally.findings.first.empty());
        EXPECT_EQ(tally.findings.first[0], GetParam().first);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, AnswerCheck, testing::ValuesIn(kAnswerCases),
                         [](const testing::TestParamInfo<AnswerCase>& param) {
                             // GoogleTest requires these names to be unique and made of letters,
                             // digits and underscores, which limits what a case may be called.
                             return std::string(param.param.name);
                         });

TEST(AnswerCheck, CountsTheCleanRun) {
    RecordedRun run;
    const AnswerTally tally = CheckAnswers(run.commands, run.reports, run.onWire, 2.0);
    // Three starts were sent, but two are expected on the wire, since RTU 2's never arrived. The
    // two ones are start #1 and the stop. Neither zero is late, because neither of those starts
    // was accepted.
    EXPECT_EQ(tally.starts, 3u);
    EXPECT_EQ(tally.stops, 1u);
    EXPECT_EQ(tally.ignored, 1u);
    EXPECT_EQ(tally.answers, 4u);
    EXPECT_EQ(tally.ones, 2u);
    EXPECT_EQ(tally.zeros, 2u);
    EXPECT_EQ(tally.startsOnWire, 2u);
    EXPECT_EQ(tally.stopsAccepted, 1u);
    EXPECT_EQ(tally.stopOnes, 1u);
    EXPECT_EQ(tally.lateZeros, 0u);
}

// The server's reply left as the exchange gave up: a 0 within the window is late, not wrong,
// and a request overtaken on the server's side was given up, so its 0 is expected.
TEST(AnswerCheck, ALateNoAndAnOvertakenNoAreFine) {
    // The answer at 3.4 s comes 1.95 s after the acceptance at 1.45 s, just inside the window of 2
    // s. The swap changes the order of arrival but not the times, so the same answer is both late
    // and overtaken, and is still counted once as a late 0.
    RecordedRun run;
    run.reports[0] = Answer(1, 0, 3.4);
    std::swap(run.onWire[0], run.onWire[2]);
    const AnswerTally tally = CheckAnswers(run.commands, run.reports, run.onWire, 2.0);
    EXPECT_TRUE(tally.findings.empty()) << tally.findings.first[0];
    EXPECT_EQ(tally.lateZeros, 1u);
}

// The faults end at 100 s. RTU 1's 0 at 99 s is too early to count and its 0 at 200 s lies past
// the end of the watched time, 150 s. RTU 2's 0 at 105 s is no loss, as its link had not come back
// yet; it returns at 110 s, which makes 10 s the slowest recovery.
TEST(LinkRecoveryCheck, EveryRtuBackInTimeAndNoLinkLostLater) {
    const std::vector<HostReport> reports = {Link(1, 0, 99),  Link(1, 1, 101), Link(2, 0, 105),
                                             Link(2, 1, 110), Link(3, 1, 104), Link(1, 0, 200)};
    const LinkRecovery clean = CheckLinkRecovery(reports, {1, 2, 3}, 100, 18, 150);
    EXPECT_TRUE(clean.findings.empty());
    EXPECT_DOUBLE_EQ(clean.slowest, 10);

    // The same reports under a limit of 8 s and watched until 201 s: RTU 1's late 0 now counts,
    // RTU 2's 10 s are too long, and RTU 4 has no report at all.
    const LinkRecovery slow = CheckLinkRecovery(reports, {1, 2, 3, 4}, 100, 8, 201);
    EXPECT_EQ(slow.findings.first, (std::vector<std::string>{
                                       "RTU 1 reported link 0 100.000 s after the faults ended",
                                       "RTU 2 reported link 1 only 10.000 s after the faults ended",
                                       "RTU 4 never reported link 1 after the faults ended"}));
}

// Samples with these VmRSS peaks in MiB: the warm-up phase, each fault cycle, the quiet end.
std::vector<MemorySample> PeakSamples(const std::vector<double>& peaksMiB) {
    std::vector<MemorySample> samples;
    for (size_t cycle = 0; cycle < peaksMiB.size(); ++cycle) {
        const long peak = static_cast<long>(peaksMiB[cycle] * 1024);
        // Each phase gets two samples, the first 500 KiB below the peak, so a check that took the
        // first sample of a phase instead of the highest would give wrong peaks.
        samples.push_back({static_cast<double>(cycle), static_cast<int>(cycle), peak - 500, peak});
        samples.push_back({cycle + 0.5, static_cast<int>(cycle), peak, peak});
    }
    return samples;
}

// Adds `perCycleMiB` for each fault cycle gone by, to every later peak.
std::vector<double> WithLeak(std::vector<double> peaksMiB, double perCycleMiB) {
    // Starts at 1 because the warm-up phase at index 0 comes before any fault cycle. With 1 MiB
    // per cycle, the peaks at indices 1, 2 and 3 rise by 1, 2 and 3 MiB.
    for (size_t cycle = 1; cycle < peaksMiB.size(); ++cycle) {
        peaksMiB[cycle] += perCycleMiB * static_cast<double>(cycle);
    }
    return peaksMiB;
}

// Runs of 10 cycles as the soak measured them (two each): the heap climbs for several cycles and
// then levels off. And 24 cycles over TLS, 34.5 MiB in the first, flat at 39 to 41 MiB from the
// ninth.
const std::vector<double> kTlsOverTen = {23.9, 33.7, 37.6, 37.1, 37.5, 38.8,
                                         38.8, 38.4, 38.8, 39.2, 39.9, 36.7};
const std::vector<double> kPlainOverTen = {17.4, 23.7, 25.1, 25.8, 26.3, 27.0,
                                           27.8, 28.3, 28.5, 28.6, 28.1, 28.0};
const std::vector<double> kTlsOverTenAgain = {25.1, 34.0, 37.3, 37.8, 36.8, 38.3,
                                              38.3, 38.6, 38.4, 39.5, 39.7, 37.6};
const std::vector<double> kPlainOverTenAgain = {17.5, 23.5, 24.9, 25.6, 27.0, 27.5,
                                                27.3, 27.7, 28.0, 28.6, 28.9, 28.3};
const std::vector<double> kTlsOverTwentyFour = {
    22.0, 34.5, 36.4, 37.8, 38.6, 39.0, 39.3, 38.9, 39.1, 40.7, 39.4, 40.1, 39.6,
    40.3, 39.2, 40.6, 39.8, 39.1, 40.2, 39.9, 40.5, 39.3, 40.0, 39.7, 40.4, 39.6};
// A leak of one directory reply (1 KiB) per RTU and poll cycle: 100 RTUs, 11 poll cycles per
// fault cycle.
constexpr double kReplyLeakMiB = 100 * 11 / 1024.0;

// Recorded curves must pass as they are and fail once the leak is added. In the first TLS run,
// cycles 6 to 10 (38.8, 38.4, 38.8, 39.2, 39.9 MiB) have a fitted slope of about 307 KiB per
// cycle; a steady leak adds its full 1100 KiB to that, well over the bound. In the short runs the
// band's top is 28.9 * 1.05 + 2 = 32.3 MiB, so a quiet end of 29.5 passes and one of 33.0 doesn't.
TEST(MemoryCheck, MemoryThatLevelsOffAfterTheWarmUpPassesAndALeakOfAReplyPerPollFails) {
    const MemoryRule rule;
    struct Case {
        const char* name;
        std::vector<double> peaksMiB;
        bool grows;
    };
    const std::vector<Case> cases = {
        {"TLS, 10 cycles", kTlsOverTen, false},
        {"TLS, 10 cycles, another run", kTlsOverTenAgain, false},
        {"plain, 10 cycles, another run", kPlainOverTenAgain, false},
        {"TLS, 24 cycles", kTlsOverTwentyFour, false},
        {"plain, 10 cycles", kPlainOverTen, false},
        {"TLS, 10 cycles, leaking", WithLeak(kTlsOverTen, kReplyLeakMiB), true},
        {"TLS, 24 cycles, leaking", WithLeak(kTlsOverTwentyFour, kReplyLeakMiB), true},
        {"plain, 10 cycles, leaking", WithLeak(kPlainOverTen, kReplyLeakMiB), true},
        // Two cycles: the second and the quiet end are held to the band.
        {"2 cycles, steady", {18.0, 24.2, 28.9, 29.5}, false},
        {"2 cycles, the quiet end far above", {18.0, 24.2, 28.9, 33.0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list holds one peak for the warm-up phase and one for the quiet end besides those of
        // the fault cycles.
        const int cycles = static_cast<int>(c.peaksMiB.size()) - 2;
        const MemoryVerdict verdict = CheckMemory(PeakSamples(c.peaksMiB), cycles, rule);
        EXPECT_TRUE(verdict.judged);
        EXPECT_EQ(verdict.warmUpCycles, std::max(1, cycles / 2));
        EXPECT_EQ(verdict.grew, c.grows) << verdict.why;
        // A slope needs at least three cycles after the warm-up: 10 cycles leave 5, but 2 cycles
        // leave 1, and then the band decides alone.
        EXPECT_EQ(verdict.sloped, cycles - verdict.warmUpCycles >= 3);
        // A leak climbs by about its size per cycle, in the band or beyond it.
        if (verdict.sloped) {
            EXPECT_EQ(verdict.slopeKiB > static_cast<double>(rule.slopeBoundKiB), c.grows);
        }
        // Judged from the first cycle, as before, every one of these would count as growth.
        const long firstCycle = verdict.peakKiB[1];
        // This tests the sample data: each curve must climb far enough after its first cycle that
        // leaving out the warm-up makes a difference. For the first TLS run the limit would be
        // 33.7 * 1.05 + 2 = 37.4 MiB, and its peaks reach 39.9.
        EXPECT_GT(*std::max_element(verdict.peakKiB.begin() + 2, verdict.peakKiB.end()),
                  static_cast<long>(static_cast<double>(firstCycle) * 1.05) + 2048);
    }
}

TEST(MemoryCheck, SaysWhichCycleLeftTheBandOrHowSteepThePeaksClimb) {
    const MemoryRule rule;
    // Of 4 cycles, 2 are warm-up, so the lowest peak is the 28 MiB of cycle 4. The band's top is
    // 28672 * 1.05 + 2048 = 32153.6 KiB, cut to a whole number. Two cycles remain, too few for a
    // slope.
    const MemoryVerdict band = CheckMemory(PeakSamples({18, 24, 28, 29, 28, 40}), 4, rule);
    EXPECT_TRUE(band.grew);
    EXPECT_EQ(band.bandLowKiB, 28 * 1024);
    EXPECT_EQ(band.bandHighKiB, 32153);
    EXPECT_EQ(band.why,
              "the quiet end peaked at 40960 KiB, above the band's top of 32153 KiB (the lowest "
              "peak after the warm-up 28672 KiB and the allowance)");

    // Within the band, but climbing 1 MiB a cycle.
    const MemoryVerdict slope =
        CheckMemory(PeakSamples({18, 24, 28, 28, 28, 29, 30, 31, 30}), 7, rule);
    // Three of the 7 cycles are warm-up, leaving 28, 29, 30 and 31 MiB, all below the band's top
    // of 31.4 MiB. The quiet end stays out of the fit: with its 30 MiB as a fifth point the slope
    // would drop to about 614 KiB, below the bound.
    EXPECT_TRUE(slope.grew);
    EXPECT_TRUE(slope.sloped);
    EXPECT_DOUBLE_EQ(slope.slopeKiB, 1024);
    EXPECT_EQ(slope.why, "the peaks of cycles 4 to 7 climb 1024 KiB per cycle, more than 768");

    // One fault cycle is all warm-up: nothing to judge.
    const MemoryVerdict short_ = CheckMemory(PeakSamples({18, 24, 30}), 1, rule);
    EXPECT_FALSE(short_.judged);
    EXPECT_FALSE(short_.grew);
    EXPECT_EQ(short_.why, "no fault cycle after the warm-up");
}

TEST(MemoryCheck, HostileSamplesHaveAPeakOfTheirOwn) {
    auto samples = PeakSamples({18, 24, 28, 29});
    // The last field marks the sample as hostile. It belongs to cycle 2, whose peak must remain 28
    // MiB all the same; the overall high-water mark does include it.
    samples.push_back({5, 2, 90000, 90000, true});
    const MemoryVerdict verdict = CheckMemory(samples, 2, MemoryRule{});
    EXPECT_FALSE(verdict.grew) << verdict.why;
    EXPECT_EQ(verdict.peakKiB, (std::vector<long>{18 * 1024, 24 * 1024, 28 * 1024, 29 * 1024}));
    EXPECT_EQ(verdict.hostilePeakKiB, 90000);
    EXPECT_EQ(verdict.hwmKiB, 90000);
}

TEST(MemoryCheck, FitsTheLeastSquaresSlope) {
    // Fewer than two points have no spread to divide by, so the slope is defined as 0. In the last
    // case the positions are -1, 0 and 1 around their mean, which gives (-2 + 0 + 1) / 2 = -0.5.
    EXPECT_DOUBLE_EQ(FittedSlope({}), 0);
    EXPECT_DOUBLE_EQ(FittedSlope({5}), 0);
    EXPECT_DOUBLE_EQ(FittedSlope({1, 3, 5, 7}), 2);
    EXPECT_DOUBLE_EQ(FittedSlope({4, 4, 4}), 0);
    EXPECT_DOUBLE_EQ(FittedSlope({2, 0, 1}), -0.5);
}

TEST(SecretScannerTest, FindsASecretInsideAnyRunOfCharacters) {
    SecretScanner scanner;
    scanner.Add("0123456789abcdef0123456789abcdef");
    scanner.Add("feedfacefeedfacefeedfacefeedfacefeedfacefeedfacefeedfacefeedface");
    EXPECT_EQ(scanner.size(), 2u);
    EXPECT_EQ(
        scanner.Find("token=feedfacefeedfacefeedfacefeedfacefeedfacefeedfacefeedfacefeedface!"),
        "feedfacefeedfacefeedfacefeedfacefeedfacefeedfacefeedfacefeedface");
    // The leading "ff" makes a run of 34 hex digits with the secret at offset 2, so comparing
    // whole words or fixed blocks would miss it.
    EXPECT_EQ(scanner.Find("x{\"appid\":\"ff0123456789abcdef0123456789abcdef\"}"),
              "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(scanner.Find("[AccessTokenThird: <hidden 64>] regappid：<32 bytes, hidden>"), "");
    EXPECT_EQ(scanner.Find("0123456789abcdef 0123456789abcdef"), "");  // cut in two
}

TEST(ProgramLines, FephostReportsQueuesAndLogs) {
    // The time comes from the caller's clock, 3.5, and not from the stamp in the line. The pattern
    // must cover the whole line: neither trailing text nor a report quoted inside a log line may
    // pass as an answer.
    const auto report = ReadHostReport("+12.345 report rtu=17 kind=2 value=1", 3.5);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->rtuNumber, 17);
    EXPECT_EQ(report->kind, 2);
    EXPECT_EQ(report->value, 1);
    EXPECT_DOUBLE_EQ(report->at, 3.5);
    EXPECT_FALSE(ReadHostReport("+1.000 report rtu=17 kind=2 value=1 extra", 0));
    EXPECT_FALSE(ReadHostReport("log rtu=1 level=1 report rtu=17 kind=2 value=1", 0));

    int rtu = 0;
    // Starts at -1 so that the expected 0 proves the count was really written.
    int count = -1;
    EXPECT_TRUE(ReadQueueLength("+80.100 queued rtu=100 count=0", rtu, count));
    EXPECT_EQ(rtu, 100);
    EXPECT_EQ(count, 0);

    std::string text;
    EXPECT_TRUE(ReadHostLog("+2.000 log rtu=9 level=1 Num of subsystems is 32", rtu, text));
    EXPECT_EQ(rtu, 9);
    EXPECT_EQ(text, "Num of subsystems is 32");
}

TEST(ProgramLines, SimulatorRequestsAndItsPort) {
    const auto start = ReadSimMicRequest(
        "+2.234 POST /manual/api/pa/start_mic [AccessTokenThird: <hidden 64>] [Content-Length: 73] "
        "body={\"call_station_id\":308,\"subsystem_ids\":[101,125,127,128],\"zone_ids\":[7]}\\n -> "
        "200 {\"code\":403,\"message\":\"refused\",\"success\":false} [fault refuse=403]",
        2.5);
    ASSERT_TRUE(start);
    EXPECT_TRUE(start->start);
    // Position is id minus 101, so ids 101, 125, 127 and 128 set bits 0, 24, 26 and 27. Bit 0 is
    // sequence 1, and the upper bits give 1 + 4 + 8 = RTU 13. The call station and zone numbers in
    // the same body must not get into the mask.
    EXPECT_EQ(start->code, (1u << 0) | (1u << 24) | (1u << 26) | (1u << 27));
    EXPECT_EQ(CodeRtu(*start->code), 13);
    EXPECT_EQ(CodeSequence(*start->code), 1u);
    // The HTTP status is 200, but "success" is false, and both are needed for acceptance.
    EXPECT_FALSE(start->accepted);

    const auto delayed = ReadSimMicRequest(
        "+29.902 DELETE /manual/api/pa/stop_mic [Host: 127.0.0.1:44585] "
        "body={\"call_station_id\":301}\\n -> 200 {\"code\":200,\"message\":\"ok\",\"result\":[],"
        "\"success\":true} after 2 s [fault delay=2]",
        30);
    ASSERT_TRUE(delayed);
    EXPECT_FALSE(delayed->start);
    EXPECT_TRUE(delayed->accepted);

    const auto silent = ReadSimMicRequest(
        "+40.1 POST /manual/api/pa/start_mic body={\"subsystem_ids\":[101,125]}\\n -> no reply, "
        "ever [fault silent]",
        40);
    ASSERT_TRUE(silent);
    // Without a reply nothing was accepted, yet the code is still read from the body so that the
    // request can be tied to its command.
    EXPECT_FALSE(silent->accepted);
    EXPECT_EQ(silent->code, StartCode(1, 1));

    EXPECT_FALSE(ReadSimMicRequest("+1.0 GET /manual/api/pa/zones no body -> 200 {}", 1));
    EXPECT_EQ(ReadListeningPort("+0.003 pa-sim: listening on http://127.0.0.1:44585"), 44585);
    EXPECT_FALSE(ReadListeningPort("+0.003 pa-sim: 8 call stations"));
}

TEST(StartCodes, PositionsRoundTrip) {
    // 5 sets bits 0 and 2; 100 = 64 + 32 + 4 sets bits 2, 5 and 6, which become 26, 29 and 30 when
    // shifted up by 24.
    const uint32_t code = StartCode(100, 5);
    EXPECT_EQ(CodePositions(code), "0,2,26,29,30");
    EXPECT_EQ(CodeRtu(code), 100);
    EXPECT_EQ(CodeSequence(code), 5u);
}

}  // namespace
