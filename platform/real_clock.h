// The host's clocks: a monotonic 18.2 Hz tick count and the calendar clock.
#pragma once
#include "platform/platform.h"

namespace platform {

class RealClock : public Clock {
public:
    RealClock();
    s32 ticks() override;
    s32 calendar_seconds() override;
    long long ns_until_tick(s32 tick) override;
    // Sleeps on the calendar clock itself until `second` begins, so that
    // the wait costs no core and ends as the second changes.
    void await_calendar(s32 second) override;

private:
    long long start_ns_;
};

}  // namespace platform
