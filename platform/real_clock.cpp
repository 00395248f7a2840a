#include "platform/real_clock.h"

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

s32 RealClock::calendar_seconds() { return static_cast<s32>(time(nullptr)); }

}  // namespace platform
