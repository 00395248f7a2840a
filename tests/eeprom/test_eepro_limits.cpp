// Inputs beyond the limits of the readers' buffers: each is handled in a
// chosen way and nothing is stored beyond a buffer (run these under the
// sanitizer build).
#include "tests/eeprom/e2p_harness.h"

namespace e2ptest {
namespace {

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

bool has(const std::string& trace, const std::string& text) {
    return trace.find(text) != std::string::npos;
}

// A line longer than 1023 characters is read as pieces of 1023.
TEST_F(ParamJob, LongLineIsReadInPiecesOf1023) {
    std::string line = std::string(1018, ' ') + "1 %u8" + "2 %u8" + std::string(972, ' ');
    ASSERT_EQ(line.size(), 2000u);
    std::string trace = run_file("WLONG 3 2 2\n" + line + "\n");
    EXPECT_EQ(sent(), (std::vector<Bytes>{frame(0x4003, hex("01 02")), kEnd}));
    EXPECT_EQ(trace, "");
}

// A field keeps its first 255 characters: here the digits that would make
// the value 0x2A are cut off.
TEST_F(ParamJob, FieldOf300CharactersIsCutTo255) {
    std::string field = "0x" + std::string(296, '0') + "2A";
    ASSERT_EQ(field.size(), 300u);
    run_file("WF 0 1 1\n" + field + " %u8\n" + "W" + std::string(300, 'k') + " 1 1 1\n" +
             std::string(300, '7') + " %" + std::string(298, 'u') + "\nWNEXT 2 0 0\n");
    ASSERT_GE(sent().size(), 1u);
    EXPECT_EQ(sent()[0], frame(0x4000, hex("00")));
}

// More than 150 fields: the first 150 are kept, so the type keyword is lost.
TEST_F(ParamJob, LineOfMoreThan150FieldsKeepsTheFirst150) {
    std::string trace = run_file("WF 0 0 0\n" + repeat("1 ", 200) + "%u8\nWNEXT 2 0 0\n");
    EXPECT_EQ(sent(), (std::vector<Bytes>{frame(0x4000, {}), frame(0x4002, {}), kEnd}));
    EXPECT_TRUE(has(trace, "ERROR : Type Parameter unknow F\n\n")) << trace;
}

// The name is only used in reports: it is cut to 40 characters there, and
// the parameter itself is sent.
TEST_F(ParamJob, NameOf60Characters) {
    const std::string name(60, 'N');
    std::string trace = run_file("W" + name + " 5 1 1\n9 %u8\nW" + name + " 6 2 1\n9 %u8\n");
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(sent()[0], frame(0x4005, hex("09")));
    EXPECT_EQ(sent()[1], kEnd);
    EXPECT_TRUE(has(trace, "\nParameter " + name.substr(0, 40) + "\nW" + name + " 6 2 1\n"))
        << trace;
    EXPECT_TRUE(has(trace, "WARNING: The parameter W" + name + " isn't in new format"));
}

// The parameter text kept for the failure report holds 16382 characters;
// the rest is left out of the report.
TEST_F(ParamJob, ParameterTextOf20000Characters) {
    std::string text = "WTEXT 0 1 1\n";
    while (text.size() < 20000) text += std::string(49, ' ') + "%u8\n";
    std::string trace = run_file(text);
    EXPECT_EQ(sent(), std::vector<Bytes>{kEnd});
    const std::string report =
        "Parameter TEXT\n" + text.substr(0, 16382) + "\n" + "WARNING: The parameter WTEXT isn't";
    EXPECT_TRUE(has(trace, report));
}

// No more than 2041 body bytes fit the message buffer: a parameter that
// brings more is refused as too large, whatever its header declares.
struct BigCase {
    const char* what;
    std::string file;
};

void PrintTo(const BigCase& c, std::ostream* os) { *os << c.what; }

std::vector<BigCase> more_than_2041_data_bytes() {
    const std::string values = repeat(repeat("1 ", 100) + "%u8\n", 21);  // 2100 bytes
    return {
        {"2100 values", "WBIG 0 2100 2100\n" + values},
        {"2100 values, 4 declared", "WBIG 0 4 4\n" + values},
        {"a text of 5000", "WBIG 0 5000 1\nabc %ascii\n"},
        {"2100 values and a text of 65535", "WBIG 0 65535 1\n" + values + "x %ascii\n"},
    };
}

using MoreThan2041DataBytesAreRefused = ParamJobCases<BigCase>;

TEST_P(MoreThan2041DataBytesAreRefused, Row) {
    const std::string& file = GetParam().file;
    SCOPED_TRACE(file.substr(0, 20));
    std::string trace = run_file(file);
    EXPECT_EQ(sent(), std::vector<Bytes>{kEnd});
    EXPECT_EQ(trace.find("-------------------------------\nERROR : Parameter is too large\n\n"
                         "-------------------------------\nParameter BIG\n"),
              0u)
        << trace.substr(0, 300);
    EXPECT_EQ(screen().row_text(21), "3 Errors are occured during the E2PROM download");
}

INSTANTIATE_TEST_SUITE_P(ParamJob, MoreThan2041DataBytesAreRefused,
                         ::testing::ValuesIn(more_than_2041_data_bytes()));

// Older format: a text line of 2000 characters fills its field from the
// first piece.
TEST_F(ParamJob, OlderFormatTextLineOf2000Characters) {
    std::string trace = run_file("WVersHard\n" + std::string(2000, 'x') + "\n");
    ASSERT_GE(sent().size(), 1u);
    EXPECT_EQ(sent()[0], frame(0x2000, hex("78 78 78 00")));
    // The rest of the line is a line of its own, and no parameter.
    EXPECT_TRUE(has(trace, "WARNING: The parameter " + std::string(977, 'x') + " isn't"));
    EXPECT_EQ(module().count(kEnd), 1u);
}

// Older format: a value word of more than 9 characters is refused.
TEST_F(ParamJob, OlderFormatValueWordOf10CharactersIsRefused) {
    std::string trace = run_file("WMsCm3\n1 2 3 4 1234567890\n");
    EXPECT_EQ(sent(), std::vector<Bytes>{kEnd});
    EXPECT_TRUE(has(trace, "ERROR : Echec lecture parametre : 1234567890\n\n"));
}

// Older format: values lie anywhere in their line.
TEST_F(ParamJob, OlderFormatValuesAfter600Blanks) {
    run_file("WMsCm3\n" + std::string(600, ' ') + "1 2 3 4 5\n");
    EXPECT_EQ(sent(), (std::vector<Bytes>{frame(0x205C, hex("01 02 03 04 05")), kEnd}));
}

}  // namespace
}  // namespace e2ptest
