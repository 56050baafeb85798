/*
 * Reads the process's own counters from getrusage and from /proc/self. The getrusage figures are
 * running totals, so the cost of a stretch of work is the difference of two readings, while memory
 * and descriptors are values of the moment.
 */
#include "bench/process_usage.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>

namespace {

double Seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

rusage ProcessUsage() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);  // the sum over every thread of the process
    return usage;
}

}  // namespace

double ProcessCpuSeconds() {
    const rusage usage = ProcessUsage();
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

long ProcessVoluntarySwitches() {
    return ProcessUsage().ru_nvcsw;
}

size_t ResidentKiB() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    size_t kib = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) {
            // The scan skips the blanks after the label and stops at the unit, so "VmRSS:    5120
            // kB" gives 5120.
            std::sscanf(line + 6, "%zu", &kib);
            break;
        }
    }
    std::fclose(status);
    return kib;
}

size_t OpenDescriptors() {
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr) return 0;
    size_t count = 0;
    while (const dirent* entry = readdir(directory)) {
        // Skips "." and ".."; the other entries are named by descriptor number.
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(directory);
    return count > 0 ? count - 1 : 0;  // without the one that reads the directory
}
