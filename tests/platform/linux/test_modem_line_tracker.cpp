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
}

constexpr long long kTrust = ls::kCounterTrustUs;

INSTANTIATE_TEST_SUITE_P(
    Drivers, Track,
    ::testing::Values(
        TrackCase{"level_change_once", false, {{true, 0, 10, true}, {true, 0, 10, false}}, false},
        TrackCase{"level_pulse_unseen", false, {{false, 2, 10, false}}, false},
        TrackCase{"counter_sees_a_pulse", true, {{false, 2, 10, true}, {false, 2, 10, false}},
                  true},
        // A USB adapter's level comes before its count: one change, not two.
        TrackCase{"level_ahead_of_its_count",
                  true,
                  {{true, 0, 10, false}, {true, 0, 1000, false}, {true, 1, 1000, true},
                   {true, 1, 10, false}},
                  true},
        // A counter that contradicts the level for kCounterTrustUs has stopped.
        TrackCase{"counter_that_stopped",
                  true,
                  {{true, 0, 10, false}, {true, 0, kTrust - 1, false}, {true, 0, 1, true},
                   {false, 0, 10, true}, {false, 0, 10, false}},
                  false}),
    [](const ::testing::TestParamInfo<TrackCase>& p) { return std::string(p.param.name); });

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
