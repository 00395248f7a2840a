// The status line of a sending stage: its text, when it is due, and the
// time left from the protocol's pace moving to the measured one.
#include <string>

#include <gtest/gtest.h>

#include "platform/terminal/progress_meter.h"

using platform::Progress;
using platform::progress_text;
using platform::ProgressMeter;

namespace {

// 115200 baud, 128-byte records costing 131 bytes on the line: 11255 B/s.
Progress image(u32 done, u32 total) { return {"Image", done, total, 115200, 128, 131}; }

struct TextCase {
    Progress p;
    double rate, left;
    const char* text;
};

class ProgressText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ProgressText, Reads) {
    const TextCase& c = GetParam();
    EXPECT_EQ(progress_text(c.p, c.rate, c.left), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressText,
    ::testing::Values(
        TextCase{image(0, 1000), 11255, 0.09,
                 "Image        0 %  0 / 1000 bytes  11.3 kB/s  0:00 left"},
        TextCase{image(512, 1024), 850, 61.4,
                 "Image       50 %  512 / 1024 bytes  850 B/s  1:01 left"},
        // Past an hour (a 1 MiB image on a slow adapter, say).
        TextCase{image(1, 3), 90, 3725, "Image       33 %  1 / 3 bytes  90 B/s  1:02:05 left"},
        TextCase{image(7, 0), 10, 0, "Image      100 %  0 / 0 bytes  10 B/s  0:00 left"},
        TextCase{
            {"Parameters", 5, 10}, -1, -1, "Parameters  50 %  5 / 10 bytes  -- B/s  --:-- left"},
        // 4 GiB-class totals neither overflow the percentage nor the width.
        TextCase{image(4000000000u, 4294967295u), 99999, 999999,
                 "Image       93 %  4000000000 / 4294967295 bytes  100.0 kB/s  277:46:39 left"}));

TEST(ProgressMeterTest, DrawsAFewTimesASecondAndAlwaysTheFirstAndTheLast) {
    ProgressMeter m;
    EXPECT_NE(m.update(image(0, 4096), 1000), "");
    EXPECT_EQ(m.update(image(128, 4096), 1100), "") << "within the refresh interval";
    EXPECT_NE(m.update(image(256, 4096), 1000 + ProgressMeter::kRefreshMs), "");
    EXPECT_EQ(m.update(image(384, 4096), 1300), "");
    EXPECT_NE(m.update(image(4096, 4096), 1301), "") << "the end of the stage always";
    EXPECT_EQ(m.update(image(4096, 4096), 2000), "") << "and once";
    // A new stage is drawn at once, whatever the time.
    EXPECT_NE(m.update({"Parameters", 0, 100}, 2001), "");
}

TEST(ProgressMeterTest, TimeLeftStartsFromTheProtocolAndFollowsTheMeasuredPace) {
    // A line at half the protocol's pace (a slow adapter): the time left
    // starts at the protocol's figure and ends near the measured one.
    const u32 total = 11255 * 100;  // 100 s at the protocol's pace
    ProgressMeter m;
    EXPECT_NE(m.update(image(0, total), 0).find("1:40 left"), std::string::npos);
    // After 60 s at 5627 B/s: 30 % sent, 140 s left at that pace.
    std::string later = m.update(image(5627 * 60, total), 60000);
    EXPECT_NE(later.find("5627 B/s"), std::string::npos) << later;
    // The protocol's figure weighs as 2 s of measurement: 5809 B/s, 136 s.
    EXPECT_NE(later.find("2:16 left"), std::string::npos) << later;
}

TEST(ProgressMeterTest, WithoutTheProtocolsCostTheTimeLeftWaitsForAMeasurement) {
    ProgressMeter m;
    EXPECT_NE(m.update({"Parameters", 0, 1000, 115200}, 0).find("--:-- left"), std::string::npos);
    std::string later = m.update({"Parameters", 500, 1000, 115200}, 1000);
    EXPECT_NE(later.find("500 B/s  0:01 left"), std::string::npos) << later;
}

TEST(ProgressMeterTest, AStageAgainStartsAFreshMeasurement) {
    // The same stage sent again from its start (a second run in a test).
    ProgressMeter m;
    m.update(image(0, 1000), 0);
    m.update(image(1000, 1000), 100000);  // 10 B/s
    std::string again = m.update(image(0, 1000), 100001);
    EXPECT_NE(again.find("11.3 kB/s"), std::string::npos) << again;
}

struct OtherLineCase {
    Progress p;
    const char* text;
};

Progress erasing(int modules) {
    Progress p;
    p.stage = "Erasure";
    p.kind = platform::ProgressKind::Erasing;
    p.modules = modules;
    return p;
}

class OtherLines : public ::testing::TestWithParam<OtherLineCase> {};

TEST_P(OtherLines, Read) {
    // The first report of each, at the start of its clock.
    ProgressMeter m;
    EXPECT_EQ(m.update(GetParam().p, 1000), GetParam().text);
}

Progress with_modules(Progress p, int modules) {
    p.modules = modules;
    return p;
}

Progress aborted_at(const char* stage) {
    Progress p;
    p.stage = stage;
    p.kind = platform::ProgressKind::Aborted;
    return p;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OtherLines,
    ::testing::Values(
        OtherLineCase{erasing(3), "Erasure    3 modules are erasing their FLASH  0:00 elapsed"},
        OtherLineCase{erasing(1), "Erasure    1 module is erasing its FLASH  0:00 elapsed"},
        OtherLineCase{erasing(-1), "Erasure    the modules are erasing their FLASH  0:00 elapsed"},
        // No module left: whatever the stage reports, the line says that.
        OtherLineCase{erasing(0), platform::kNoModuleLeftText},
        OtherLineCase{with_modules(image(128, 1024), 0), platform::kNoModuleLeftText},
        OtherLineCase{with_modules(image(128, 1024), 2),
                      "Image       12 %  128 / 1024 bytes  11.3 kB/s  0:00 left"},
        // The abort is said even when no module is left.
        OtherLineCase{with_modules(aborted_at("binary"), 0),
                      "Aborted by the operator at stage binary: no Exit.trc written"}));

TEST(ProgressMeterTest, TheErasureShowsItsElapsedTimeEachSecond) {
    ProgressMeter m;
    m.update(erasing(2), 10000);
    EXPECT_TRUE(m.waiting());
    EXPECT_EQ(m.tick(10900), "") << "the same second";
    EXPECT_NE(m.tick(11000).find("0:01 elapsed"), std::string::npos);
    EXPECT_EQ(m.tick(11500), "");
    // A report of the same wait keeps its clock; one past an hour reads so.
    EXPECT_NE(m.update(erasing(1), 12000).find("1 module is erasing its FLASH  0:02 elapsed"),
              std::string::npos);
    EXPECT_NE(m.tick(10000 + 3725 * 1000).find("1:02:05 elapsed"), std::string::npos);
    // The image starts: no clock to refresh.
    EXPECT_NE(m.update(image(0, 1024), 13000), "");
    EXPECT_FALSE(m.waiting());
    EXPECT_EQ(m.tick(20000), "");
}

}  // namespace
