// The ROM and RAM sizes from the symbol listing "s": on the screen at
// column 45 of rows 4 to 6 and in the trace, or nothing at all.
#include <string>

#include "dwl/pc_dwl.h"
#include "platform/platform.h"
#include "platform/screen_model.h"
#include "tests/support/installed.h"
#include "tests/support/scratch_dir.h"

namespace {

using testsupport::read_file;
using testsupport::ScratchDir;
using testsupport::write_file;

// The worked numbers: DROM is ZI Base less RW Base, 0x2000 or 8 k; ROM is RO Limit plus that DROM,
// 640 k + 8 k = 648 k; RAM is ZI Limit less RW Base, 0x10000 or 64 k.
const std::string kExample =
    "Image$$RW$$Base 0x300000\n"
    "Image$$RO$$Limit 0xA0000\n"
    "Image$$ZI$$Base 0x302000\n"
    "Image$$ZI$$Limit 0x310000\n";

class SymbolFile : public ::testing::Test {
protected:
    // Keeps only the address of the screen, so the screen must outlive the platform built here.
    static platform::Platform on(platform::ScreenModel& s) {
        platform::Platform p;
        p.screen = &s;
        return p;
    }

    // Runs the analysis with a trace log; returns what went into the trace.
    std::string analyse(s32* result) {
        // Mode "at" appends, so a test that calls this more than once has to empty dwl.trc before
        // each call.
        DosFile* trc = platform::dos_fopen("dwl.trc", "at");
        EXPECT_NE(trc, nullptr);
        *result = Analyse_Symbol_File(trc);
        // Closed before the file is read back, as text still held in a buffer would be missed.
        platform::dos_fclose(trc);
        return read_file("dwl.trc");
    }

    // Reads a fixed 12 cells, so the shorter "DROM : 8 k" comes back with two trailing blanks, and
    // characters left over behind it would fail the comparison.
    std::string shown(int row) const { return screen.text(45, row, 12); }

    ScratchDir dir;
    // Must stay above installed: members are built in declaration order and destroyed in reverse,
    // and installed is built from this screen's address.
    platform::ScreenModel screen;
    testsupport::Installed installed{on(screen)};
};

TEST_F(SymbolFile, ShowsTheThreeSizes) {
    write_file("s", kExample);
    s32 result = -1;
    std::string trace = analyse(&result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(shown(4), "DROM : 8 k  ");
    EXPECT_EQ(shown(5), "ROM  : 648 k");
    EXPECT_EQ(shown(6), "RAM  : 64 k ");
    // Columns 1 to 44, left of the text, must stay blank.
    EXPECT_EQ(screen.text(1, 4, 44), std::string(44, ' '));
    EXPECT_EQ(trace, "DROM : 8 k\nROM  : 648 k\nRAM  : 64 k\n");
}

// Listings that all give the sizes of the example above.
TEST_F(SymbolFile, AcceptsTheListingsLayouts) {
    struct Case {
        const char* name;
        std::string listing;
    };
    // The decoy values would change the result if they were taken: with the repeated RW Base of
    // 0x0, DROM would be 0x302000 / 1024 = 3080 k instead of 8 k. The BaseX line stands first for
    // the same reason, since the first match wins.
    const Case cases[] = {
        {"any order among other lines",
         "ARM Linker listing\n\n"
         "Image$$ZI$$Limit 0x310000\n"
         "foo 0x1\n"
         "Image$$RO$$Limit 0xA0000\n"
         "   \n"
         "Image$$ZI$$Base 0x302000\n"
         "Image$$RW$$Base 0x300000\n"},
        {"case ignored, three spaces, no 0x, tabs, trailing text",
         "image$$rw$$base   300000\n"
         "IMAGE$$RO$$LIMIT\t0xa0000 Data RO\n"
         "Image$$ZI$$Base \t 0X302000 ; comment\n"
         "  Image$$ZI$$Limit 0x310000\r\n"},
        {"the first of a repeated symbol wins",
         "Image$$RW$$Base 0x300000\n"
         "Image$$RW$$Base 0x0\n"
         "Image$$RO$$Limit 0xA0000\n"
         "image$$ro$$limit 0x0\n"
         "Image$$ZI$$Base 0x302000\n"
         "Image$$ZI$$Limit 0x310000\n"},
        {"a name only as a prefix of a longer word does not match",
         "Image$$RW$$BaseX 0x0\n" + kExample},
        {"a line too long for the buffer before the symbols",
         std::string(2000, 'z') + "\n" + kExample},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("s", c.listing);
        write_file("dwl.trc", "");
        // Each case expects the same text, so sizes left by the previous one would hide a case
        // that shows nothing.
        screen.clear();
        s32 result = -1;
        std::string trace = analyse(&result);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(shown(4), "DROM : 8 k  ");
        EXPECT_EQ(shown(5), "ROM  : 648 k");
        EXPECT_EQ(shown(6), "RAM  : 64 k ");
        EXPECT_EQ(trace, "DROM : 8 k\nROM  : 648 k\nRAM  : 64 k\n");
    }
}

TEST_F(SymbolFile, LowerCaseNameWithThreeSpaces) {
    write_file("s",
               "image$$ro$$limit   0x3A8F0\n"
               "Image$$RW$$Base 0x0\n"
               "Image$$ZI$$Base 0x0\n"
               "Image$$ZI$$Limit 0x0\n");
    s32 result = -1;
    analyse(&result);
    EXPECT_EQ(shown(5), "ROM  : 234 k");  // 0x3A8F0 / 1024
    EXPECT_EQ(shown(4), "DROM : 0 k  ");
}

// The third listing has four matching lines but only three different symbols, so counting lines
// instead of symbols would wrongly print sizes.
TEST_F(SymbolFile, SilentWithoutAllFourSymbols) {
    const std::string cases[] = {
        "",  // no file at all
        "Image$$RW$$Base 0x300000\nImage$$RO$$Limit 0xA0000\nImage$$ZI$$Base 0x302000\n",
        "Image$$RW$$Base 0x300000\nImage$$RW$$Base 0x300000\n"
        "Image$$RO$$Limit 0xA0000\nImage$$ZI$$Base 0x302000\n",
    };
    bool first = true;
    for (const std::string& listing : cases) {
        SCOPED_TRACE(listing);
        // The first case must run before the others: it skips the write so that "s" does not
        // exist, whereas later cases leave one behind.
        if (!first) write_file("s", listing);
        first = false;
        write_file("dwl.trc", "");
        screen.clear();
        s32 result = -1;
        EXPECT_EQ(analyse(&result), "");
        EXPECT_EQ(result, 0);
        EXPECT_EQ(screen.dump(), std::string(25, '\n'));
    }
}

// With RW Base taken as 0, DROM is 0x2000 (8 k), ROM 4 k + 8 k and RAM 0x4000 (16 k). Had the late
// 0x1000 counted, they would be 4, 8 and 12 k.
TEST_F(SymbolFile, NameWithoutValueCountsAsZero) {
    write_file("s",
               "Image$$RW$$Base\n"
               "Image$$RO$$Limit 0x1000\n"
               "Image$$ZI$$Base 0x2000\n"
               "Image$$ZI$$Limit 0x4000\n"
               "Image$$RW$$Base 0x1000\n");  // too late: the first occurrence counted
    s32 result = -1;
    std::string trace = analyse(&result);
    EXPECT_EQ(trace, "DROM : 8 k\nROM  : 12 k\nRAM  : 16 k\n");
}

TEST_F(SymbolFile, ScreenOnlyWithoutTrace) {
    write_file("s", kExample);
    EXPECT_EQ(Analyse_Symbol_File(nullptr), 0);
    EXPECT_EQ(shown(5), "ROM  : 648 k");
}

}  // namespace
