#pragma once
// A process's memory as the kernel reports it.

#include <sys/types.h>

// VmRSS and VmHWM of `pid` in KiB, from /proc/<pid>/status; false when it cannot be read.
bool ReadProcessMemory(pid_t pid, long& rssKiB, long& hwmKiB);
