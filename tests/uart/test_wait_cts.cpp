// WaitCTS: one deadline for all ports, a port without CTS at the deadline
// fails, Esc ends the wait.
#include "tests/uart/link_fixture.h"

namespace {

class WaitCts : public LinkTest {};

}  // namespace

TEST_F(WaitCts, EveryPortAlreadyUpTakesOneLookEach) {
    ports(3);
    for (auto& f : far) f->set_cts_at(0, true);
    machine.enable_register_log();
    WaitCTS(20);
    EXPECT_EQ(run.IOError, 0);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(msr_reads(k), 1) << k;
    EXPECT_EQ(row(1), "");
    EXPECT_LT(now(), sim::kMillisecond);
}

// N seconds are N x 18 ticks; the port fails at the first tick past it.
class WaitCtsDeadline : public WaitCts, public ::testing::WithParamInterface<s8> {};

TEST_P(WaitCtsDeadline, APortThatNeverRaisesCtsFailsWhenTheTicksPassTheDeadline) {
    const s8 seconds = GetParam();
    ports(2);
    far[1]->set_cts_at(0, true);
    machine.clear_register_log();
    machine.enable_register_log();
    machine.screen().clear();
    s32 start = ticks_now();
    WaitCTS(seconds);
    s32 deadline = start + seconds * 18;
    EXPECT_EQ(ticks_now(), deadline + 1);
    EXPECT_LT(now() - sim::tick_start(deadline + 1), 10 * sim::kAccessCost);
    EXPECT_EQ(run.IOError, 0x1);
    EXPECT_EQ(row(1), "Time out CTS serial 1.");
    EXPECT_EQ(row(2), "");
    // The second port, reached after the deadline, is looked at once.
    EXPECT_EQ(msr_reads(1), 1);
}

INSTANTIATE_TEST_SUITE_P(Seconds, WaitCtsDeadline, ::testing::Values(s8(5), s8(10), s8(20)),
                         [](const ::testing::TestParamInfo<s8>& p) {
                             return std::to_string(int(p.param)) + "s";
                         });

TEST_F(WaitCts, APortReachedAfterTheDeadlineFailsOnlyIfItsCtsIsLow) {
    ports(3);
    far[1]->set_cts_at(0, true);
    WaitCTS(20);
    EXPECT_EQ(run.IOError, 0x5);
    EXPECT_EQ(row(1), "Time out CTS serial 1.");
    EXPECT_EQ(row(2), "Time out CTS serial 3.");
}

TEST_F(WaitCts, CtsRisingInTimeEndsTheWaitThere) {
    ports(2);
    far[0]->set_cts_at(3 * sim::kSecond, true);
    far[1]->set_cts_at(4 * sim::kSecond, true);
    WaitCTS(5);
    EXPECT_EQ(run.IOError, 0);
    EXPECT_GE(now(), 4 * sim::kSecond);
    EXPECT_LT(now(), 4 * sim::kSecond + 10 * sim::kAccessCost);
}

TEST_F(WaitCts, AFailedPortIsNeitherPolledNorReported) {
    ports(2);
    far[1]->set_cts_at(0, true);
    run.IOError = 0x1;
    machine.enable_register_log();
    WaitCTS(5);
    EXPECT_EQ(msr_reads(0), 0);
    EXPECT_EQ(run.IOError, 0x1);
    EXPECT_EQ(row(1), "");
}

TEST_F(WaitCts, EscEndsTheWaitWithoutFailingThePort) {
    ports(2);
    Install_New_KBD_HDL();
    machine.keyboard().press_at(2 * sim::kSecond, 27);
    machine.enable_register_log();
    WaitCTS(20);
    // Ended at the key press; the next port is sampled once, and neither
    // fails since the deadline has not passed.
    EXPECT_EQ(EscPressed.load(), 1);
    EXPECT_GE(now(), 2 * sim::kSecond);
    EXPECT_LT(now(), 2 * sim::kSecond + 10 * sim::kAccessCost);
    EXPECT_EQ(msr_reads(1), 1);
    EXPECT_EQ(run.IOError, 0);
    EXPECT_EQ(row(1), "");
    Install_Old_KBD_HDL();
}

TEST_F(WaitCts, EscAfterTheDeadlineStillFailsThePort) {
    // Esc is already set: the port is sampled once. The deadline of 0
    // seconds is taken just before tick 1 and the last look at the ticks,
    // one MSR read later, falls after it.
    ports(1);
    EscPressed = 1;
    machine.clock().advance(sim::tick_start(1) - now() - sim::kAccessCost);
    WaitCTS(0);
    EXPECT_EQ(run.IOError, 0x1);
    EXPECT_EQ(row(1), "Time out CTS serial 1.");
}
