// What the current-format reader makes of header lines and value lines.
#include "tests/eeprom/e2p_harness.h"

namespace e2ptest {
namespace {

struct ValueCase {
    const char* lines;   // the value lines of parameter P
    int size, elements;  // declared on P's header line
    const char* data;    // P's message body, or nullptr when P is refused
    const char* report;  // a report the lines draw, or ""
};

void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.lines) << " size " << c.size << " elements " << c.elements;
}

// Each case is parameter P at offset 0 and a second parameter that ends it,
// so that an unrecognised keyword leaves the decision to the checks.
const ValueCase kValueLines[] = {
    {"300 %u8", 1, 1, "2C", ""},
    {"-1 %u16", 2, 1, "FF FF", ""},
    {"0X1f %u8", 1, 1, "1F", ""},
    {"0x1234 %u8", 1, 1, "34", ""},
    {"12abc %u8", 1, 1, "0C", ""},
    {"1\t2 %u8", 1, 1, "01", ""},
    {"-2 %s8", 1, 1, "FE", ""},
    {"-2 %u32", 4, 1, "FE FF FF FF", ""},
    {"70000 %s32", 4, 1, "70 11 01 00", ""},
    {"0x12345678 %u32", 4, 1, "78 56 34 12", ""},
    {"   7 %u8   ", 1, 1, "07", ""},
    {"7   8 %u8", 2, 2, "07 08", ""},
    {"5 %u8\n6 %u16", 3, 2, "05 06 00", ""},
    {"5 %p8 %p16 %u8", 4, 3, "05 00 00 00", ""},
    {"1 2 %p32 %s16", 8, 3, "01 00 02 00 00 00 00 00", ""},
    {"%p8 %u8", 1, 1, "00",
     "WARNING: The value %p8 of the parameter P isn't a number, 0 is sent\n\n"},
    {"abc %u16", 2, 1, "00 00",
     "WARNING: The value abc of the parameter P isn't a number, 0 is sent\n\n"},
    {"5 %p8 6 %u8", 1, 1, "00", "ERROR : Type Parameter unknow P\n\n"},
    {"7 %U8", 0, 0, "", "ERROR : Type Parameter unknow P\n\n"},
    {"  ", 0, 0, "", "ERROR : Type Parameter unknow P\n\n"},
    {"%u8", 0, 0, "", ""},
    {"5 %u64", 0, 0, "", "ERROR : The format u64 is no treated\n"},
    {"AB%C %ascii", 4, 1, "41 00 00 00", ""},
    {"Hello world %ascii", 5, 1, "48 65 6C 6C 6F", ""},
    {"%ascii", 4, 1, "00 00 00 00", ""},
    {"  a b %ascii", 6, 1, "20 20 61 20 62 00", ""},
    {"5 %u8\nAB %ascii", 2, 1, "05 41", ""},  // the earlier byte stays in front
    {"Hi %p8 %ascii", 3, 2, nullptr, "ERROR : The size is false\n"},
    {"1 2 %u8", 1, 2, nullptr, "ERROR : The size is false\n"},
    {"1 2 %u8", 2, 1, nullptr, "ERROR : Too value(s)\n"},
    {"1 %u16", 2, 2, nullptr, "ERROR : Miss value(s)\n"},
    {"", 0, -1, nullptr, "ERROR : Too value(s)\n"},
};

using ValueLines = ParamJobCases<ValueCase>;

TEST_P(ValueLines, Row) {
    const ValueCase& c = GetParam();
    SCOPED_TRACE(std::string("value lines: ") + c.lines);
    std::string trace = run_file("WP 0 " + std::to_string(c.size) + " " +
                                 std::to_string(c.elements) + "\n" + c.lines + "\nWNEXT 9 0 0\n");
    std::vector<Bytes> expected;
    if (c.data) expected.push_back(frame(0x4000, hex(c.data)));
    expected.push_back(frame(0x4009, {}));
    if (!c.data) {
        // P is refused, and the older format does not know it either.
        expected.clear();
        EXPECT_NE(trace.find("Parameter P\n"), std::string::npos) << trace;
    }
    expected.push_back(kEnd);
    ASSERT_EQ(sent().size(), expected.size()) << trace;
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(to_hex(sent()[i]), to_hex(expected[i]));
    if (c.report[0]) {
        EXPECT_NE(trace.find(c.report), std::string::npos) << trace;
    } else if (c.data) {
        EXPECT_EQ(trace, "");
    }
}

INSTANTIATE_TEST_SUITE_P(ParamJob, ValueLines, ::testing::ValuesIn(kValueLines));

struct HeaderCase {
    const char* header;
    bool is_header;
    u16 offset;  // the Offset field of its message
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.header); }

const HeaderCase kHeaderLines[] = {
    {"WP 3 1 1", true, 0x4003},
    {"W P 3 1 1", true, 0x4003},
    {"WP\t3\t1\t1", true, 0x4003},
    {"WP +3 1 1 and words after", true, 0x4003},
    {"WP 65539 65537 1", true, 0x4003},  // 16 bits of each
    {"WP -1 1 1", true, 0xFFFF},
    {"WP 0x10 1 1", false, 0},
    {"WP 3 1", false, 0},
    {"WP", false, 0},
};

using HeaderLines = ParamJobCases<HeaderCase>;

TEST_P(HeaderLines, Row) {
    const HeaderCase& c = GetParam();
    SCOPED_TRACE(c.header);
    std::string trace = run_file(std::string(c.header) + "\n5 %u8\n");
    if (c.is_header) {
        EXPECT_EQ(sent(), (std::vector<Bytes>{frame(c.offset, {0x05}), kEnd}));
        EXPECT_EQ(trace, "");
    } else {
        // No report from the current reader: straight to the older one.
        EXPECT_EQ(sent(), std::vector<Bytes>{kEnd});
        EXPECT_EQ(trace.find("WARNING: The parameter WP isn't in new format"), 0u) << trace;
    }
}

INSTANTIATE_TEST_SUITE_P(ParamJob, HeaderLines, ::testing::ValuesIn(kHeaderLines));

TEST(StringHelpers, SwitchFindsTheFirstEqualCandidate) {
    EXPECT_EQ(pc_strSwitchN(0, "%u16", "%u8", "%u16", "%u16", nullptr), 2);
    EXPECT_EQ(pc_strSwitchN(0, "%U16", "%u8", "%u16", nullptr), 0);
    EXPECT_EQ(pc_strSwitchN(1, "%U16", "%u8", "%u16", nullptr), 2);
    EXPECT_EQ(pc_strSwitchN(0, "x", nullptr), 0);
    EXPECT_EQ(pc_strSwitchN(0, nullptr, "x", nullptr), 0);
}

TEST(StringHelpers, SplitCutsAtRunsOfTheSeparator) {
    char line[] = "  a  bc\td   ";
    ASSERT_EQ(pc_strSplit(line, ' '), 2);
    EXPECT_STREQ(e2p.strTabSplitLine[0], "a");
    EXPECT_STREQ(e2p.strTabSplitLine[1], "bc\td");
    EXPECT_STREQ(line, "  a  bc\td");
    char blanks[] = "   ";
    EXPECT_EQ(pc_strSplit(blanks, ' '), 1);
    EXPECT_STREQ(e2p.strTabSplitLine[0], "");
    EXPECT_EQ(pc_strSplit(nullptr, ' '), 0);
}

}  // namespace
}  // namespace e2ptest
