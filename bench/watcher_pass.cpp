// What one pass of the command watcher costs per watch, and what its threads cost idle: N armed
// watches on queues whose count is one relaxed load (so the watcher's own work shows, not a
// host's), the watcher's and the stall look's CPU time and wake-ups over a window, per pass.
// Usage: pa-bench-watcher [--watches LIST] [--seconds S]   (LIST: counts, commas between)

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/command_watcher.h"

namespace {

// A queue that never has a command: Get and Pop do nothing, and Count only records that it was
// asked.
class EmptyQueue final : public CCommandQueue {
  public:
    int Count(int /*rtuNumber*/) override {
        counts.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    int Get(int, HostCommand*) override { return 0; }
    void Pop(int) override {}
    // Shared by all queues, so one load gives the calls over all watches. It is never reset;
    // Measure takes differences.
    static std::atomic<long> counts;
};
std::atomic<long> EmptyQueue::counts{0};

// Totals since the thread began; a window's usage is the difference of two readings.
struct ThreadUsage {
    double cpuSeconds = 0;
    long switches = 0;
};

// CPU time and voluntary switches of this process's thread named `name`.
ThreadUsage UsageOf(const char* name) {
    // Stays zero when no thread has the name or the task directory cannot be opened. Several
    // threads of the same name are added up.
    ThreadUsage usage;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return usage;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::string comm;
        // The kernel keeps at most 15 characters of a thread name, so a longer `name` would never
        // match.
        std::getline(std::ifstream(base + "/comm"), comm);
        if (comm != name) continue;
        long long onCpu = 0;
        std::ifstream(base + "/schedstat") >> onCpu;
        // The first number in schedstat is the time spent on a CPU, in nanoseconds.
        usage.cpuSeconds += static_cast<double>(onCpu) / 1e9;
        std::ifstream status(base + "/status");
        for (std::string line; std::getline(status, line);) {
            // Matching at the start of the line keeps out "nonvoluntary_ctxt_switches:", which
            // contains the same text.
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                usage.switches += std::atol(line.c_str() + std::strlen("voluntary_ctxt_switches:"));
            }
        }
    }
    closedir(tasks);
    return usage;
}

// Runs one window for one number of watches and prints one line. With zero watches the per-pass
// and per-watch figures print as 0 instead of dividing by zero.
void Measure(int watches, double seconds) {
    const CommandWatcherUse use;
    // Sized once and never grown, because each watch keeps a plain pointer to its element.
    std::vector<EmptyQueue> queues(static_cast<size_t>(watches));
    std::vector<std::shared_ptr<CommandWatch>> list;
    for (int i = 0; i < watches; ++i) {
        auto watch = std::make_shared<CommandWatch>();
        watch->queue = &queues[static_cast<size_t>(i)];
        watch->rtuNumber = i + 1;
        watch->commandWaits = [] {};
        watch->clockWasSet = [] {};
        // Queue, number and callbacks are all set before the watch is armed and handed over.
        watch->Arm();
        WatchCommands(watch);
        list.push_back(std::move(watch));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the watcher comes, copies
    // The threads are found by these names, so renaming them elsewhere would turn the figures into
    // zeros without an error.
    const ThreadUsage watchBefore = UsageOf("pa4line-watch");
    const ThreadUsage lookBefore = UsageOf("pa4line-stall");
    const long countsBefore = EmptyQueue::counts.load();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const ThreadUsage watchAfter = UsageOf("pa4line-watch");
    const ThreadUsage lookAfter = UsageOf("pa4line-stall");
    const long counts = EmptyQueue::counts.load() - countsBefore;
    // Takes one Count call per watch as a pass. With 1000 watches, 50000 calls in 5 seconds are 50
    // passes, 10 a second; 0.005 s of watcher CPU is then 100 us a pass and 100 ns a watch.
    const double passes = watches > 0 ? static_cast<double>(counts) / watches : 0;
    const double watchCpu = watchAfter.cpuSeconds - watchBefore.cpuSeconds;
    const double lookCpu = lookAfter.cpuSeconds - lookBefore.cpuSeconds;
    std::printf(
        "%5d watches: %.0f passes/s, %.1f us a pass (%.1f ns a watch); watcher %.3f %% of a core, "
        "%.0f switches/s; stall look %.4f %% of a core, %.1f switches/s\n",
        watches, passes / seconds, passes > 0 ? watchCpu / passes * 1e6 : 0,
        counts > 0 ? watchCpu / static_cast<double>(counts) * 1e9 : 0, watchCpu / seconds * 100,
        static_cast<double>(watchAfter.switches - watchBefore.switches) / seconds,
        lookCpu / seconds * 100,
        static_cast<double>(lookAfter.switches - lookBefore.switches) / seconds);
    // Each watch is stopped while `queues` still exists, since the watches point into it.
    for (const auto& watch : list) StopWatchingCommands(*watch);
}

}  // namespace

int main(int argc, char** argv) {
    std::string counts = "1,1000,4000";
    double seconds = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // An option without a value after it falls through to the usage message and exit code 2.
        if (option == "--watches" && i + 1 < argc) {
            counts = argv[++i];
        } else if (option == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: pa-bench-watcher [--watches LIST] [--seconds S]\n");
            return 2;
        }
    }
    // The counts are measured one after another, each with its own watches, so their windows do
    // not overlap.
    std::stringstream list(counts);
    for (std::string count; std::getline(list, count, ',');)
        Measure(std::atoi(count.c_str()), seconds);
    return 0;
}
