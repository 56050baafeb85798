#pragma once
// For tests only: a calendar of the test's in place of the system's for every exchange of the
// process, so that a test can step it while an exchange is under way.

#include <cstdint>

// `now` (whole seconds) from now on; null puts the system's calendar back. Set it while no
// exchange is under way. The engine still stamps a transfer that waited for a kept connection
// on the system's calendar, so a test that steps the calendar keeps its exchanges out of that
// line.
void UseExchangeCalendarForTesting(int64_t (*now)());
