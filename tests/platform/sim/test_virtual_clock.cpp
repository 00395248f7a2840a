// The virtual clock: the tick grid, events, and the jump of an idle poller.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/sim/sim.h"

using namespace sim;

namespace {

double real_seconds_of(const std::function<void()>& fn) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

TEST(TickGrid, EachTickStartsWhereTheCountChanges) {
    // 18.2065 ticks per second: tick n starts at n * 65536 / 1193180 s.
    struct Case {
        s32 n;
        Nanos start;
    } cases[] = {
        {0, 0},
        {1, 54925494},              // 65536e9 / 1193180, rounded up
        {18, 988658878},            // the factor-18 "second" is a little short
        {91, 4998219884},           // 5 s is 91.03 ticks
        {1092, 59978638597},        // 60 s
        {1573040, 86399997854473},  // a day: the count goes on, no wrap
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tick_start(c.n), c.start) << c.n;
        EXPECT_EQ(tick_at(c.start), c.n) << c.n;
        if (c.n > 0) {
            EXPECT_EQ(tick_at(c.start - 1), c.n - 1) << c.n;
        }
    }
}

TEST(TickGrid, ByteTimeIsTenBitTimes) {
    EXPECT_EQ(byte_time(1200), 8333333);
    EXPECT_EQ(byte_time(9600), 1041667);
    EXPECT_EQ(byte_time(115200), 86806);
    EXPECT_EQ(byte_time(230400), 43403);
}

TEST(VirtualClock, TicksAndCalendarFollowVirtualTime) {
    VirtualClock c;
    c.set_epoch(1000000);
    EXPECT_EQ(c.ticks(), 0);
    c.advance(10 * kSecond);
    // A look at the tick count costs a memory read, one at the calendar a
    // bus access.
    Nanos before = c.now();
    EXPECT_EQ(c.ticks(), 182);  // 10 s x 18.2065
    EXPECT_EQ(c.now() - before, kTickReadCost);
    before = c.now();
    EXPECT_EQ(c.calendar_seconds(), 1000010);
    EXPECT_EQ(c.now() - before, kAccessCost);
}

TEST(VirtualClock, EventsRunInTimeOrderAndAtTheirOwnTime) {
    VirtualClock c;
    std::vector<std::pair<int, Nanos>> ran;
    c.at(3 * kMillisecond, [&] { ran.push_back({3, c.now()}); });
    c.at(1 * kMillisecond, [&] {
        ran.push_back({1, c.now()});
        // Scheduled from an event, relative to that event's time.
        c.at(c.now() + kMillisecond, [&] { ran.push_back({2, c.now()}); });
    });
    c.at(3 * kMillisecond, [&] { ran.push_back({4, c.now()}); });  // same time: after 3
    EXPECT_EQ(c.next_event_time(), kMillisecond);
    c.advance(10 * kMillisecond);
    std::vector<std::pair<int, Nanos>> want = {
        {1, kMillisecond}, {2, 2 * kMillisecond}, {3, 3 * kMillisecond}, {4, 3 * kMillisecond}};
    EXPECT_EQ(ran, want);
    EXPECT_EQ(c.now(), 10 * kMillisecond);
    EXPECT_EQ(c.next_event_time(), kNever);
}

TEST(VirtualClock, AnEventDueRunsAtTheNextAccess) {
    VirtualClock c;
    bool ran = false;
    c.at(500, [&] { ran = true; });
    c.access();  // 1 us: past the event
    EXPECT_TRUE(ran);
}

TEST(VirtualClock, AnIdleTickLoopJumpsFromTickToTick) {
    // A wait of 60 seconds (1080 ticks) on the tick count alone: virtual
    // time ends right at the tick boundary, in next to no real time.
    VirtualClock c;
    s32 deadline = c.ticks() + 60 * 18;
    double real = real_seconds_of([&] {
        while (c.ticks() <= deadline) {
        }
    });
    EXPECT_EQ(tick_at(c.now()), deadline + 1);
    EXPECT_LT(c.now() - tick_start(deadline + 1), 10 * kAccessCost);
    EXPECT_LT(real, 0.5);
}

TEST(VirtualClock, AProgressingProgramIsNotMistakenForAWait) {
    // Sixteen different things looked at once each, then the same again:
    // nothing repeats within the idle window, so time only moves by the
    // cost of the looks.
    VirtualClock c;
    PollMark marks[16];
    for (int pass = 0; pass < 2; ++pass)
        for (PollMark& m : marks) {
            c.access();
            c.poll(m, 7);
        }
    EXPECT_EQ(c.now(), 32 * kAccessCost);
    EXPECT_EQ(c.idle_jumps(), 0u);
}

TEST(VirtualClock, AWaitJumpsToTheNextEventNotPastIt) {
    VirtualClock c;
    bool flag = false;
    c.at(7 * kMillisecond, [&] { flag = true; });
    PollMark m;
    while (true) {
        c.access();
        bool seen = flag;
        c.poll(m, seen);
        if (seen) break;
    }
    EXPECT_GE(c.now(), 7 * kMillisecond);
    EXPECT_LT(c.now(), 7 * kMillisecond + 5 * kAccessCost);
}

TEST(VirtualClock, ActivityBetweenTwoLooksIsNotIdle) {
    VirtualClock c;
    PollMark m;
    c.access();
    c.poll(m, 1);
    c.activity();  // a write, say
    c.access();
    c.poll(m, 1);
    EXPECT_EQ(c.idle_jumps(), 0u);
    c.access();
    c.poll(m, 1);  // nothing since: a repeat
    c.access();
    c.poll(m, 1);  // and another: a wait
    EXPECT_EQ(c.idle_jumps(), 1u);
}

TEST(VirtualClock, RealtimeSleepsInsteadOfJumping) {
    VirtualClock c;
    c.set_realtime(true);
    s32 deadline = c.ticks() + 2;  // about 110 ms
    double real = real_seconds_of([&] {
        while (c.ticks() <= deadline) {
        }
    });
    EXPECT_GE(real, 0.10);
    EXPECT_LT(real, 1.0);
    EXPECT_EQ(tick_at(c.now()), deadline + 1);
}
