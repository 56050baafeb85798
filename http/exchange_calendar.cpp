#include "http/exchange_calendar.h"

#include <atomic>
#include <ctime>

#include "http/exchange_calendar_testing.h"

namespace {

int64_t SystemCalendarNow() {
    return static_cast<int64_t>(std::time(nullptr));
}

std::atomic<int64_t (*)()> calendarInUse{&SystemCalendarNow};

}  // namespace

int64_t ExchangeCalendarNow() {
    return calendarInUse.load(std::memory_order_acquire)();
}

void UseExchangeCalendarForTesting(int64_t (*now)()) {
    calendarInUse.store(now != nullptr ? now : &SystemCalendarNow, std::memory_order_release);
}
