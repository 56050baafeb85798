#pragma once
// The calendar by which an exchange judges whether its reply came in time.

#include <cstdint>

// Whole seconds of calendar time: the system's, unless a test has put its own in place
// (http/exchange_calendar_testing.h). It may step either way at any moment.
int64_t ExchangeCalendarNow();
