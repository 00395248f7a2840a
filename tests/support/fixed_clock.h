// A clock that stands still at the time a test sets.
#pragma once
#include "platform/platform.h"

namespace testsupport {

struct FixedClock : platform::Clock {
    s32 ticks_ = 0;
    s32 seconds_ = 0;

    FixedClock() = default;
    FixedClock(s32 ticks, s32 seconds) : ticks_(ticks), seconds_(seconds) {}
    s32 ticks() override { return ticks_; }
    s32 calendar_seconds() override { return seconds_; }
};

}  // namespace testsupport
