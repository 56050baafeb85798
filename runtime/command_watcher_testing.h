#pragma once
// What tests look at and change in the command watcher, kept off its public face.

#include <chrono>

#include "runtime/module_thread.h"

// Watches that are live.
int LiveCommandWatches();

// The watcher's serving thread and its stall look, as they are now.
ModuleThread::Census CommandWatcherCensus();
ModuleThread::Census CommandWatcherStallLookCensus();

// Where the watcher reads the calendar clock; null for the system's own clock. Called on
// watcher threads, so it must be safe to call from any thread.
using CalendarRead = std::chrono::system_clock::time_point (*)();
void SetCalendarReadForTesting(CalendarRead read);
