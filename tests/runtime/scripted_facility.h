#pragma once
// A host thread facility whose habit a test chooses. A program that compiles
// scripted_facility.cpp in defines CreateWorkerThread itself, so the module's threads start
// through it instead of through the host framework library's.

#include <atomic>
#include <chrono>
#include <string>

enum class FacilityHabit {
    kRunsAtOnce,            // a new thread, at once
    kRunsLate,              // a new thread that runs the entry after `lateBy`
    kNeverRuns,             // answers success and runs nothing
    kReturnsZeroOnSuccess,  // runs it at once, but answers 0
    kRunsOnAskingThread     // runs the entry on the asking thread before it answers
};

struct ScriptedFacility {
    std::atomic<FacilityHabit> habit{FacilityHabit::kRunsAtOnce};
    std::atomic<int> lateByMilliseconds{0};
    std::atomic<int> asked{0};     // calls so far
    std::atomic<int> entered{0};   // entries run so far
    std::atomic<int> returned{0};  // entries that have returned
    std::atomic<int> renamed{0};   // entries that left their thread with another name
};

ScriptedFacility& Facility();

// The name of the calling thread, as top -H shows it.
std::string ThisThreadName();
