#include "platform/real_clock.h"

#include <algorithm>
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

// A read that repeats the previous second is a wait for the next one (the
// reset wait spins on this clock): sleep until the next second or for
// kCalendarRepeatSleepNs, whichever comes first. The sleep is on the
// calendar clock itself, so the wait sees the second change within the
// timer's slack.
s32 RealClock::calendar_seconds() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec == last_second_) {
        struct timespec until = now;
        until.tv_nsec = std::min(now.tv_nsec + kCalendarRepeatSleepNs, 1000000000L);
        if (until.tv_nsec == 1000000000L) {
            until.tv_sec += 1;
            until.tv_nsec = 0;
        }
        clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &until, nullptr);
        clock_gettime(CLOCK_REALTIME, &now);
    }
    last_second_ = now.tv_sec;
    return static_cast<s32>(now.tv_sec);
}

}  // namespace platform
