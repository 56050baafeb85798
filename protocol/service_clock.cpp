#include "protocol/service_clock.h"

#include <time.h>

#include <ctime>

#include "protocol/schedule.h"
#include "runtime/worker_threads.h"

namespace {

class SystemCalendarClock final : public ServiceClock {
  public:
    int32_t Now() const override { return static_cast<int32_t>(std::time(nullptr)); }

    // As `time` counts (the coarse clock), so that the second matches what Now gave.
    int32_t MillisecondsInto(int32_t second) const override {
        timespec now{};
        if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return 0;
        const auto seconds = static_cast<int32_t>(now.tv_sec);
        if (seconds == second) return static_cast<int32_t>(now.tv_nsec / 1000000);
        return SecondsSince(seconds, second) > 0 ? 999 : 0;
    }

    bool StepsRingServiceLoop() const override { return ClockChangesAreWatched(); }
};

}  // namespace

const ServiceClock& CalendarClock() {
    // Never destroyed: a worker thread may still ask it while the process exits.
    static const ServiceClock* const calendar = new SystemCalendarClock;
    return *calendar;
}
