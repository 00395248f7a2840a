// When a poll loop on MSR sleeps and for how long: timed from the bytes
// written and the line rate, learning from where the changes come.
#include <gtest/gtest.h>

#include "platform/linux/modem_wait.h"

namespace ls = platform::linux_serial;

namespace {

constexpr long long kT0 = 1000000;  // us
constexpr u32 kBaud = 115200;       // 86.8 us a byte

// Two bytes written at kT0: the second has left the line 173 us later.
ls::ModemWaitPlan plan_after_two_bytes() {
    ls::ModemWaitPlan plan(ls::WaitStrategy::LineTimed);
    plan.byte_written(kT0, kBaud);
    plan.byte_written(kT0, kBaud);
    plan.loop_started();
    return plan;
}

TEST(ModemWaitPlan, SleepsUntilJustBeforeTheChangeIsDueThenLooksWithoutSleeping) {
    ls::ModemWaitPlan plan = plan_after_two_bytes();
    const long long due = plan.due_us();
    EXPECT_EQ(kT0 + 173, due);
    int margin = plan.wake_margin_us();
    EXPECT_EQ(due - margin - (kT0 + 5), plan.pause_us(kT0 + 5));
    struct Case {
        long long at;
        int pause;
    };
    for (Case c :
         {Case{due - margin, 0}, Case{due, 0}, Case{due + 86 + ls::kDueSlackUs, 0},
          Case{due + 200, ls::kLateStepUs}, Case{due + ls::kLateWindowUs - 1, ls::kLateStepUs},
          Case{due + ls::kLateWindowUs, ls::kModemWaitMinUs},
          Case{due + ls::kLateWindowUs + 100, 2 * ls::kModemWaitMinUs}}) {
        SCOPED_TRACE(c.at - due);
        EXPECT_EQ(c.pause, plan.pause_us(c.at));
    }
}

// The timed waits go on doubling to kLongWaitStepUs: nothing is due, and
// each look is a wake-up.
TEST(ModemWaitPlan, WithNothingWrittenALoopBacksOff) {
    for (ls::WaitStrategy s : {ls::WaitStrategy::Backoff, ls::WaitStrategy::LineTimed}) {
        ls::ModemWaitPlan plan(s);
        if (s == ls::WaitStrategy::Backoff) plan.byte_written(kT0, kBaud);  // changes nothing
        std::vector<int> pauses;
        for (int i = 0; i < 9; ++i) pauses.push_back(plan.pause_us(kT0 + i));
        std::vector<int> expected = {50, 100, 200, 400, 800, 1600, 2000, 2000, 2000};
        if (s == ls::WaitStrategy::LineTimed)
            expected = {
                50, 100, 200, 400, 800, 1600, 3200, ls::kLongWaitStepUs, ls::kLongWaitStepUs};
        EXPECT_EQ(expected, pauses);
        plan.change_seen(kT0 + 10, true);
        EXPECT_EQ(50, plan.pause_us(kT0 + 20));
    }
    ls::ModemWaitPlan spin(ls::WaitStrategy::Spin);
    EXPECT_EQ(0, spin.pause_us(kT0));
}

// A USB adapter shows a change with its next status packet, up to a
// millisecond after the byte: after a few such changes the port stops
// looking without sleeping, and one change in the window brings it back.
TEST(ModemWaitPlan, ChangesThatKeepComingLateStopTheLookingWithoutSleeping) {
    ls::ModemWaitPlan plan(ls::WaitStrategy::LineTimed);
    long long t = kT0;
    for (int i = 0; i < ls::kLateChangesBeforeSleeping; ++i) {
        EXPECT_TRUE(plan.looks_without_sleeping());
        plan.byte_written(t, kBaud);
        plan.change_seen(t + 900, true);
        t += 1000;
    }
    EXPECT_FALSE(plan.looks_without_sleeping());
    plan.byte_written(t, kBaud);
    EXPECT_EQ(ls::kLateStepUs, plan.pause_us(t + 1));  // short steps from the start
    plan.change_seen(t + 90, true);
    EXPECT_TRUE(plan.looks_without_sleeping());

    // A change the loop found at its first look says nothing of when it came.
    ls::ModemWaitPlan other(ls::WaitStrategy::LineTimed);
    for (int i = 0; i < 10; ++i) {
        other.byte_written(t, kBaud);
        other.change_seen(t + 5000, false);
    }
    EXPECT_TRUE(other.looks_without_sleeping());
}

TEST(ModemWaitPlan, TheWakeMarginFollowsHowLateTheTimerWakes) {
    ls::ModemWaitPlan plan(ls::WaitStrategy::LineTimed);
    for (int i = 0; i < 50; ++i) plan.woke(kT0, kT0 + 60);
    EXPECT_GE(plan.wake_margin_us(), 100);
    for (int i = 0; i < 50; ++i) plan.woke(kT0, kT0 + 2);
    EXPECT_LE(plan.wake_margin_us(), 10);
    for (int i = 0; i < 50; ++i) plan.woke(kT0, kT0 + 100000);
    EXPECT_EQ(150, plan.wake_margin_us());  // bounded
}

}  // namespace
