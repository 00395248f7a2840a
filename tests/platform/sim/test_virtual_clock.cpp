// The virtual clock: the tick grid, events, and the waits that move it on.
#include <gtest/gtest.h>

#include <atomic>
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

TEST(VirtualClock, ReadsMoveTimeOnlyByTheirCost) {
    // However often the same thing is read, unchanged, time moves by the
    // reads' cost alone: only a wait that says what it waits for jumps.
    VirtualClock c;
    for (int i = 0; i < 1000; ++i) {
        c.ticks();
        c.calendar_seconds();
    }
    EXPECT_EQ(c.now(), 1000 * (kTickReadCost + kAccessCost));
    EXPECT_EQ(c.idle_jumps(), 0u);
}

TEST(VirtualClock, ACalendarWaitEndsAsItsSecondBegins) {
    // The reset wait: the calendar clock reaches the second asked for, the
    // events on the way run at their own time, in next to no real time.
    struct Case {
        Nanos from;
        s32 second;  // from the epoch
        Nanos ends;
    } cases[] = {
        {0, 5, 5 * kSecond},
        {300 * kMillisecond, 1, kSecond},
        {7 * kSecond, 7, 7 * kSecond},  // already there: no move
        {9 * kSecond, 8, 9 * kSecond},  // past: no move
        {0, 3600, 3600 * kSecond},
    };
    for (const Case& k : cases) {
        VirtualClock c;
        c.set_epoch(1000000);
        c.advance_to(k.from);
        Nanos ran_at = -1;
        c.at(k.from + kMillisecond, [&] { ran_at = c.now(); });
        double real = real_seconds_of([&] { c.await_calendar(1000000 + k.second); });
        EXPECT_EQ(c.now(), k.ends) << k.second;
        EXPECT_EQ(c.calendar_seconds(), 1000000 + static_cast<s32>(k.ends / kSecond)) << k.second;
        if (k.ends > k.from + kMillisecond) {
            EXPECT_EQ(ran_at, k.from + kMillisecond) << k.second;
        }
        EXPECT_LT(real, 0.5) << k.second;
    }
}

TEST(SimKeyboard, AKeyWaitEndsAtTheKeyNotPastIt) {
    // A key pressed by an event ends the wait at its time; an abort flag
    // set by an event (Esc's hook) does too; a limit ends it when nothing
    // comes; a key already there or the flag already set: no move.
    struct Case {
        const char* what;
        Nanos key_at;    // kNever: none
        Nanos abort_at;  // kNever: none
        long long within_ns;
        Nanos ends;
    } cases[] = {
        {"a key", 7 * kMillisecond, kNever, platform::kWaitForever, 7 * kMillisecond},
        {"a key after an hour", 3600 * kSecond, kNever, platform::kWaitForever, 3600 * kSecond},
        {"the abort flag", kNever, 5 * kSecond, platform::kWaitForever, 5 * kSecond},
        {"the limit", 9 * kSecond, kNever, 2 * kSecond, 2 * kSecond},
        {"a key already there", 0, kNever, platform::kWaitForever, 0},
    };
    for (const Case& k : cases) {
        VirtualClock c;
        SimKeyboard keys(c);
        std::atomic<s8> abort{0};
        if (k.key_at != kNever) keys.press_at(k.key_at, 'x');
        if (k.abort_at != kNever) c.at(k.abort_at, [&] { abort = 1; });
        c.advance_to(0);
        keys.await_key(k.within_ns, &abort);
        EXPECT_EQ(c.now(), k.ends) << k.what;
        EXPECT_EQ(keys.key_pressed(), k.key_at <= k.ends) << k.what;
    }
}

TEST(VirtualClock, RealtimeSleepsInsteadOfJumping) {
    VirtualClock c;
    SimKeyboard keys(c);
    c.set_realtime(true);
    keys.press_at(110 * kMillisecond, 'x');
    double real = real_seconds_of([&] { keys.await_key(platform::kWaitForever, nullptr); });
    EXPECT_GE(real, 0.10);
    EXPECT_LT(real, 1.0);
    EXPECT_EQ(c.now(), 110 * kMillisecond);
}
