#include "platform/real_clock.h"

#include <ctime>

#include "platform/bios_tick.h"
#include "platform/monotonic_time.h"

namespace platform {

RealClock::RealClock() : start_ns_(monotonic_ns()) {}

// Counted from the program's start so the count never restarts at midnight
// and every deadline expires.
s32 RealClock::ticks() { return tick_at_ns(monotonic_ns() - start_ns_); }

long long RealClock::ns_until_tick(s32 tick) {
    return start_ns_ + tick_start_ns(tick) - monotonic_ns();
}

s32 RealClock::calendar_seconds() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<s32>(now.tv_sec);
}

// An absolute time on the calendar clock: a change of the clock (NTP, an
// operator) moves the wake-up with it. A signal ends the sleep early.
void RealClock::await_calendar(s32 second) {
    struct timespec until = {static_cast<time_t>(second), 0};
    clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &until, nullptr);
}

}  // namespace platform
