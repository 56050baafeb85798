// The module-thread helper on its own, its facility-started instances started through a
// scripted thread facility: the first use never waits (not even for a facility that runs the
// entry on the asking thread), the module's own threads run whatever the facility does, a
// thread that comes for a start given up leaves at once, at most one thread serves and the
// end of one never touches its successor, the last use's waits have their bounds, and
// threads carry their name.

#include "runtime/module_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/runtime/scripted_facility.h"
#include "tests/support/protocol_rig.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

milliseconds Timed(const std::function<void()>& work) {
    const auto begin = Clock::now();
    work();
    return std::chrono::duration_cast<milliseconds>(Clock::now() - begin);
}

// A gate that bodies wait at, as a host call that blocks on a lock the host holds.
class Gate {
  public:
    void Pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// What the bodies of one instance did. Lives for the whole program: a thread given up by a
// test may still touch it after the test.
struct Record {
    std::atomic<int> bodies{0};       // bodies begun
    std::atomic<int> inBody{0};       // bodies running now
    std::atomic<int> mostServing{0};  // the most bodies that served at one moment
    std::atomic<int> serving{0};      // bodies that serve now
    std::atomic<uint64_t> lastGeneration{0};
    std::atomic<int> sawAbandoned{0};  // bodies that found themselves abandoned at their end
    std::atomic<int> namedRight{0};
    std::string name;
};

// Records and instances stay reachable for the whole program, as the module's own do.
Record& KeptRecord() {
    static std::deque<Record>* const records = new std::deque<Record>;
    return records->emplace_back();
}

ModuleThread& Kept(ModuleThread& thread) {
    static std::vector<ModuleThread*>* const threads = new std::vector<ModuleThread*>;
    threads->push_back(&thread);
    return thread;
}

// An instance whose body runs `turn` after each Wait, and lingers `linger` once Wait said to
// leave, as a thread that is slow to make its last touch.
struct Instance {
    Instance(const char* name, std::function<void(Record&, ModuleThread&, uint64_t)> turn,
             milliseconds linger = milliseconds(0),
             ModuleThread::StartedBy startedBy = ModuleThread::StartedBy::kModule)
        : record(KeptRecord()) {
        record.name = name;
        Record& kept = record;
        thread = &Kept(ModuleThread::Create(
            name,
            [&kept, turn, linger](ModuleThread& self, uint64_t generation) {
                // Looked at before the body is counted: a test that waits for the count reads it.
                if (ThisThreadName() == kept.name) ++kept.namedRight;
                ++kept.bodies;
                ++kept.inBody;
                kept.lastGeneration = generation;
                const int now = ++kept.serving;
                for (int most = kept.mostServing; now > most;) {
                    if (kept.mostServing.compare_exchange_weak(most, now)) break;
                }
                while (self.Wait(generation, milliseconds(10))) {
                    if (turn) turn(kept, self, generation);
                    if (!self.Serves(generation)) break;
                }
                --kept.serving;
                std::this_thread::sleep_for(linger);
                if (self.Abandoned(generation)) ++kept.sawAbandoned;
                --kept.inBody;
            },
            {}, startedBy));
    }
    Record& record;
    ModuleThread* thread = nullptr;
};

class ModuleThreadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Facility().habit = FacilityHabit::kRunsAtOnce;
        Facility().lateByMilliseconds = 0;
    }
};

struct HabitCase {
    const char* label;
    ModuleThread::StartedBy startedBy;
    FacilityHabit habit;
    int lateBy;
    bool runs;
    int asked;  // calls of the facility
};

class FirstUse : public ModuleThreadTest, public ::testing::WithParamInterface<HabitCase> {};

// Whatever the facility does, the first use returns at once; a thread that comes serves. The
// module's own threads never ask the facility.
TEST_P(FirstUse, NeverWaitsForTheFacility) {
    const HabitCase& habit = GetParam();
    Facility().habit = habit.habit;
    Facility().lateByMilliseconds = habit.lateBy;
    Instance instance("pa4line-first", nullptr, milliseconds(0), habit.startedBy);
    ModuleThread& thread = *instance.thread;
    const int asked = Facility().asked;

    EXPECT_LT(Timed([&] { thread.Use(); }), milliseconds(100));
    EXPECT_EQ(thread.Count().startsAsked, 1u);
    EXPECT_EQ(Facility().asked, asked + habit.asked);
    if (habit.runs) {
        EXPECT_TRUE(WaitFor([&] { return thread.Count().serving != 0; },
                            milliseconds(habit.lateBy) + seconds(5)));
        EXPECT_TRUE(thread.Serving());
        EXPECT_EQ(thread.Count().threads, 1);
    } else {
        std::this_thread::sleep_for(milliseconds(300));
        EXPECT_EQ(thread.Count().serving, 0u);
        EXPECT_FALSE(thread.Serving());
    }
    EXPECT_LT(Timed([&] { thread.EndUse(); }), milliseconds(500));
    EXPECT_EQ(thread.Count().threads, 0);
    EXPECT_EQ(thread.Count().serving, 0u);
    EXPECT_FALSE(thread.Count().startAsked);
    EXPECT_EQ(instance.record.bodies, habit.runs ? 1 : 0);
    EXPECT_TRUE(WaitFor([&] { return instance.record.inBody == 0; }, seconds(2)));
}

constexpr auto kByFacility = ModuleThread::StartedBy::kHostFacility;
constexpr auto kByModule = ModuleThread::StartedBy::kModule;

INSTANTIATE_TEST_SUITE_P(
    Habits, FirstUse,
    ::testing::Values(HabitCase{"AtOnce", kByFacility, FacilityHabit::kRunsAtOnce, 0, true, 1},
                      HabitCase{"ZeroOnSuccess", kByFacility, FacilityHabit::kReturnsZeroOnSuccess,
                                0, true, 1},
                      HabitCase{"Late", kByFacility, FacilityHabit::kRunsLate, 1500, true, 1},
                      HabitCase{"Never", kByFacility, FacilityHabit::kNeverRuns, 0, false, 1},
                      HabitCase{"OnTheAskingThread", kByFacility,
                                FacilityHabit::kRunsOnAskingThread, 0, false, 1},
                      HabitCase{"ModulesOwnBesideANeverRunningFacility", kByModule,
                                FacilityHabit::kNeverRuns, 0, true, 0},
                      HabitCase{"ModulesOwnBesideAnInlineFacility", kByModule,
                                FacilityHabit::kRunsOnAskingThread, 0, true, 0}),
    [](const auto& named) { return std::string(named.param.label); });

// A facility that runs the entry on the asking thread gives no thread; the next use asks again,
// and a thread that the facility then runs serves.
TEST_F(ModuleThreadTest, AnInlineRunIsHandedBackAndTheNextUseAsksAgain) {
    Facility().habit = FacilityHabit::kRunsOnAskingThread;
    Instance instance("pa4line-inline", nullptr, milliseconds(0), kByFacility);
    ModuleThread& thread = *instance.thread;
    thread.Use();
    EXPECT_FALSE(thread.Count().startAsked);
    Facility().habit = FacilityHabit::kRunsAtOnce;
    thread.Use();
    EXPECT_EQ(thread.Count().startsAsked, 2u);
    // The thread serves from just before its body counts itself.
    EXPECT_TRUE(
        WaitFor([&] { return thread.Serving() && instance.record.bodies == 1; }, seconds(5)));
    EXPECT_EQ(instance.record.bodies, 1);
    thread.EndUse();
    thread.EndUse();
    EXPECT_EQ(thread.Count().threads, 0);
}

// A thread that comes after its use ended finds no start and leaves without running a body;
// with two late threads on their way for two use periods, one serves and the other leaves.
TEST_F(ModuleThreadTest, AThreadThatComesForAStartGivenUpLeavesAtOnce) {
    Facility().habit = FacilityHabit::kRunsLate;
    Facility().lateByMilliseconds = 400;
    Instance instance("pa4line-late", nullptr, milliseconds(0), kByFacility);
    ModuleThread& thread = *instance.thread;
    const int entered = Facility().entered;
    const int returned = Facility().returned;

    thread.Use();
    EXPECT_LT(Timed([&] { thread.EndUse(); }), milliseconds(100)) << "nothing runs yet";
    ASSERT_TRUE(WaitFor([&] { return Facility().returned == returned + 1; }, seconds(5)));
    EXPECT_EQ(Facility().entered, entered + 1);
    EXPECT_EQ(instance.record.bodies, 0);
    EXPECT_EQ(thread.Count().threads, 0);

    thread.Use();  // asks
    thread.EndUse();
    thread.Use();  // asks again: two threads on their way
    EXPECT_EQ(thread.Count().startsAsked, 3u);
    ASSERT_TRUE(WaitFor([&] { return Facility().returned == returned + 2; }, seconds(5)))
        << "one of the two has left";
    ASSERT_TRUE(WaitFor([&] { return instance.record.bodies == 1; }, seconds(5)));
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(instance.record.bodies, 1);
    EXPECT_EQ(instance.record.mostServing, 1);
    EXPECT_EQ(thread.Count().threads, 1);
    thread.EndUse();
    EXPECT_EQ(thread.Count().threads, 0);
}

// The old thread decided to leave and is slow to make its last touch; a use that comes
// meanwhile gets a thread of its own, which the old one's end leaves serving.
TEST_F(ModuleThreadTest, TheEndOfOneThreadNeverTouchesTheOneStartedAfterIt) {
    Instance instance("pa4line-linger", nullptr, milliseconds(600));
    ModuleThread& thread = *instance.thread;
    thread.Use();
    ASSERT_TRUE(WaitFor([&] { return thread.Count().serving != 0; }, seconds(5)));
    const uint64_t first = thread.Count().serving;

    std::thread ending([&thread] { thread.EndUse(); });
    ASSERT_TRUE(WaitFor([&] { return instance.record.serving == 0; }, seconds(5)))
        << "the old body has left its loop and lingers";
    thread.Use();
    ASSERT_TRUE(WaitFor([&] { return thread.Count().serving > first; }, seconds(5)));
    const uint64_t second = thread.Count().serving;
    ending.join();
    ASSERT_TRUE(WaitFor([&] { return instance.record.inBody == 1; }, seconds(5)))
        << "the old thread has made its last touch";

    const ModuleThread::Census census = thread.Count();
    EXPECT_EQ(census.serving, second);
    EXPECT_EQ(census.threads, 1);
    EXPECT_TRUE(thread.Serving());
    const uint64_t asked = census.startsAsked;
    thread.Use();  // one more use: the thread serving is known, no new one is asked for
    EXPECT_EQ(thread.Count().startsAsked, asked);
    EXPECT_EQ(instance.record.mostServing, 1);
    thread.EndUse();
    thread.EndUse();
    EXPECT_EQ(thread.Count().threads, 0);
}

struct EndCase {
    const char* label;
    bool inHostCall;  // the body is inside a host call when the last use ends
    milliseconds atLeast;
    milliseconds atMost;
};

class LastUse : public ModuleThreadTest, public ::testing::WithParamInterface<EndCase> {};

// A body that does not leave: the last use gives up after 2 s when it runs, after 0.5 s when
// it is inside a host call. Given up, it finds itself abandoned and touches nothing; a use
// that comes meanwhile has a thread of its own that the abandoned one leaves alone.
TEST_P(LastUse, WaitsWithItsBoundsThenAbandons) {
    const EndCase& end = GetParam();
    auto gate = std::make_shared<Gate>();
    auto held = std::make_shared<std::atomic<bool>>(false);
    const bool inHostCall = end.inHostCall;
    Instance instance("pa4line-stuck",
                      [gate, held, inHostCall](Record&, ModuleThread& self, uint64_t generation) {
                          if (held->exchange(true))
                              return;  // the first generation's first turn only
                          if (inHostCall) {
                              const ModuleThread::HostCall call(self, generation);
                              gate->Pass();
                          } else {
                              gate->Pass();
                          }
                      });
    ModuleThread& thread = *instance.thread;
    thread.Use();
    ASSERT_TRUE(WaitFor([&] { return held->load(); }, seconds(5)));

    const milliseconds took = Timed([&] { thread.EndUse(); });
    EXPECT_GE(took, end.atLeast);
    EXPECT_LT(took, end.atMost);
    ModuleThread::Census census = thread.Count();
    EXPECT_EQ(census.abandoned, 1u);
    EXPECT_EQ(census.threads, 0);
    EXPECT_EQ(census.serving, 0u);

    thread.Use();
    ASSERT_TRUE(WaitFor([&] { return thread.Count().serving != 0; }, seconds(5)));
    gate->Open();
    ASSERT_TRUE(WaitFor([&] { return instance.record.sawAbandoned == 1; }, seconds(5)));
    std::this_thread::sleep_for(milliseconds(100));
    census = thread.Count();
    EXPECT_EQ(census.threads, 1) << "the abandoned thread's end counts nothing out";
    EXPECT_NE(census.serving, 0u);
    EXPECT_EQ(census.inHostCall, 0);
    thread.EndUse();
    EXPECT_EQ(thread.Count().threads, 0);
    EXPECT_EQ(instance.record.sawAbandoned, 1) << "the second thread left in time";
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, LastUse,
    ::testing::Values(EndCase{"Running", false, milliseconds(1900), milliseconds(2400)},
                      EndCase{"InAHostCall", true, milliseconds(450), milliseconds(1500)}),
    [](const auto& named) { return std::string(named.param.label); });

// Each instance's thread carries its own name while it serves, and gets the facility's back
// after; two instances serve side by side, each with its own generations.
TEST_F(ModuleThreadTest, ThreadsCarryTheirNameAndInstancesAreApart) {
    Instance first("pa4line-first", nullptr, milliseconds(0), kByFacility);
    Instance second("pa4line-second", nullptr, milliseconds(0), kByModule);
    const int returned = Facility().returned;
    first.thread->Use();
    second.thread->Use();
    ASSERT_TRUE(
        WaitFor([&] { return first.record.bodies == 1 && second.record.bodies == 1; }, seconds(5)));
    EXPECT_EQ(first.record.namedRight, 1);
    EXPECT_EQ(second.record.namedRight, 1);
    EXPECT_EQ(first.thread->Count().serving, 1u);
    EXPECT_EQ(second.thread->Count().serving, 1u);
    EXPECT_STREQ(first.thread->name(), "pa4line-first");
    first.thread->EndUse();
    EXPECT_EQ(first.thread->Count().threads, 0);
    EXPECT_EQ(second.thread->Count().threads, 1);
    second.thread->EndUse();
    ASSERT_TRUE(WaitFor([&] { return Facility().returned == returned + 1; }, seconds(5)));
    EXPECT_EQ(Facility().renamed, 0);
}

}  // namespace
