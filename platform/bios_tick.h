// The BIOS tick: the PC timer's 1193180 Hz input divided by 65536, about
// 18.2 ticks a second. The logic counts a second as 18 whole ticks.
#pragma once
#include "platform/types.h"

constexpr long long kTimerInputHz = 1193180;
constexpr long long kTimerDivisor = 65536;
constexpr s32 kTicksPerSecond = 18;

// The tick in progress ns nanoseconds after tick 0 began.
constexpr s32 tick_at_ns(long long ns) {
    return static_cast<s32>((static_cast<__int128>(ns) * kTimerInputHz) /
                            (kTimerDivisor * 1000000000LL));
}

// The first nanosecond after tick 0 began at which the tick count is n
// (rounded up).
constexpr long long tick_start_ns(s32 n) {
    __int128 num = static_cast<__int128>(n) * (kTimerDivisor * 1000000000LL);
    if (num >= 0) return static_cast<long long>((num + kTimerInputHz - 1) / kTimerInputHz);
    return static_cast<long long>(num / kTimerInputHz);
}
