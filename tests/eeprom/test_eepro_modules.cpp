// A parameter job on 16 modules, one of which fails.
#include "tests/eeprom/e2p_harness.h"

namespace e2ptest {
namespace {

class SixteenModules : public ParamJob {
    int ports() const override { return 16; }
};

TEST_F(SixteenModules, OneFailsItsThirdMessage) {
    module(5).answer(2, 0x16);
    run_file(
        "WP1 1 1 1\n1 %u8\n"
        "WAntennaGain\n2\n"
        "RTaOffset\n"
        "WVersHard\nV1A\n"
        "WP4 4 4 1\n4 %u32\n");
    const std::vector<Bytes> all = {
        frame(0x4001, hex("01")),          frame(0x2045, hex("02")),
        frame(0x1051, hex("00")),          frame(0x2000, hex("56 31 41 00")),
        frame(0x4004, hex("04 00 00 00")), kEnd};
    for (int k = 0; k < 16; ++k) {
        SCOPED_TRACE("module " + std::to_string(k + 1));
        if (k == 5) {
            // Dropped after its answer: nothing more reaches it.
            EXPECT_EQ(sent(k), std::vector<Bytes>(all.begin(), all.begin() + 3));
        } else {
            EXPECT_EQ(sent(k), all);
        }
    }
    EXPECT_EQ(run.IOError, 1 << 5);
    // Written at (55, 15); the 80-column screen wraps it.
    EXPECT_EQ(screen().text(55, 15, 26) + screen().text(1, 16, 7),
              "Block check sum error serial = 6.");
    // Module failures are the link's business, not the verdict's.
    EXPECT_EQ(screen().row_text(21), "E2PROM download is OK but with 3 warnings");
}

}  // namespace
}  // namespace e2ptest
