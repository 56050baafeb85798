// An object's worker threads beside a scripted thread facility: a start that the facility
// never runs is withdrawn by the stop, and holds nothing of the object after it; a thread
// that goes for a host call once the stop has begun does not make it.

#include "runtime/worker_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "tests/runtime/scripted_facility.h"
#include "tests/support/wait_for.h"

namespace {

void* NeverEntered(void* /*protocol*/) {
    ADD_FAILURE() << "a start the facility never ran was entered";
    return nullptr;
}

// A host whose facility answers success and never runs the thread would otherwise keep every
// stopped object's control block (and its watch) for good, one for each Init.
TEST(WorkerThreads, AStartTheFacilityNeverRunsHoldsNothingAfterTheStop) {
    Facility().habit = FacilityHabit::kNeverRuns;
    std::weak_ptr<ThreadControl> left;
    {
        const std::shared_ptr<ThreadControl> control = MakeThreadControl();
        left = control;
        StartWorkerThread(control, &NeverEntered, nullptr);
        StartWorkerThread(control, &NeverEntered, nullptr);
        StopWorkerThreads(*control, [] {});
    }
    EXPECT_TRUE(left.expired());
    Facility().habit = FacilityHabit::kRunsAtOnce;
}

std::atomic<bool> waitsForTheStop{false};
std::atomic<bool> hostCallMade{false};

// A loop that looked at its stop flag just before the stop began, and goes on to its next host
// call only once the stop has begun: the narrowest window there is, held open.
void* CallsTheHostOnceTheStopHasBegun(void* /*protocol*/) {
    ThreadControl& control = *CurrentThreadControl();
    {
        std::unique_lock<std::mutex> lock(control.mutex);
        waitsForTheStop = true;
        control.changed.wait(lock, [&control] { return control.stopping; });
    }
    HostCall([] { hostCallMade = true; });
    return nullptr;
}

TEST(WorkerThreads, NoHostCallBeginsOnceTheStopHasBegun) {
    waitsForTheStop = false;
    hostCallMade = false;
    const int returnedBefore = Facility().returned.load();
    const std::shared_ptr<ThreadControl> control = MakeThreadControl();
    StartWorkerThread(control, &CallsTheHostOnceTheStopHasBegun, nullptr);
    ASSERT_TRUE(WaitFor([] { return waitsForTheStop.load(); }, std::chrono::seconds(10)));
    StopWorkerThreads(*control, [] {});
    ASSERT_TRUE(WaitFor([&] { return Facility().returned.load() > returnedBefore; },
                        std::chrono::seconds(10)));
    EXPECT_FALSE(hostCallMade) << "a host call began after the object's end had begun";
}

}  // namespace
