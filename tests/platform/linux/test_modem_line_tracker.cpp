// The modem-line tracker on its own: what it takes from the driver, and
// each read's CTS change from the counter or from the level, over a table
// of what the driver shows read after read.
#include "platform/linux/modem_line_tracker.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/platform/linux/device_double.h"

namespace ls = platform::linux_serial;

namespace {

struct Look {
    bool cts;        // the level the driver shows
    int count;       // its counter
    long long after_us;  // since the previous look
    bool changed;    // the change the read reports
};

struct TrackCase {
    const char* name;
    bool counter;  // the driver counts CTS
    std::vector<Look> looks;
    bool counting_after;
};

class Track : public ::testing::TestWithParam<TrackCase> {};

TEST_P(Track, EachReadReportsTheChangeOnce) {
    const TrackCase& c = GetParam();
    DeviceRig rig;
    rig.sys.counter_supported = c.counter;
    ls::ModemLineTracker modem(rig.device, false);
    modem.probe(true);
    modem.take_baseline();
    int i = 0;
    for (const Look& l : c.looks) {
        rig.sys.bits = l.cts ? TIOCM_CTS : 0;
        rig.sys.cts_count = l.count;
        rig.sys.now_us += l.after_us;
        ls::ModemSample s = modem.sample();
        EXPECT_EQ(l.changed, modem.cts_changed(s)) << "look " << i;
        modem.taken(s);
        ++i;
    }
    EXPECT_EQ(c.counting_after, modem.counting());
    EXPECT_FALSE(rig.device.lost());
    // A counter given up is said once, where the port's reports go.
    const std::string note = "serial 1: test: the driver's count of CTS changes (TIOCGICOUNT) "
                             "stays still while the CTS level moves: CTS changes are taken from "
                             "the level for the rest of the run.\n";
    EXPECT_EQ(c.counter && !c.counting_after ? note : "", rig.reported());
}

constexpr long long kTrust = ls::kCounterTrustUs;

INSTANTIATE_TEST_SUITE_P(
    Drivers, Track,
    ::testing::Values(
        TrackCase{"level_change_once", false, {{true, 0, 10, true}, {true, 0, 10, false}}, false},
        TrackCase{"level_pulse_unseen", false, {{false, 2, 10, false}}, false},
        TrackCase{"counter_sees_a_pulse", true, {{false, 2, 10, true}, {false, 2, 10, false}},
                  true},
        TrackCase{"level_and_count_together",
                  true,
                  {{true, 1, 10, true}, {true, 1, 10, false}, {false, 2, 10, true}},
                  true},
        // A USB adapter's level comes before its count: the change at once,
        // and once only.
        TrackCase{"level_ahead_of_its_count",
                  true,
                  {{true, 0, 10, true}, {true, 0, 1000, false}, {true, 1, 1000, false},
                   {true, 1, 10, false}},
                  true},
        // A counter one change behind at every look, but moving, is lagging:
        // every change once, the counter kept well past kCounterTrustUs.
        TrackCase{"counter_one_change_behind",
                  true,
                  {{true, 0, 10, true}, {false, 1, 40000, true}, {true, 2, 40000, true},
                   {false, 3, 40000, true}, {false, 4, 40000, false}, {false, 4, 10, false}},
                  true},
        // A counter that stopped (a line setting it was not woken from): the
        // level's change at once, the counter given up after kCounterTrustUs.
        TrackCase{"counter_that_stopped",
                  true,
                  {{true, 0, 10, true}, {true, 0, kTrust - 1, false}, {true, 0, 1, false},
                   {false, 0, 10, true}, {false, 0, 10, false}},
                  false},
        // An adapter that reports its modem status only with data (QEMU's
        // FTDI): the counter never moves while the level paces the job;
        // each change once, before and after the counter is given up.
        TrackCase{"counter_still_while_the_level_moves",
                  true,
                  {{true, 0, 1000, true}, {false, 0, 1000, true}, {true, 0, 1000, true},
                   {true, 0, kTrust, false}, {false, 0, 1000, true}, {true, 0, 1000, true},
                   {true, 0, 1000, false}},
                  false}),
    [](const ::testing::TestParamInfo<TrackCase>& p) { return std::string(p.param.name); });

// With the level taken from a trusted counter, a level that moves while
// the counter stays still is found at the next check of the driver's level
// and reported at once; the driver's level is then asked at every look
// until the counter catches up or is given up.
TEST(ModemLineTracker, ALevelTheCounterDoesNotShowIsFoundAtTheNextLevelCheck) {
    DeviceRig rig;
    rig.sys.counter_supported = true;
    ls::ModemLineTracker modem(rig.device, true);
    modem.probe(true);
    modem.take_baseline();
    auto look = [&](long long after_us) {
        rig.sys.now_us += after_us;
        ls::ModemSample s = modem.sample();
        bool changed = modem.cts_changed(s);
        modem.taken(s);
        return changed;
    };
    rig.sys.flip_cts();  // CTS on; the counter stays at 0
    EXPECT_FALSE(look(ls::kLevelCheckUs - 1));  // the level still from the counter
    EXPECT_TRUE(look(1));                        // the driver's own level: the change
    int asked = rig.sys.modem_reads;
    EXPECT_FALSE(look(10));
    rig.sys.flip_cts();
    EXPECT_TRUE(look(10));  // seen at once: the driver was asked at each look
    EXPECT_EQ(asked + 2, rig.sys.modem_reads);
    rig.sys.cts_count = 2;  // the counter catches up with both
    EXPECT_FALSE(look(10));
    asked = rig.sys.modem_reads;
    EXPECT_FALSE(look(10));
    EXPECT_EQ(asked, rig.sys.modem_reads);  // trusted again: its parity gives the level
    EXPECT_TRUE(modem.counting());
}

TEST(ModemLineTracker, ATrustedCounterGivesTheLevelAndTheDriversIsAskedNowAndThen) {
    DeviceRig rig;
    rig.sys.counter_supported = true;
    ls::ModemLineTracker modem(rig.device, true);
    modem.probe(true);
    modem.take_baseline();
    int asked = rig.sys.modem_reads;
    rig.sys.cts_count = 1;  // the counter says CTS flipped; the driver's level is not asked
    rig.sys.now_us += ls::kLevelCheckUs - 1;
    ls::ModemSample s = modem.sample();
    EXPECT_TRUE(s.bits & TIOCM_CTS);
    EXPECT_EQ(asked, rig.sys.modem_reads);
    rig.sys.now_us += 1;
    s = modem.sample();
    EXPECT_EQ(asked + 1, rig.sys.modem_reads);
    EXPECT_FALSE(s.bits & TIOCM_CTS);  // the driver's own level
}

struct ProbeCase {
    const char* name;
    bool lines, counter, driver_counts;
    bool reports_lines, counting;
};

class Probe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, TheCounterIsUsedOnlyWhereTheDriverKeepsOneAndCountsCts) {
    const ProbeCase& c = GetParam();
    DeviceRig rig;
    rig.sys.lines_supported = c.lines;
    rig.sys.counter_supported = c.counter;
    ls::ModemLineTracker modem(rig.device, true);
    modem.probe(c.driver_counts);
    EXPECT_EQ(c.reports_lines, modem.reports_lines());
    EXPECT_EQ(c.counting, modem.counting());
    modem.line_was_set();
    EXPECT_EQ(c.counting ? 1 : 0, rig.sys.rearms);  // woken after every line setting
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, Probe,
    ::testing::Values(ProbeCase{"counts", true, true, true, true, true},
                      ProbeCase{"counter_that_never_moves", true, true, false, true, false},
                      ProbeCase{"no_counter", true, false, true, true, false},
                      ProbeCase{"no_lines", false, false, true, false, false}),
    [](const ::testing::TestParamInfo<ProbeCase>& p) { return std::string(p.param.name); });

}  // namespace
