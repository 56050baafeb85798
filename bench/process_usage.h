#pragma once
// What this process has used so far: CPU time of all its threads, and resident memory.

#include <cstddef>

// User and system CPU time of the whole process, in seconds.
double ProcessCpuSeconds();

// The resident set of the process, in KiB, as /proc/self/status gives it; 0 if unreadable.
size_t ResidentKiB();
