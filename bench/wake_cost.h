#pragma once
// What one wake-up of a sleeping thread costs this machine: a thread sleeps on a futex and
// another wakes it `wakes` times, `apart` from one another; the CPU time the sleeper was
// charged meanwhile, per wake. On a virtual machine it is far more than the system calls.

#include <chrono>

double ThreadWakeMicroseconds(int wakes, std::chrono::milliseconds apart);
