// The reset wait on the machine's own calendar clock: it lasts as long as
// the clock says and costs next to no processor time.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <time.h>

#include "dwl/pc_dwl.h"
#include "platform/platform.h"
#include "platform/bios_tick.h"
#include "platform/real_clock.h"

namespace {

double thread_cpu_s() {
    struct rusage u = {};
    getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct timespec calendar_now() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
}

double seconds_between(const struct timespec& a, const struct timespec& b) {
    return static_cast<double>(b.tv_sec - a.tv_sec) +
           static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e9;
}

TEST(RealClockWait, TakesNoCoreAndEndsAsTheSecondChanges) {
    platform::RealClock clock;
    platform::Platform p;
    p.clock = &clock;
    platform::Platform previous = platform::install(p);

    // Start as a second begins, so that the wait lasts a whole second.
    s32 first = platform::calendar_time();
    while (platform::calendar_time() == first) platform::await_calendar(first + 1);
    struct timespec begin = calendar_now();
    double cpu_before = thread_cpu_s();
    Wait(1.0);
    double cpu = thread_cpu_s() - cpu_before;
    struct timespec end = calendar_now();
    platform::install(previous);

    double elapsed = seconds_between(begin, end);
    EXPECT_GE(elapsed, 0.9);
    EXPECT_LT(elapsed, 1.1);
    EXPECT_EQ(begin.tv_sec + 1, end.tv_sec);
    // Loose against a loaded machine; a wait that woke past the change
    // of second would show here.
    EXPECT_LT(end.tv_nsec, 100000000L) << "the change of second was seen late";
    // About 0.6 % of a core; the bound tells a sleeping wait from a spinning
    // one (100 %) with room for a loaded machine.
    EXPECT_LT(cpu, 0.05 * elapsed) << "the wait spent " << cpu << " s of processor time";
}

}  // namespace

namespace {

// A wait's limit in ticks is nanoseconds on the monotonic clock: a tick
// begins no later than the clock says, and at most one tick from now.
TEST(RealClockTickLimit, TheNextTickBeginsWhereTheClockSays) {
    platform::RealClock clock;
    const long long tick_ns = tick_start_ns(1);
    for (int i = 0; i < 3; ++i) {
        s32 t = clock.ticks();
        long long ns = clock.ns_until_tick(t + 1);
        EXPECT_LE(ns, tick_ns);
        EXPECT_LE(clock.ns_until_tick(t), 0);
        if (ns > 0) {
            struct timespec d = {0, static_cast<long>(ns)};
            nanosleep(&d, nullptr);
        }
        EXPECT_GE(clock.ticks(), t + 1);
        EXPECT_LE(clock.ns_until_tick(t + 1), 0);
    }
}

}  // namespace
