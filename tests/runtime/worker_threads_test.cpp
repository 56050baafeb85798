// An object's worker threads beside a scripted thread facility: a start that the facility
// never runs is withdrawn by the stop, and holds nothing of the object after it.

#include "runtime/worker_threads.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/runtime/scripted_facility.h"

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

}  // namespace
