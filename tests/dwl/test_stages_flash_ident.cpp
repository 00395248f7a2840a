// The FLASH type of every module: the line shown per port, LastAddress
// fixed by the first chip recognised, and which ports fail.
#include <cstdio>
#include <string>
#include <vector>

#include "dwl/pc_dwl.h"
#include "sim_rig.h"
#include "uart/pc_uart.h"

namespace {

// Lies outside 0 to 255, so it cannot be mistaken for a type byte; 255 itself is used below as an
// unknown code.
constexpr int kSilent = -1;

// left and right need an entry for each code, because the test indexes them by port. An empty
// right entry means that no size may be shown in that row.
struct FlashChipCase {
    const char* name;
    std::vector<int> codes;  // per port: the type byte, or kSilent
    u32 last_address;        // LastAddress afterwards
    u16 failed;
    std::vector<std::string> left;   // text at column 1 of rows 7, 8, ...
    std::vector<std::string> right;  // text at column 45 of the same rows
};

// The modules of an identification: module k sends its type byte (k + 1)
// times `delay` after the start record (or none); all take the start record
// of a flash job when the line is set to the working speed.
std::string identify_scenario(const std::vector<int>& codes, sim::Nanos delay) {
    std::string text;
    for (size_t k = 0; k < codes.size(); ++k) {
        text += "module " + std::to_string(k + 1) + "\n";
        if (codes[k] == kSilent) {
            text += "fault flash-type silent\n";
            continue;
        }
        char seconds[32];
        snprintf(seconds, sizeof seconds, "%.6f",
                 static_cast<double>(delay) * static_cast<double>(k + 1) / sim::kSecond);
        text += "flash-type " + std::to_string(codes[k]) + "\ndelay flash-type " + seconds + "\n";
    }
    return text;
}

void identify(SimRig& rig) {
    init_COM(7);
    rig.start_modules_at(Stage::FlashType);
    Rec_Type_Flash();
}

// LastAddress is the size in bytes less 4, taken from the first chip recognised: 1024 k gives
// 1048576 - 4 = 1048572 = 0xFFFFC, and 512 k gives 0x7FFFC. It stays 0 if no chip is recognised.
// Only a byte that never comes sets a failure bit; an unknown code or a chip that is too small
// does not.
const FlashChipCase kFlashChipRows[] = {
    {"one chip of 1024 k",
     {3},
     1048572,
     0,
     {"FLASH Type 1= AMD 29LV800T"},
     {"FLASH size 1= 1024 k"}},
    {"1024 k then 512 k: the second is too small",
     {3, 1},
     0xFFFFC,
     0,
     {"FLASH Type 1= AMD 29LV800T", "FLASH 2 too small."},
     {"FLASH size 1= 1024 k", ""}},
    {"512 k then 1024 k: the first sets the limit",
     {1, 3},
     0x7FFFC,
     0,
     {"FLASH Type 1= AMD 29LV400T", "FLASH Type 2= AMD 29LV800T"},
     {"FLASH size 1= 512 k", "FLASH size 2= 1024 k"}},
    {"codes 0 and 33 are unknown, not failures",
     {0, 33, 255},
     0,
     0,
     {"Unknown FLASH Type 1.", "Unknown FLASH Type 2.", "Unknown FLASH Type 3."},
     {"", "", ""}},
    {"the unknown names are valid codes",
     {7, 29, 32},
     1048572,
     0,
     {"FLASH Type 1= Unknown AMD", "FLASH Type 2= Unknown SHARP", "FLASH Type 3= Unknown MITSU"},
     {"FLASH size 1= 1024 k", "FLASH size 2= 1024 k", "FLASH size 3= 1024 k"}},
    {"largest chip",
     {17},
     4194300,
     0,
     {"FLASH Type 1= TOSHIBA TH50VSF2580AASB"},
     {"FLASH size 1= 4096 k"}},
    {"two chips of 2048 k",
     {16, 28},
     2097148,
     0,
     {"FLASH Type 1= TOSHIBA TH50VSF1480AASB", "FLASH Type 2= SHARP 16 MBYTES LRS1360"},
     {"FLASH size 1= 2048 k", "FLASH size 2= 2048 k"}},
    {"no byte: not received, failed; the next port still sets the limit",
     {kSilent, 22},
     4194300,
     0x1,
     {"FLASH Type not received 1.", "FLASH Type 2= INTEL TE28F320C3"},
     {"", "FLASH size 2= 4096 k"}},
    {"nothing valid anywhere",
     {0, kSilent, 40},
     0,
     0x2,
     {"Unknown FLASH Type 1.", "FLASH Type not received 2.", "Unknown FLASH Type 3."},
     {"", "", ""}},
};

void PrintTo(const FlashChipCase& c, std::ostream* os) { *os << c.name; }

class FlashChip : public ::testing::TestWithParam<FlashChipCase> {};

TEST_P(FlashChip, ShowsEachChipAndFixesLastAddress) {
    const FlashChipCase& c = GetParam();
    SimRig rig(static_cast<int>(c.codes.size()),
               identify_scenario(c.codes, 100 * sim::kMillisecond));
    identify(rig);
    EXPECT_EQ(xfer.LastAddress, c.last_address);
    EXPECT_EQ(run.IOError, c.failed);
    for (size_t k = 0; k < c.codes.size(); ++k) {
        int row = static_cast<int>(7 + k);
        EXPECT_EQ(rig.screen().text(1, row, static_cast<int>(c.left[k].size())), c.left[k])
            << "row " << row;
        std::string right = rig.screen().text(45, row, 36);
        if (c.right[k].empty()) {
            EXPECT_NE(right.substr(0, 10), "FLASH size") << "row " << row;
        } else {
            EXPECT_EQ(right.substr(0, c.right[k].size() + 1), c.right[k] + " ") << "row " << row;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RecTypeFlash, FlashChip, ::testing::ValuesIn(kFlashChipRows));

TEST(RecTypeFlash, EveryPortHasItsOwnTwoSeconds) {
    // Each byte comes 1.5 s after the one before: within 2 s of each wait.
    SimRig rig(3, identify_scenario(std::vector<int>{3, 3, 3}, 1500 * sim::kMillisecond));
    sim::Nanos start = rig.now();
    identify(rig);
    EXPECT_EQ(run.IOError, 0);
    EXPECT_EQ(rig.screen().text(1, 9, 26), "FLASH Type 3= AMD 29LV800T");
    EXPECT_GE(rig.now() - start, 4500 * sim::kMillisecond);
}

TEST(RecTypeFlash, SilentPortTimesOutAfterTwoSeconds) {
    SimRig rig(1, identify_scenario(std::vector<int>{kSilent}, 0));
    sim::Nanos start = rig.now();
    identify(rig);
    sim::Nanos waited = rig.now() - start;
    // 36 ticks of 1/18.2 s.
    EXPECT_GE(waited, 1900 * sim::kMillisecond);
    EXPECT_LT(waited, 2100 * sim::kMillisecond);
    EXPECT_EQ(run.IOError, 0x1);
}

TEST(RecTypeFlash, PortThatFailedEarlierIsListedAsUnknownWithoutWaiting) {
    SimRig rig(2, identify_scenario(std::vector<int>{kSilent, 4}, 10 * sim::kMillisecond));
    run.IOError = 0x1;
    sim::Nanos start = rig.now();
    identify(rig);
    EXPECT_LT(rig.now() - start, 500 * sim::kMillisecond);
    EXPECT_EQ(rig.screen().text(1, 7, 22), "Unknown FLASH Type 1. ");
    EXPECT_EQ(rig.screen().text(1, 8, 26), "FLASH Type 2= AMD 29LV800B");
    EXPECT_EQ(xfer.LastAddress, 1048572u);
    EXPECT_EQ(run.IOError, 0x1);
}

TEST(RecTypeFlash, SixteenPortsFillRows7To22) {
    std::vector<int> codes(16, 4);
    SimRig rig(16, identify_scenario(codes, sim::kMillisecond));
    identify(rig);
    EXPECT_EQ(rig.screen().text(1, 22, 27), "FLASH Type 16= AMD 29LV800B");
    EXPECT_EQ(rig.screen().text(45, 22, 21), "FLASH size 16= 1024 k");
}

}  // namespace
