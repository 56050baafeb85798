#pragma once
// The calendar clock the service loop reckons its steps by. The loop asks the clock itself
// everything it needs (the time, how far into its second it is, whether a step of it wakes the
// loop), so that the system's clock and a test's are driven the same way.

#include <cstdint>

class ServiceClock {
  public:
    virtual ~ServiceClock() = default;

    // Whole seconds of calendar time; -1 when the clock cannot be read.
    virtual int32_t Now() const = 0;
    // How far the clock is into `second` (as Now counts it): 0 to 999, 999 when it is already
    // past it, 0 when it cannot tell. The loop then knows when Now next changes by itself.
    virtual int32_t MillisecondsInto(int32_t second) const = 0;
    // For a worker thread: whether a step of this clock (set back or forward) rings the
    // calling thread's service loop. Where it does not, the loop looks at the clock every
    // second; where it does, it may sleep until its next step is due.
    virtual bool StepsRingServiceLoop() const = 0;
};

// The system's calendar clock: stepped by whoever sets the time, rung by the module's command
// watcher where it watches the object.
const ServiceClock& CalendarClock();
