#pragma once
// The reference of an idle RTU's cost: the turn of 100 ms that an RTU's two threads are meant
// to keep when nothing happens. One thread reads the clock three times a turn, the other asks
// the host's command queue for its count; each sleeps 100 ms between turns. Measured in this
// process as the host is, once the host's objects are gone.

#include "bench/usage_window.h"

// Runs the two threads of each of `rtus` RTUs, lets them turn for a second, then measures
// this process over `seconds`.
UsageWindow MeasureIdleTurn(long rtus, long seconds);
