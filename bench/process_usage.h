#pragma once
// What this process has used so far: CPU time of all its threads, voluntary context
// switches, resident memory and open descriptors.

#include <cstddef>

// User and system CPU time of the whole process, in seconds.
double ProcessCpuSeconds();

// Voluntary context switches of all threads of the process so far, ended ones included: each
// time a thread gave up the CPU to wait (a sleep, a lock, a poll).
long ProcessVoluntarySwitches();

// The resident set of the process, in KiB, as /proc/self/status gives it; 0 if unreadable.
size_t ResidentKiB();

// Descriptors the process holds open right now (/proc/self/fd); 0 if unreadable.
size_t OpenDescriptors();
