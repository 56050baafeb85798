/*
 * Reads a process's current and peak resident memory, in KiB, from its Linux /proc status text.
 */
#include "tests/soak/memory_probe.h"

#include <cstdio>
#include <fstream>
#include <string>

bool ReadProcessMemory(pid_t pid, long& rssKiB, long& hwmKiB) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    bool rss = false;
    bool hwm = false;
    for (std::string line; std::getline(status, line);) {
        rss = rss || std::sscanf(line.c_str(), "VmRSS: %ld kB", &rssKiB) == 1;
        hwm = hwm || std::sscanf(line.c_str(), "VmHWM: %ld kB", &hwmKiB) == 1;
    }
    // A missing process yields false; one figure may still be set.
    return rss && hwm;
}
