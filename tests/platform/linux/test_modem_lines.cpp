// MSR over the driver's modem lines: CTS level, CTS changes from the
// driver's counter or from the level, and the pacing of send_msg on them.
#include <gtest/gtest.h>

#include "tests/platform/linux/fake_serial_sys.h"
#include "tests/platform/linux/port_rig.h"

namespace {

u8 msr(PortRig& rig) { return rig.bus().in(kBase + kMsr); }

// Reads MSR until it reports a change or n reads have found none; returns
// how many reads reported one (0 or 1).
int changes_within(PortRig& rig, int n) {
    for (int i = 0; i < n; ++i)
        if (msr(rig) & 0x01) return 1;
    return 0;
}

struct LevelCase {
    int bits;
    u8 msr_bits;
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << "TIOCM " << c.bits; }

class ModemLevels : public ::testing::TestWithParam<LevelCase> {};

TEST_P(ModemLevels, ShowInMsrWithoutAChange) {
    FakeSerialSys sys;
    sys.bits = GetParam().bits;
    PortRig rig(sys);
    EXPECT_EQ(GetParam().msr_bits, msr(rig));
    EXPECT_EQ(GetParam().msr_bits, msr(rig));
}

INSTANTIATE_TEST_SUITE_P(Lines, ModemLevels,
                         ::testing::Values(LevelCase{0, 0x00}, LevelCase{TIOCM_CTS, 0x10},
                                           LevelCase{TIOCM_DSR, 0x20}, LevelCase{TIOCM_RNG, 0x40},
                                           LevelCase{TIOCM_CAR, 0x80},
                                           LevelCase{TIOCM_CTS | TIOCM_DSR | TIOCM_RNG | TIOCM_CAR |
                                                         TIOCM_RTS | TIOCM_DTR,
                                                     0xF0}));

TEST(CtsChangeByLevel, IsReportedOnceByTheNextRead) {
    FakeSerialSys sys;  // no counter: pl2303, ch341, ptys
    PortRig rig(sys);
    ASSERT_FALSE(rig.port().counts_cts_changes());
    EXPECT_EQ(0x00, msr(rig));
    sys.flip_cts();
    EXPECT_EQ(0x11, msr(rig));
    EXPECT_EQ(0x10, msr(rig));
    sys.flip_cts();
    EXPECT_EQ(0x01, msr(rig));  // a fall is a change as well
    EXPECT_EQ(0x00, msr(rig));
}

struct CounterCase {
    const char* driver;
    bool answers;   // the driver answers TIOCGICOUNT
    bool counting;  // and counts CTS changes in it
};

void PrintTo(const CounterCase& c, std::ostream* os) { *os << c.driver; }

class CounterOfDriver : public ::testing::TestWithParam<CounterCase> {};

TEST_P(CounterOfDriver, IsUsedWhereTheDriverCountsCts) {
    const CounterCase& c = GetParam();
    FakeSerialSys sys;
    sys.driver = c.driver;
    sys.counter_supported = c.answers;
    PortRig rig(sys);
    EXPECT_EQ(c.counting, rig.port().counts_cts_changes());
    EXPECT_EQ(c.driver, rig.port().driver());
    msr(rig);
    sys.flip_cts();  // a counter that never moves must not hide it
    if (!c.counting) {
        EXPECT_EQ(0x11, msr(rig));
    }
}

INSTANTIATE_TEST_SUITE_P(
    CtsChangeByCounter, CounterOfDriver,
    ::testing::Values(CounterCase{"ftdi_sio", true, true}, CounterCase{"serial", true, true},
                      CounterCase{"pl2303", false, false}, CounterCase{"cp210x", true, false},
                      CounterCase{"mos7840", true, false}, CounterCase{"cdc_acm", true, false}),
    [](const ::testing::TestParamInfo<CounterCase>& p) { return std::string(p.param.driver); });

TEST(CtsChangeByCounter, SeesAPulseTooShortForTheLevel) {
    FakeSerialSys sys;
    sys.counter_supported = true;
    PortRig rig(sys);
    ASSERT_TRUE(rig.port().counts_cts_changes());
    EXPECT_EQ(0x00, msr(rig));
    sys.cts_count += 2;  // up and down again between two reads
    EXPECT_EQ(0x01, msr(rig));
    EXPECT_EQ(0x00, msr(rig));
}

TEST(CtsChangeByCounter, ALevelAheadOfItsCountIsOneChangeNotTwo) {
    // A USB adapter: TIOCMGET asks the chip, the counter follows the next
    // status packet a few milliseconds later.
    FakeSerialSys sys;
    sys.counter_supported = true;
    PortRig rig(sys);
    sys.flip_cts();
    EXPECT_EQ(0, changes_within(rig, 5));
    sys.cts_count += 1;
    EXPECT_EQ(1, changes_within(rig, 1));
    EXPECT_EQ(0, changes_within(rig, 20));
    EXPECT_TRUE(rig.port().counts_cts_changes());
}

TEST(CtsChangeByCounter, ACounterThatStoppedIsCaughtAndTheLevelTakesOver) {
    // The 8250 driver stops counting after a line setting unless woken; an
    // adapter may report its modem status only with data.
    FakeSerialSys sys;
    sys.counter_supported = true;
    PortRig rig(sys);
    EXPECT_EQ(0x00, msr(rig));
    sys.flip_cts();
    long long start = sys.now_us;
    int reads = 0;
    while (!(msr(rig) & 0x01)) {
        ASSERT_LT(++reads, 10000);
        platform::await(kBase, platform::Awaited::CtsChange, platform::kNoTickLimit, nullptr);
    }
    // Seen at the next look at the driver's level (every kLevelCheckUs while
    // the counter is trusted), and a change at once.
    EXPECT_LT(sys.now_us - start, ls::kLevelCheckUs + 2 * ls::kLongWaitStepUs);
    long long seen = sys.now_us;
    // The counter stays behind without moving: given up kCounterTrustUs on.
    reads = 0;
    while (rig.port().counts_cts_changes()) {
        EXPECT_EQ(0x10, msr(rig));  // the level, and no second change
        ASSERT_LT(++reads, 100000);
        sys.now_us += 100;
    }
    EXPECT_GE(sys.now_us - seen, ls::kCounterTrustUs);
    EXPECT_LT(sys.now_us - seen, ls::kCounterTrustUs + ls::kLongWaitStepUs);
    EXPECT_NE(std::string::npos, rig.report().find("stays still while the CTS level moves"))
        << rig.report();
    EXPECT_EQ(0x10, msr(rig));
    sys.flip_cts();
    EXPECT_EQ(0x01, msr(rig));  // from now on the level is compared at once
}

TEST(CtsChangeByCounter, IsWokenAfterEveryLineSetting) {
    FakeSerialSys sys;
    sys.counter_supported = true;
    PortRig rig(sys);
    int before = sys.rearms;
    init_COM(1);
    init_COM(8);  // two settings: the divisor's rate, then the hooked one
    EXPECT_EQ(before + 3, sys.rearms);

    FakeSerialSys plain;
    PortRig other(plain);
    init_COM(1);
    EXPECT_EQ(0, plain.rearms);
}

TEST(ModemLines, WithoutThemCtsReadsOff) {
    FakeSerialSys sys;
    sys.lines_supported = false;
    sys.bits = TIOCM_CTS;
    PortRig rig(sys);
    EXPECT_FALSE(rig.port().reports_modem_lines());
    EXPECT_EQ(0x00, msr(rig));
}

// A wait for a CTS change with none due (nothing written): sleeps longer
// and longer, up to kLongWaitStepUs, and never past its time; a change
// is reported by the next read without a sleep, and the next wait starts
// again from the shortest sleep.
TEST(IdleReads, ACtsWaitWithNothingDueSleepsLongerAndLongerButNotAfterAChange) {
    FakeSerialSys sys;
    PortRig rig(sys);
    msr(rig);
    const long long steps_us = 50 + 100 + 200 + 400 + 800 + 1600 + 3200 + 2 * ls::kLongWaitStepUs;
    rig.port().await(platform::Awaited::CtsChange, (steps_us + 30) * 1000, nullptr);
    EXPECT_EQ((std::vector<int>{50, 100, 200, 400, 800, 1600, 3200, ls::kLongWaitStepUs,
                                ls::kLongWaitStepUs, 30}),
              sys.sleeps);
    sys.flip_cts();
    sys.sleeps.clear();
    EXPECT_EQ(0x11, msr(rig));  // the change is reported without a sleep
    EXPECT_TRUE(sys.sleeps.empty());
    rig.port().await(platform::Awaited::CtsChange, 150 * 1000, nullptr);
    EXPECT_EQ((std::vector<int>{50, 100}), sys.sleeps);
}

// Reads of LSR and MSR never wait, whatever came before them (the logic's
// waits are its await calls); a wait for input waits in the kernel, in
// steps of kLongWaitStepUs at most, and costs no call when a byte is there.
TEST(IdleReads, ReadsNeverWaitAndAWaitForInputWaitsInTheKernel) {
    struct Case {
        const char* name;
        const char* reads;  // L an LSR read, M an MSR read
    };
    for (Case c : {Case{"lsr_loop", "LLL"}, Case{"msr_loop", "MMM"}, Case{"both", "LMLMML"}}) {
        SCOPED_TRACE(c.name);
        FakeSerialSys sys;
        PortRig rig(sys);
        platform::IoBus& bus = rig.bus();
        bus.out(kBase + uart_regs::kThr, 0x55);
        sys.poll_waits.clear();
        for (const char* r = c.reads; *r; ++r) bus.in(kBase + (*r == 'L' ? kLsr : kMsr));
        for (int w : sys.poll_waits) EXPECT_EQ(0, w);
        EXPECT_TRUE(sys.sleeps.empty());
    }
    // A poll that waits passes its time on the fake's clock.
    struct TimedPoll : FakeSerialSys {
        int poll(struct pollfd* fds, nfds_t n, int timeout_us) override {
            int r = FakeSerialSys::poll(fds, n, timeout_us);
            if (r == 0) now_us += timeout_us;
            return r;
        }
    } sys;
    PortRig rig(sys);
    platform::IoBus& bus = rig.bus();
    bus.out(kBase + uart_regs::kThr, 0x55);
    bus.in(kBase + kLsr);
    sys.poll_waits.clear();
    rig.port().await(platform::Awaited::DataReady, 2LL * ls::kLongWaitStepUs * 1000, nullptr);
    EXPECT_EQ((std::vector<int>{ls::kLongWaitStepUs, ls::kLongWaitStepUs}), sys.poll_waits);

    // With a byte in the read-ahead and room to send, LSR has all it
    // needs: a wait on it costs no system call.
    rig.far_end_sends({0x06});
    rig.port().await(platform::Awaited::DataReady, 1000000, nullptr);
    sys.poll_waits.clear();
    EXPECT_EQ(0x61, bus.in(kBase + kLsr));
    rig.port().await(platform::Awaited::DataReady, 1000000, nullptr);
    rig.port().await(platform::Awaited::ThrEmpty, platform::kWaitForever, nullptr);
    EXPECT_EQ(0x61, bus.in(kBase + kLsr));
    EXPECT_TRUE(sys.poll_waits.empty());
}

// A byte written while the driver surely has room
// costs the write alone: no poll before it, and LSR reads between the
// writes make no call while the last look for input is recent.
TEST(IdleReads, WritesWithRoomKnownNeedNoPoll) {
    FakeSerialSys sys;
    PortRig rig(sys);
    platform::IoBus& bus = rig.bus();
    ASSERT_TRUE(bus.in(kBase + kLsr) & 0x20);  // the first look asks the driver
    bus.out(kBase, 0xFF);
    sys.poll_waits.clear();
    std::vector<u8> sent = {0xFF};
    for (int i = 1; i < ls::kSureRoomWrites; ++i) {
        ASSERT_TRUE(bus.in(kBase + kLsr) & 0x20);
        bus.out(kBase, static_cast<u8>(i));
        sent.push_back(static_cast<u8>(i));
    }
    EXPECT_TRUE(sys.poll_waits.empty());
    // Past the bound the driver is asked again.
    bus.out(kBase, 0xAA);
    sent.push_back(0xAA);
    EXPECT_TRUE(bus.in(kBase + kLsr) & 0x20);
    EXPECT_EQ(1u, sys.poll_waits.size());
    EXPECT_EQ(sent, rig.pty().receive(sent.size()));
}

TEST(LowLatency, IsAskedForAndPutBackWhenThePortCloses) {
    FakeSerialSys sys;
    sys.serial_flags = 0x40;  // some other flag of the driver's
    {
        PortRig rig(sys);
        EXPECT_TRUE(rig.port().low_latency_requested());
        ASSERT_EQ(1u, sys.set_flags.size());
        EXPECT_EQ(static_cast<int>(0x40 | ASYNC_LOW_LATENCY), sys.set_flags[0]);
    }
    ASSERT_EQ(2u, sys.set_flags.size());
    EXPECT_EQ(0x40, sys.set_flags[1]);
}

TEST(LowLatency, IsLeftAloneWhenAlreadySetOrNotOffered) {
    FakeSerialSys already;
    already.serial_flags = ASYNC_LOW_LATENCY;
    { PortRig rig(already); }
    EXPECT_TRUE(already.set_flags.empty());

    FakeSerialSys none;
    none.serial_supported = false;
    {
        PortRig rig(none);
        EXPECT_FALSE(rig.port().low_latency_requested());
    }
    EXPECT_TRUE(none.set_flags.empty());
}

// The module raises a CTS change after every odd byte it takes, so that
// the sender, pacing every second byte, always finds one.
void toggle_level_on_odd_bytes(FakeSerialSys& sys, int count) {
    if (count % 2 == 1) sys.flip_cts();
}

void pulse_on_odd_bytes(FakeSerialSys& sys, int count) {
    if (count % 2 == 1) sys.cts_count += 2;  // the level never shows it
}

struct PacingCase {
    const char* name;
    bool counter;
    void (*module)(FakeSerialSys&, int);
};

void PrintTo(const PacingCase& c, std::ostream* os) { *os << c.name; }

class PacedBy : public ::testing::TestWithParam<PacingCase> {};

TEST_P(PacedBy, SendMsgWaitsForEachChangeAndDeliversEverything) {
    const PacingCase& c = GetParam();
    FakeSerialSys sys;
    sys.counter_supported = c.counter;
    PortRig rig(sys);
    init_COM(7);
    CTS_Check(2);
    int looks_before = sys.modem_reads + sys.count_reads;
    sys.on_written = c.module;
    std::vector<u8> message = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    send_msg(message.data(), static_cast<s16>(message.size()));
    EXPECT_EQ(0, run.IOError);
    EXPECT_EQ(message, rig.pty().receive(message.size()));
    // One wait before each even byte (a trusted counter is asked alone).
    EXPECT_GE(sys.modem_reads + sys.count_reads - looks_before, 5);
}

INSTANTIATE_TEST_SUITE_P(Pacing, PacedBy,
                         ::testing::Values(PacingCase{"level", false, toggle_level_on_odd_bytes},
                                           PacingCase{"counter", true, pulse_on_odd_bytes}),
                         [](const ::testing::TestParamInfo<PacingCase>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace
