// The messages a parameter file makes the modules receive, byte for byte,
// in both formats; the end-of-download byte; a file that cannot be opened.
#include "tests/eeprom/e2p_harness.h"

namespace e2ptest {
namespace {

using Messages = std::vector<Bytes>;

// Each copy carries its own separator, so repeat("1 ", 47) + "%u8\n" gives 47 values and then the
// keyword, already set apart by a blank. With n at 0 the result is empty.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Serves the failure texts of the count checks: one line of hex per message, so that a surplus or
// missing message can be spotted.
std::string dump(const Messages& ms) {
    std::string out;
    for (const Bytes& m : ms) out += to_hex(m) + "\n";
    return out;
}

// A current-format parameter that leaves 0xEE in the first 140 body bytes
// of the buffer, so that a later message shows which bytes it did not set.
const std::string kFill = "WFILL 0 140 140\n" + repeat("238 ", 140) + "%u8\n";
// Offset 0 of the current format goes out as 0x4000. The 140 bytes reach past the largest body in
// the older-format rows, the 120 bytes of WLndStack; keep the fill longer than any row added
// there.
const Bytes kFillMessage = frame(0x4000, Bytes(140, 0xEE));

// The messages are spelled out in full instead of built with frame(), so the framing itself is
// checked too. In the first one, 0A counts the 10 bytes between itself and the last byte, 0C 40 is
// offset 12 plus 0x4000 with the low byte first, 04 00 is the declared size, and the closing 4C is
// the XOR of all bytes before it.
TEST_F(ParamJob, CurrentFormatWorkedExample) {
    run_file(
        "WPARAM_A 12 4 3\n"
        "0x01 0x02 %u8\n"
        "513 %u16\n"
        "\n"
        "WPARAM_B 100 6 2\n"
        "70000 %p16 %u32\n"
        "WPARAM_C 200 8 1\n"
        "Modem A %ascii\n");
    // 513 is 0x0201 and goes out as 01 02. 70000 is 0x00011170, sent as 70 11 01 00, and %p16 adds
    // two zero bytes behind it, which makes up the declared 6 bytes and 2 elements. "Modem A" has
    // 7 characters, so the eighth byte of its field is 0.
    EXPECT_EQ(sent(), (Messages{hex("0E 0A 0C 40 04 00 00 01 02 01 02 00 4C"),
                                hex("0E 0C 64 40 06 00 00 70 11 01 00 00 00 00 40"),
                                hex("0E 0E C8 40 08 00 00 4D 6F 64 65 6D 20 41 00 00 AF"), kEnd}));
    EXPECT_EQ(screen().row_text(21), "E2PROM download is OK");
    EXPECT_EQ(screen().row_text(22), "");
    EXPECT_EQ(run.IOError, 0);
}

// Older header lines state neither offset nor size, so both come from the reader's table of names.
// Words after the name, or after the last value needed, are ignored as remarks.
TEST_F(ParamJob, OlderFormatWorkedExample) {
    std::string trace = run_file(
        "WAntennaGain\n"
        "5\n"
        "WVersHard\n"
        "V1A\n"
        "WMsCm3 remark\n"
        "1 2 3 4 5 remark\n"
        "WRtkMbxState\n"
        "1F\n"
        "2A\n"
        "RTaOffset\n");
    // WRtkMbxState takes two hexadecimal values of 4 bytes, one per line, hence 1F 00 00 00 2A 00
    // 00 00. The R item has no data line: its offset starts at 0x1000 instead of 0x2000, and its
    // body is a single 0.
    EXPECT_EQ(sent(), (Messages{hex("0E 07 45 20 01 00 00 05 00 68"),
                                hex("0E 0A 00 20 04 00 00 56 31 41 00 00 06"),
                                hex("0E 0B 5C 20 05 00 00 01 02 03 04 05 00 7D"),
                                hex("0E 0E 0D 20 08 00 00 1F 00 00 00 2A 00 00 00 00 10"),
                                hex("0E 07 51 10 01 00 00 00 00 49"), kEnd}));
    EXPECT_NE(trace.find("WARNING: The parameter WMsCm3 isn't in new format search information "
                         "in old format.\n\n"),
              std::string::npos);
    // Each of the five older parameters, the read item included, draws one warning on its way to
    // the older reader.
    EXPECT_EQ(screen().row_text(21), "E2PROM download is OK but with 5 warnings");
    EXPECT_EQ(screen().row_text(22), "Please consult the dwl.trc file");
}

// The data lines of one NewEParamPwRamp word: TxEnStop, TxEnStart,
// DebCourbe, PowerMax, PowerMin.
std::string packed_lines(const char* a, const char* b, const char* c, const char* d,
                         const char* e) {
    // The lines run from the top bits of the word down to the lowest: 1, 2, 3, 0x456 and 0x78 make
    // 0x12345678, which is sent as 78 56 34 12.
    return std::string(a) + "\n" + b + "\n" + c + "\n" + d + "\n" + e + "\n";
}

// Five groups of 8 bytes, 40 in all. For g = 0 the group is 00 01 F0 02 01 10 00 00. The two
// padding bytes have no line in the parameter file, yet must arrive as 0 and not as what an
// earlier message left in the buffer.
Bytes ramp_body() {
    Bytes body;
    for (int g = 0; g < 5; ++g) {
        u16 pmin = static_cast<u16>(0x100 + g), pmax = static_cast<u16>(0x2F0 + g);
        Bytes group = {static_cast<u8>(pmin),
                       static_cast<u8>(pmin >> 8),
                       static_cast<u8>(pmax),
                       static_cast<u8>(pmax >> 8),
                       static_cast<u8>(g + 1),
                       static_cast<u8>(g + 16),
                       0,
                       0};  // two padding bytes
        body.insert(body.end(), group.begin(), group.end());
    }
    return body;
}

// Four lines per group in the order of ramp_body(), 20 in all, with the numbers in decimal: 0x100
// stands in the file as 256. A change to the values here needs the same change there.
std::string ramp_lines() {
    std::string s;
    for (int g = 0; g < 5; ++g)
        s += std::to_string(0x100 + g) + "\n" + std::to_string(0x2F0 + g) + "\n" +
             std::to_string(g + 1) + "\n" + std::to_string(g + 16) + "\n";
    return s;
}

// Nine words of five lines each. The first gives every field a different value, so that swapped
// fields show. The second checks that a value too wide for PowerMin does not spill into PowerMax,
// and the third fills every field to its largest value.
std::string new_ramp_lines() {
    std::string s = packed_lines("1", "2", "3", "0x456", "0x78") +
                    packed_lines("0", "0", "0", "0", "0x1FF") +         // cut to FF
                    packed_lines("0x1F", "15", "0xf", "0xFFF", "255");  // 0x1F cut to F
    for (int k = 3; k < 9; ++k) {
        std::string v = std::to_string(k);
        s += packed_lines(v.c_str(), "0", "0", "0", v.c_str());
    }
    return s;
}

// In the 32-bit word PowerMin takes bits 0 to 7, PowerMax 8 to 19, DebCourbe 20 to 23, TxEnStart
// 24 to 27 and TxEnStop 28 to 31.
Bytes new_ramp_body() {
    Bytes body = hex("78 56 34 12  FF 00 00 00  FF FF FF FF");
    for (int k = 3; k < 9; ++k) {
        // Only the lowest and the highest field are set: k = 3 makes 0x30000003, sent as 03 00 00
        // 30. TxEnStop has four bits, so k must stay below 16.
        Bytes word = {static_cast<u8>(k), 0, 0, static_cast<u8>(k << 4)};
        body.insert(body.end(), word.begin(), word.end());
    }
    return body;
}

struct OldCase {
    const char* what;
    std::string file;   // after kFill
    Messages expected;  // after kFillMessage, before the end-of-download byte
};

// GoogleTest finds this by the type of its argument and prints the description instead of the raw
// bytes of the struct, so it has to stay in the namespace of OldCase.
void PrintTo(const OldCase& c, std::ostream* os) { *os << c.what; }

std::vector<OldCase> older_format_parameters() {
    // A 12-byte text field whose line carries a remark: V2, the 0 that ends the text, spaces in
    // bytes 3 to 10, and a 0 in the last byte.
    const Bytes spaces8(8, 0x20);
    Bytes voicemail = hex("56 32 00");
    voicemail.insert(voicemail.end(), spaces8.begin(), spaces8.end());
    voicemail.push_back(0);
    // The whole field is 49 bytes, so 47 zeros follow the two letters.
    Bytes greeting(49, 0);
    greeting[0] = 'H';
    greeting[1] = 'i';

    // clang-format off
    return {
        {"EParamPwRamp: 20 lines, padding bytes 0", "WEParamPwRamp\n" + ramp_lines(),
         {frame(0x203B, ramp_body())}},
        {"NewEParamPwRamp: five lines per packed word", "WNewEParamPwRamp\n" + new_ramp_lines(),
         {frame(0x206E, new_ramp_body())}},
        {"%lu is read as hexadecimal", "WRtkTaskState\n100\n",
         {frame(0x200E, hex("00 01 00 00"))}},
        {"%d keeps 8 bits, %u 16", "WAntennaGain\n300\nWThinDacValue\n-1\n",
         {frame(0x2045, hex("2C")), frame(0x2005, hex("FF FF"))}},
        {"%x and %lx", "WE2pTstPattern\n0xBEEF\nWEnabledFtr\n12345678 remark\n",
         {frame(0x2012, hex("EF BE")), frame(0x2085, hex("78 56 34 12"))}},
        {"text of 4 with a remark", "WVersHard\nV2 %remark\n",
         {frame(0x2000, hex("56 32 00 00"))}},
        {"text of 12 with a remark: spaces up to the last byte", "WVoiceMail\nV2 %remark\n",
         {frame(0x202E, voicemail)}},
        {"text longer than its field is cut", "WVersSoft\nABCDEFGHIJ\n",
         {frame(0x2001, hex("41 42 43 00"))}},
        {"text shorter than its field: the rest is 0", "WGreeting\nHi\n",
         {frame(0x201F, greeting)}},
        {"a long first word on a text line", "WVersHard\nABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\n",
         {frame(0x2000, hex("41 42 43 00"))}},
        {"CugIndex: ten values read, the first sent", "WCugIndex\n1 2 3 4 5 6 7 8 9 10\n",
         {frame(0x2064, hex("01 00"))}},
        {"MissedIndex: ten values, the 11th byte 0", "WMissedIndex\n1 2 3 4 5 6 7 8 9 10\n",
         {frame(0x202F, hex("01 02 03 04 05 06 07 08 09 0A 00"))}},
        {"read items: no data line, body 0", "WAntennaGain\n5\nRGreeting\nRTaOffset\n",
         {frame(0x2045, hex("05")), frame(0x101F, Bytes(49, 0)),
          hex("0E 07 51 10 01 00 00 00 00 49")}},
        {"a parameter after the last fall-back is still read",
         "WAntennaGain\n5\nRTaOffset\nWPARAM_B 13 2 1\n-2 %s16\n",
         {frame(0x2045, hex("05")), frame(0x1051, hex("00")), frame(0x400D, hex("FE FF"))}},
        {"names match without regard to case", "WVERSHARD\nV1A\n",
         {frame(0x2000, hex("56 31 41 00"))}},
        {"only an upper-case R reads", "WAntennaGain\n5\nrTaOffset\n7\n",
         {frame(0x2045, hex("05")), frame(0x2051, hex("07"))}},
        {"values up to the end of a long line", "WLndStack\n" + repeat("100 ", 119) + "200\n",
         {frame(0x2022, [] {
              // The line holds 120 values in 479 characters. The last one differs from the rest,
              // so a line cut short or a value taken twice cannot pass unnoticed.
              Bytes b(120, 100);
              b[119] = 200;
              return b;
          }())}},
    };
    // clang-format on
}

using OlderFormatParameters = ParamJobCases<OldCase>;

TEST_P(OlderFormatParameters, Row) {
    const OldCase& c = GetParam();
    SCOPED_TRACE(c.what);
    // The fill has to come first and in the same run, or a byte that the older reader fails to set
    // could be 0 by chance and match.
    run_file(kFill + c.file);
    Messages expected = {kFillMessage};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    expected.push_back(kEnd);
    // A wrong count must end the test here, because the loop below indexes sent() up to the
    // expected size.
    ASSERT_EQ(sent().size(), expected.size()) << dump(sent());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(to_hex(sent()[i]), to_hex(expected[i])) << "message " << i;
    // rfind with position 0 matches only at the start of the row. The tail is left open because
    // the rows draw different numbers of warnings.
    EXPECT_EQ(screen().row_text(21).rfind("E2PROM download is OK", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(ParamJob, OlderFormatParameters,
                         ::testing::ValuesIn(older_format_parameters()));

// In each row the report tells why the older reader gave up. The stop report is the same for all
// rows, so the test looks for it separately.
struct StopCase {
    const char* what;
    std::string file;
    Messages expected;   // before the end-of-download byte
    std::string report;  // in the trace, before the stop report
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.what; }

// A parameter the older reader cannot take: nothing is sent for it, the
// run stops, and the end-of-download byte still goes out, once.
const StopCase kOlderFormatStops[] = {
    {"the file ends in the middle of an item",
     "WAntennaGain\n5\nWRtkMbxState\n1F\n",
     {frame(0x2045, hex("05"))},
     "ERROR : Echec lecture parametre : 1F\n\n\n"},
    {"a %x word without a hexadecimal number",
     "WE2pTstPattern\nzz\nWAntennaGain\n5\n",
     {},
     "ERROR : Echec lecture parametre : zz\n\n"},
    {"fewer values than the array needs",
     "WMsCm3\n1 2 3\nWAntennaGain\n5\n",
     {},
     "ERROR : Echec lecture parametre : 1 2 3\n\n\n"},
    {"a data line with no value",
     "WAntennaGain\n\nWAntennaGain\n5\n",
     {},
     "ERROR : Echec lecture parametre : \n\n\n"},
    {"a value word longer than 9 characters",
     "WAntennaGain\n0000000000005\n",
     {},
     "ERROR : Echec lecture parametre : 0000000000005\n\n"},
    {"a name that is not in the table",
     "WAntennaGain\n5\nWNoSuchThing\n3\n",
     {frame(0x2045, hex("05"))},
     "WARNING: The parameter WNoSuchThing isn't in new format"},
    {"a blank after the item letter",
     "W VersHard\nV1A\n",
     {},
     "WARNING: The parameter W isn't in new format"},
};

using OlderFormatStops = ParamJobCases<StopCase>;

TEST_P(OlderFormatStops, Row) {
    const StopCase& c = GetParam();
    SCOPED_TRACE(c.what);
    std::string trace = run_file(c.file);
    Messages expected = c.expected;
    expected.push_back(kEnd);
    EXPECT_EQ(sent(), expected);
    EXPECT_EQ(module().count(kEnd), 1u);
    size_t report = trace.find(c.report);
    size_t stop = trace.find("ERROR : Analyse old format. Stop download Eeprom\n\n");
    EXPECT_NE(report, std::string::npos) << trace;
    // The order check below does not cover this: a stop report that is absent gives npos, the
    // largest size_t, and any report found would count as lying before it.
    EXPECT_NE(stop, std::string::npos) << trace;
    EXPECT_LT(report, stop) << trace;
    // This part is common to "An Error is occured" and "3 Errors are occured", so the check holds
    // whatever number of errors a row counts.
    EXPECT_NE(screen().row_text(21).find("occured during the E2PROM download"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(ParamJob, OlderFormatStops, ::testing::ValuesIn(kOlderFormatStops));

// The text (with the line it could not read, line end included) is written
// at the cursor, where the run's texts are, not into the error stream.
TEST_F(ParamJob, PackedWordMissingLineIsReportedOnTheScreen) {
    // Two of the five lines of the first packed word: the file ends where DebCourbe should follow,
    // and the text quotes 2, the last line that was read.
    write_file("WNewEParamPwRamp\n1\n2\n");
    // Puts the text at a known place. Columns count from 1, so column 10 leaves nine blanks in
    // front of it.
    platform::gotoxy(10, 5);
    std::string trace = run_with_trace();
    const std::string at_cursor = std::string(9, ' ') + "Echec lecture parametre : 2";
    // The loop stops at row 20 because the verdict is written from row 21 on; every row above that
    // except the fifth must be blank.
    for (int row = 1; row < 21; ++row)
        EXPECT_EQ(screen().row_text(row), row == 5 ? at_cursor : "") << row;
    EXPECT_EQ(trace.find("Echec"), std::string::npos) << trace;
    EXPECT_EQ(sent(), Messages{kEnd});
    // Not counted: the stop report is the only error.
    EXPECT_EQ(e2p.nNbError, 1);
    EXPECT_EQ(screen().row_text(21), "An Error is occured during the E2PROM download");
}

// The driver goes back and forth between the readers. A line that is not a
// header line of either kind inside a current-format parameter is only a
// comment there (an error is counted, the parameter still goes).
TEST_F(ParamJob, MixedFormatsSendEveryParameterInOrder) {
    std::string trace = run_file(
        "WPARAM_A 12 1 1\n"
        "9 %u8\n"
        "WAntennaGain\n"
        "7\n"
        "WPARAM_B 13 2 1\n"
        "-2 %s16\n"
        "this is a comment\n"
        "WVersHard\n"
        "V1A\n"
        "RTaOffset\n");
    EXPECT_EQ(sent(), (Messages{frame(0x400C, hex("09")), frame(0x2045, hex("07")),
                                frame(0x400D, hex("FE FF")), frame(0x2000, hex("56 31 41 00")),
                                frame(0x1051, hex("00")), kEnd}));
    // The comment line ends in no type keyword, which draws this report. The two bytes already
    // taken from -2 %s16 are kept, and PARAM_B still goes out as FE FF.
    EXPECT_NE(trace.find("ERROR : Type Parameter unknow PARAM_B\n\n"), std::string::npos);
    EXPECT_EQ(e2p.nNbError, 2);  // the comment line, and RTaOffset as a value line
    // One for each older parameter: WAntennaGain, WVersHard and RTaOffset.
    EXPECT_EQ(e2p.nNbWarning, 3);
    // Two errors are counted, yet the verdict is OK and mentions only the warnings: the error
    // wording needs a run that was stopped.
    EXPECT_EQ(screen().row_text(21), "E2PROM download is OK but with 3 warnings");
}

using EmptyFileSendsOnlyTheEndOfDownload = ParamJobCases<const char*>;

// Neither text holds a parameter, but the file could be opened, so the end-of-download byte and
// the verdict still follow, unlike in MissingFileSendsNothing.
TEST_P(EmptyFileSendsOnlyTheEndOfDownload, Row) {
    const char* text = GetParam();
    run_file(text);
    EXPECT_EQ(sent(), Messages{kEnd}) << "file of " << strlen(text) << " bytes";
    EXPECT_EQ(screen().row_text(21), "E2PROM download is OK");
}

INSTANTIATE_TEST_SUITE_P(ParamJob, EmptyFileSendsOnlyTheEndOfDownload,
                         ::testing::Values("", "\n\n\n"));

TEST_F(ParamJob, MissingFileSendsNothing) {
    // The name is set directly, without write_file(), so that there is nothing to open.
    strcpy(run.E2pFileName, (dir_ + "/NONE.EEP").c_str());
    std::string trace = run_with_trace();
    EXPECT_EQ(trace, "ERROR : Opening File : " + dir_ + "/NONE.EEP\n\n");
    // Not even the end-of-download byte goes out, and the verdict rows below stay blank: a failed
    // open ends the run before both.
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(e2p.nNbError, 1);
    EXPECT_EQ(screen().row_text(21), "");
    EXPECT_EQ(screen().row_text(22), "");
}

// Framing limits of the current format: 0 bytes, 247 bytes, 248 refused,
// the offset's own top bits.
TEST_F(ParamJob, CurrentFormatFramingLimits) {
    // WMAX brings 100 + 100 + 47 = 247 values and WOVER 124 + 124 = 248. Both declare their true
    // size and element count, so that only the framing limit can refuse WOVER.
    std::string trace = run_file(
        "WZERO 7 0 0\n"
        "WMAX 1 247 247\n" +
        repeat(repeat("1 ", 100) + "%u8\n", 2) + repeat("1 ", 47) +
        "%u8\n"
        "WHIGH 4096 1 1\n"
        "5 %u8\n"
        "WOVER 2 248 248\n" +
        repeat(repeat("1 ", 124) + "%u8\n", 2));
    // Three parameters and the end-of-download byte; a WOVER let through would make a fifth
    // message.
    ASSERT_EQ(sent().size(), 4u) << dump(sent()) << trace;
    EXPECT_EQ(sent()[0], hex("0E 06 07 40 00 00 00 00 4F"));
    EXPECT_EQ(sent()[1], frame(0x4001, Bytes(247, 1)));
    // Nine bytes surround a body, so 247 + 9 fills 256 exactly. The length byte counts the body
    // and six more bytes: 253, or 0xFD.
    EXPECT_EQ(sent()[1].size(), 256u);
    EXPECT_EQ(sent()[1][1], 0xFD);
    // 4096 is 0x1000 and joins the 0x4000 of the current format, so the top bits of an offset are
    // passed on and not masked away.
    EXPECT_EQ(sent()[2], frame(0x5000, hex("05")));
    EXPECT_EQ(sent()[3], kEnd);
    EXPECT_NE(trace.find("-------------------------------\nERROR : Parameter is too large\n\n"),
              std::string::npos);
}

}  // namespace
}  // namespace e2ptest
