// The benchmarks' two clocks: the wall's (steady, for how long a thing
// took) and the processor's (how much of a core it took).
#pragma once
#include <sys/resource.h>

#include <chrono>

namespace bench {

inline long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline double wall_seconds() { return static_cast<double>(now_ns()) / 1e9; }

// CPU seconds of the process (RUSAGE_SELF) or of the calling thread
// (RUSAGE_THREAD), user and system together.
inline double cpu_seconds(int who = RUSAGE_SELF) {
    struct rusage u;
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace bench
