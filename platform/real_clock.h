// The host's clocks: a monotonic 18.2 Hz tick count and the calendar clock.
#pragma once
#include "platform/platform.h"

namespace platform {

// A calendar read that finds the second of the previous read sleeps this
// long at most (never past the next second), so that a loop waiting for
// the second to change costs no core and still sees it change at once.
constexpr long kCalendarRepeatSleepNs = 2000000;

class RealClock : public Clock {
public:
    RealClock();
    s32 ticks() override;
    s32 calendar_seconds() override;
    long long ns_until_tick(s32 tick) override;

private:
    long long start_ns_;
    long long last_second_ = -1;  // of the previous calendar read
};

}  // namespace platform
