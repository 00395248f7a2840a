// The host's clocks: a monotonic 18.2 Hz tick count and the calendar clock.
#pragma once
#include "platform/platform.h"

namespace platform {

class RealClock : public Clock {
public:
    RealClock();
    s32 ticks() override;
    s32 calendar_seconds() override;

private:
    long long start_ns_;
};

}  // namespace platform
