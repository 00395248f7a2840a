// The host's monotonic clock in nanoseconds, for the back ends' own
// timing (the logic has only the tick count).
#pragma once
#include <ctime>

namespace platform {

inline long long monotonic_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

}  // namespace platform
