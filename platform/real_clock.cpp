#include "platform/real_clock.h"

#include <algorithm>
#include <ctime>

namespace platform {

static long long monotonic_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

RealClock::RealClock() : start_ns_(monotonic_ns()) {}

// 1193180 / 65536 ticks per second, counted from the program's start so the
// count never restarts at midnight and every deadline expires.
s32 RealClock::ticks() {
    long long ns = monotonic_ns() - start_ns_;
    return static_cast<s32>((static_cast<__int128>(ns) * 1193180) / (65536LL * 1000000000LL));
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
