/*
 * Answers each thread request by the habit set at that moment; entries run on detached threads
 * that nobody can join, so their progress shows in the shared atomic counters.
 */
#include "tests/runtime/scripted_facility.h"

#include <pthread.h>

#include <thread>

#include "host/worker_thread.h"

ScriptedFacility& Facility() {
    // Never deleted, so a detached thread still running at process exit can count here.
    static ScriptedFacility* const facility = new ScriptedFacility;
    return *facility;
}

std::string ThisThreadName() {
    // Linux thread names take at most 15 characters plus the terminator; zeroed, so a failed read
    // gives an empty name.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

namespace {

void Run(WorkerEntry entry, void* argument, std::chrono::milliseconds after) {
    std::thread([entry, argument, after] {
        std::this_thread::sleep_for(after);
        const std::string name = ThisThreadName();
        ++Facility().entered;
        entry(argument);
        // Counted before `returned`, so whoever sees that rise also sees this entry's rename.
        if (ThisThreadName() != name) ++Facility().renamed;
        ++Facility().returned;
    }).detach();
}

}  // namespace

int CreateWorkerThread(WorkerEntry entry, void* argument, int /*priority*/) {
    ScriptedFacility& facility = Facility();
    ++facility.asked;
    switch (facility.habit.load()) {
        case FacilityHabit::kRunsAtOnce:
            Run(entry, argument, std::chrono::milliseconds(0));
            return 1;
        case FacilityHabit::kRunsLate:
            Run(entry, argument, std::chrono::milliseconds(facility.lateByMilliseconds.load()));
            return 1;
        case FacilityHabit::kNeverRuns:
            return 1;
        case FacilityHabit::kReturnsZeroOnSuccess:
            Run(entry, argument, std::chrono::milliseconds(0));
            return 0;
        case FacilityHabit::kRunsOnAskingThread:
            // The caller blocks until the entry returns, and a rename is not counted.
            ++facility.entered;
            entry(argument);
            ++facility.returned;
            return 1;
    }
    return 0;
}
