// When a wait for a CTS change sleeps and for how long: timed from the bytes
// written, the line rate and the module's reaction as learned, with the
// timer's lateness as measured.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/linux/modem_wait.h"
#include "tests/platform/linux/fake_serial_sys.h"
#include "tests/platform/linux/port_rig.h"

namespace {

constexpr long long kT0 = 1000000;  // us
constexpr u32 kBaud = 115200;       // 86.8 us a byte

// Two bytes written at kT0: the second has left the line 173 us later.
ls::ModemWaitPlan plan_after_two_bytes() {
    ls::ModemWaitPlan plan;
    plan.byte_written(kT0, kBaud);
    plan.byte_written(kT0, kBaud);
    plan.wait_started();
    return plan;
}

TEST(RecentSamples, QuantilesOfTheLastSamplesOnly) {
    ls::RecentSamples s;
    EXPECT_EQ(7, s.quantile(0.5, 7));
    for (int v : {5, 1, 3}) s.add(v);
    EXPECT_EQ(3, s.quantile(0.5, 0));
    EXPECT_EQ(1, s.quantile(0.0, 0));
    EXPECT_EQ(5, s.quantile(1.0, 0));
    for (int i = 0; i < ls::kRecentSamples; ++i) s.add(100);
    EXPECT_EQ(ls::kRecentSamples, s.size());
    EXPECT_EQ(100, s.quantile(0.0, 0));  // the first three have gone
}

TEST(ModemWaitPlan, SleepsUntilJustBeforeTheChangeIsDueThenLooksInAShortWindow) {
    ls::ModemWaitPlan plan = plan_after_two_bytes();
    const long long due = plan.due_us();
    EXPECT_EQ(kT0 + 173, due);
    EXPECT_EQ(0, plan.reaction_us());
    int margin = plan.wake_margin_us();
    EXPECT_EQ(due - margin - (kT0 + 5), plan.pause_us(kT0 + 5));
    const long long window_end = plan.window_end_us();
    EXPECT_EQ(due + ls::kSpinAfterMinUs, window_end);
    struct Case {
        long long at;
        int pause;
    };
    for (Case c : {Case{due - margin, 0}, Case{due, 0}, Case{window_end, 0},
                   Case{window_end + 1, ls::kLateStepUs},
                   Case{due + ls::kLateWindowUs - 1, ls::kLateStepUs},
                   Case{due + ls::kLateWindowUs, ls::kModemWaitMinUs},
                   Case{due + ls::kLateWindowUs + 100, 2 * ls::kModemWaitMinUs}}) {
        SCOPED_TRACE(c.at - due);
        EXPECT_EQ(c.pause, plan.pause_us(c.at));
    }
}

// Nothing is due: the waits double to kLongWaitStepUs, each look being a
// wake-up; a change starts them again from the shortest.
TEST(ModemWaitPlan, WithNothingWrittenALoopBacksOff) {
    ls::ModemWaitPlan plan;
    std::vector<int> pauses;
    for (int i = 0; i < 9; ++i) pauses.push_back(plan.pause_us(kT0 + i));
    EXPECT_EQ((std::vector<int>{50, 100, 200, 400, 800, 1600, 3200, ls::kLongWaitStepUs,
                                ls::kLongWaitStepUs}),
              pauses);
    plan.change_seen(kT0 + 10, true);
    EXPECT_EQ(50, plan.pause_us(kT0 + 20));
}

// A slow module: the changes come 300 us after the byte's end. The plan
// learns it from where they are seen and aims its sleep there; one very
// late change does not move it, and changes that come sooner again pull it
// back.
TEST(ModemWaitPlan, LearnsTheModulesReactionRobustly) {
    ls::ModemWaitPlan plan;
    long long t = kT0;
    auto pair = [&](int reaction_us) {
        plan.byte_written(t, kBaud);
        plan.change_seen(plan.due_us() + reaction_us, true);
        t += 1000;
    };
    for (int i = 0; i < ls::kRecentSamples; ++i) pair(300);
    EXPECT_EQ(300, plan.reaction_us());
    pair(20000);  // the module busy once
    EXPECT_EQ(300, plan.reaction_us());
    plan.byte_written(t, kBaud);
    long long due = plan.due_us();
    EXPECT_EQ(due + 300 - plan.wake_margin_us() - t, plan.pause_us(t));
    EXPECT_EQ(0, plan.pause_us(due + 300));  // looking in the window
    EXPECT_EQ(ls::kLateStepUs, plan.pause_us(plan.window_end_us() + 1));
    plan.change_seen(due + 300, true);
    for (int i = 0; i < ls::kRecentSamples; ++i) pair(5);
    EXPECT_EQ(5, plan.reaction_us());

    // A change the logic's read found, without a wait, says nothing of when it came.
    ls::ModemWaitPlan other;
    for (int i = 0; i < 10; ++i) {
        other.byte_written(t, kBaud);
        other.change_seen(other.due_us() + 5000, false);
    }
    EXPECT_EQ(0, other.reaction_us());
}

TEST(ModemWaitPlan, TheWakeMarginFollowsHowLateTheTimerWakesRobustly) {
    ls::ModemWaitPlan plan;
    EXPECT_EQ(ls::kDefaultLatenessUs + ls::kWakeMarginExtraUs, plan.wake_margin_us());
    for (int i = 0; i < ls::kRecentSamples; ++i) plan.woke(kT0, kT0 + 30);
    EXPECT_EQ(30 + ls::kWakeMarginExtraUs, plan.wake_margin_us());
    plan.woke(kT0, kT0 + 900);  // one preempted sleep
    EXPECT_EQ(30 + ls::kWakeMarginExtraUs, plan.wake_margin_us());
    for (int i = 0; i < ls::kRecentSamples; ++i) plan.woke(kT0, kT0 + 2);
    EXPECT_EQ(2 + ls::kWakeMarginExtraUs, plan.wake_margin_us());
    for (int i = 0; i < ls::kRecentSamples; ++i) plan.woke(kT0, kT0 + 100000);
    EXPECT_EQ(ls::kMaxWakeMarginUs, plan.wake_margin_us());  // bounded
}

// Lateness that keeps the loop from sleeping is measured again all the
// same: after enough waits that could not sleep, a wait's first pause is a
// probe, and only its first (where the change is furthest away).
TEST(ModemWaitPlan, ALoopThatCannotSleepProbesTheTimerNowAndThen) {
    ls::ModemWaitPlan plan;
    for (int i = 0; i < ls::kRecentSamples; ++i) plan.woke(kT0, kT0 + 500);
    ASSERT_EQ(ls::kMaxWakeMarginUs, plan.wake_margin_us());
    std::vector<int> first_pauses;
    long long t = kT0;
    for (int i = 0; i < 2 * ls::kProbeAfterWaits; ++i) {
        plan.byte_written(t, 230400);  // 43 us: less than the margin
        first_pauses.push_back(plan.pause_us(t + 1));
        for (int look = 2; look < 40; ++look) ASSERT_EQ(0, plan.pause_us(t + look));
        plan.change_seen(plan.due_us(), true);
        t += 100;
    }
    std::vector<int> expected(first_pauses.size(), 0);
    expected[ls::kProbeAfterWaits - 1] = ls::kProbeSleepUs;
    expected[2 * ls::kProbeAfterWaits - 1] = ls::kProbeSleepUs;
    EXPECT_EQ(expected, first_pauses);
}

// One wait on the plan's own clock: a byte written at t, a look costs a
// microsecond, every sleep ends late_us after its aim, and the change comes
// change_us after the byte's end. Returns how late the change was seen and
// counts the steps taken after the window.
struct WaitSeen {
    long long seen_after_us = 0;
    int late_steps = 0;
};

WaitSeen one_wait(ls::ModemWaitPlan& plan, long long t, int change_us, int late_us) {
    plan.byte_written(t, kBaud);
    long long change_at = plan.due_us() + change_us;
    WaitSeen w;
    long long now = t;
    while (now < change_at) {
        int pause = plan.pause_us(now);
        if (pause == 0) {
            now += 1;
            continue;
        }
        if (pause == ls::kLateStepUs) ++w.late_steps;
        plan.woke(now + pause, now + pause + late_us);
        now += pause + late_us;
    }
    plan.change_seen(now, true);
    w.seen_after_us = now - change_at;
    return w;
}

// Where a change found on waking puts the learned moment: a wake before
// that moment finding the change says the module is faster than learned
// (the moment moves to the sleep's aim); a wake after it says the timer was
// late (nothing learned); a step after the window found it during the
// step. Once the plan has followed, the changes are met by looks, not by
// late steps.
TEST(ModemWaitPlan, ChangesFoundOnWakingTeachOnlyWhatTheyShow) {
    struct Case {
        const char* name;
        int learned_us;  // the module's reaction so far
        int change_us;   // its reaction from now on
        int late_us;     // how late each sleep ends
        int lowest_us, highest_us;  // where the learned reaction must end
    };
    for (Case c : {Case{"faster_module", 40, 0, 2, -ls::kMaxWakeMarginUs, 1},
                   Case{"late_timer", 40, 40, 30, 40, 40},
                   Case{"slower_module", 0, 200, 2, 190, 2 * 200}}) {
        SCOPED_TRACE(c.name);
        ls::ModemWaitPlan plan;
        for (int i = 0; i < ls::kRecentSamples; ++i) plan.woke(kT0, kT0 + 10);
        long long t = kT0;
        for (int i = 0; i < ls::kRecentSamples; ++i) {
            plan.byte_written(t, kBaud);
            plan.change_seen(plan.due_us() + c.learned_us, true);
            t += 1000;
        }
        ASSERT_EQ(c.learned_us, plan.reaction_us());
        for (int i = 0; i < 3 * ls::kRecentSamples; ++i, t += 1000) one_wait(plan, t, c.change_us, c.late_us);
        EXPECT_LE(c.lowest_us, plan.reaction_us());
        EXPECT_GE(c.highest_us, plan.reaction_us());
        for (int i = 0; i < 5; ++i, t += 1000) {
            WaitSeen w = one_wait(plan, t, c.change_us, c.late_us);
            EXPECT_EQ(0, w.late_steps);
            EXPECT_LE(w.seen_after_us, c.late_us + 1);
        }
    }
}

// The steps after the window: a module whose changes stay within the
// window's reach keeps the long steps (its late changes are rare); one
// whose changes spread wider than the window (a varying reaction) has
// them found by short steps, so that a change comes to light soon after
// it came.
TEST(ModemWaitPlan, ChangesSpreadWiderThanTheWindowAreFoundByShortSteps) {
    struct Case {
        const char* name;
        int lowest_us, highest_us;  // the module's reactions, evenly spread
        int step_us;
    };
    for (Case c : {Case{"steady", 300, 300, ls::kLateStepUs},
                   Case{"within_the_window", 0, 80, ls::kLateStepUs},
                   Case{"uniform_0_to_200", 0, 200, ls::kFineLateStepUs},
                   Case{"uniform_100_to_400", 100, 400, ls::kFineLateStepUs}}) {
        SCOPED_TRACE(c.name);
        ls::ModemWaitPlan plan;
        long long t = kT0;
        for (int i = 0; i < ls::kRecentSamples; ++i, t += 1000) {
            plan.byte_written(t, kBaud);
            int reaction = c.lowest_us + (c.highest_us - c.lowest_us) * i / (ls::kRecentSamples - 1);
            plan.change_seen(plan.due_us() + reaction, true);
        }
        EXPECT_EQ(c.step_us, plan.late_step_us());
        // A spread module is looked for without sleeping over its spread:
        // from its early changes to its late end (the steady ones keep the
        // window of kSpinAfterMaxUs at most).
        bool spread = c.step_us == ls::kFineLateStepUs;
        EXPECT_EQ(spread, plan.spread());
        int span = c.highest_us - c.lowest_us;
        if (spread) {
            EXPECT_LE(plan.expected_us() - plan.due_us(), c.lowest_us + span / 10);
            EXPECT_GE(plan.window_end_us() - plan.due_us(), c.lowest_us + span * 3 / 4);
        } else {
            EXPECT_LE(plan.window_end_us() - plan.expected_us(), ls::kSpinAfterMaxUs);
        }
        plan.byte_written(t, kBaud);
        plan.pause_us(t);
        EXPECT_EQ(c.step_us, plan.pause_us(plan.window_end_us() + 1));
        // Past the late window: the long waits as always.
        EXPECT_EQ(ls::kModemWaitMinUs, plan.pause_us(plan.due_us() + ls::kLateWindowUs));
    }
}

// A module on the fake's clock, which the port's looks and sleeps move:
// CTS changes when the last byte written has left the line, and every
// sleep ends late_us after its time.
class LateWakeups : public FakeSerialSys {
public:
    int late_us = 2;
    long long byte_us = 43;  // 230400 baud

    void sleep_us(int us) override {
        FakeSerialSys::sleep_us(us);
        now_us += late_us;
    }
    int modem_lines(int fd, int* out) override {
        now_us += 1;  // a look takes a microsecond
        if (change_at_ >= 0 && now_us >= change_at_) {
            flip_cts();
            change_at_ = -1;
        }
        return FakeSerialSys::modem_lines(fd, out);
    }
    ssize_t write(int fd, const void* buf, size_t n) override {
        ssize_t r = FakeSerialSys::write(fd, buf, n);
        line_free_ = std::max(now_us, line_free_) + byte_us * std::max<ssize_t>(r, 0);
        change_at_ = line_free_;
        return r;
    }

private:
    long long line_free_ = 0, change_at_ = -1;
};

// One byte written, then MSR read and waited on until it reports the
// change, as send_msg does; returns the longest sleep of that wait.
int longest_sleep_for_one_byte(PortRig& rig, LateWakeups& sys) {
    size_t before = sys.sleeps.size();
    rig.bus().out(kBase + uart_regs::kThr, 0x55);
    for (int looks = 0; !(rig.bus().in(kBase + kMsr) & uart_regs::kMsrDeltaCts); ++looks) {
        if (looks > 10000) {
            ADD_FAILURE() << "no change seen";
            break;
        }
        platform::await(kBase, platform::Awaited::CtsChange, platform::kNoTickLimit, nullptr);
    }
    int longest = 0;
    for (size_t i = before; i < sys.sleeps.size(); ++i) longest = std::max(longest, sys.sleeps[i]);
    return longest;
}

// Sleeps that end far too late (a loaded machine) make the margin larger
// than a byte at 230400, so that the waits stop sleeping; once the timer is
// on time again the probes measure it and the waits sleep again.
TEST(ModemWaitOnAPort, RecoversItsSleepsAfterLateWakeUps) {
    LateWakeups sys;
    PortRig rig(sys);
    init_COM(8);
    std::vector<int> on_time, after;
    for (int i = 0; i < 20; ++i) on_time.push_back(longest_sleep_for_one_byte(rig, sys));
    sys.late_us = 400;
    for (int i = 0; i < 20; ++i) longest_sleep_for_one_byte(rig, sys);
    EXPECT_EQ(ls::kMaxWakeMarginUs, rig.port().wait_plan().wake_margin_us());
    sys.late_us = 2;
    for (int i = 0; i < 100; ++i) after.push_back(longest_sleep_for_one_byte(rig, sys));
    auto min_of_last = [](const std::vector<int>& v) {
        return *std::min_element(v.end() - 10, v.end());
    };
    // On time: each wait sleeps most of the byte away; on time again
    // after the late ones, likewise.
    EXPECT_GE(min_of_last(on_time), 30);
    EXPECT_GE(min_of_last(after), 30);
    EXPECT_LE(rig.port().wait_plan().wake_margin_us(), 10);
    EXPECT_LE(rig.port().wait_plan().reaction_us(), 5);
}

}  // namespace

// A wait for a CTS change with none due (past any window) waits in the
// kernel for the change itself where the driver can (TIOCMIWAIT, bounded
// by kKernelWaitStepUs or the longer pause it replaces), looking just
// before it; a driver that cannot
// wait so is asked once, and the wait sleeps in steps as before.
TEST(ModemWaitOnAPort, WaitsInTheKernelForTheChangeWhereTheDriverCan) {
    for (bool supported : {true, false}) {
        SCOPED_TRACE(supported ? "driver waits" : "driver cannot wait");
        FakeSerialSys sys;
        sys.driver = "serial";
        sys.counter_supported = true;
        sys.modem_wait_supported = supported;
        // The change comes 30 us into the wait.
        sys.on_modem_wait = [](FakeSerialSys& s, int) {
            s.now_us += 30;
            ++s.cts_count;
            s.flip_cts();
            return 0;
        };
        PortRig rig(sys);
        init_COM(8);
        ASSERT_TRUE(rig.port().counts_cts_changes());
        for (int wait = 0; wait < 2; ++wait) {
            EXPECT_FALSE(rig.bus().in(kBase + kMsr) & uart_regs::kMsrDeltaCts);
            int looks_before = sys.count_reads;
            size_t sleeps_before = sys.sleeps.size();
            rig.port().await(platform::Awaited::CtsChange, 300000, nullptr);
            if (supported) {
                // A look just before the kernel's wait (which sees only a
                // change after it starts) and one after it.
                EXPECT_EQ(2, sys.count_reads - looks_before);
                EXPECT_EQ(sleeps_before, sys.sleeps.size());
                EXPECT_TRUE(rig.bus().in(kBase + kMsr) & uart_regs::kMsrDeltaCts);
            } else {
                EXPECT_LT(sleeps_before, sys.sleeps.size());  // steps to the limit
            }
        }
        // One kernel wait per change, each bounded by the first pause;
        // refused once, never asked again.
        std::vector<int> asked(supported ? 2 : 1,
                               std::max(ls::kModemWaitMinUs, ls::kKernelWaitStepUs));
        EXPECT_EQ(asked, sys.modem_waits);
    }
}

// A change that never comes after a byte: past the late steps' 20 ms the
// kernel's waits grow as the steps they replace do, up to kLongWaitStepUs,
// so that a long wait wakes seldom.
class SlowLooks : public FakeSerialSys {
public:
    int interrupt_counts(int fd, struct serial_icounter_struct* c) override {
        now_us += 1;  // a look takes a microsecond
        return FakeSerialSys::interrupt_counts(fd, c);
    }
};

TEST(ModemWaitOnAPort, KernelWaitsForAChangeThatNeverComesGrowToTheLongStep) {
    SlowLooks sys;
    sys.driver = "serial";
    sys.counter_supported = true;
    sys.modem_wait_supported = true;  // each wait ends at its limit
    PortRig rig(sys);
    init_COM(8);
    rig.bus().out(kBase + uart_regs::kThr, 0x55);
    EXPECT_FALSE(rig.bus().in(kBase + kMsr) & uart_regs::kMsrDeltaCts);
    rig.port().await(platform::Awaited::CtsChange, 1000000000LL, nullptr);  // 1 s
    ASSERT_FALSE(sys.modem_waits.empty());
    // The last one is cut at the wait's limit.
    EXPECT_TRUE(std::is_sorted(sys.modem_waits.begin(), sys.modem_waits.end() - 1));
    EXPECT_EQ(ls::kLongWaitStepUs,
              *std::max_element(sys.modem_waits.begin(), sys.modem_waits.end()));
    EXPECT_LT(sys.modem_waits.size(), static_cast<size_t>(ls::kLateWindowUs / ls::kKernelWaitStepUs +
                                                          1000000 / ls::kLongWaitStepUs + 20));
}
