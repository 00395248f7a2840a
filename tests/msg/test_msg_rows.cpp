// Every row of the EEPROM parameter table against its documented values:
// message types of both halves, body sizes, and each field list in full,
// field by field and in body order. It is a copy of the table written out
// on its own, on purpose: an edit of msg/pc_msg.cpp that changes a byte on
// the wire fails here, not on a module. (The manual's table is generated
// from the program's table, so it cannot catch such an edit.)
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "msg/pc_msg.h"

namespace {

// Compares the program's table MsgE2prom with the copy held in kRows and in the lists of the
// tests. Each entry of kRows is looked up by name in the write half, indexes 0 to 116, and in the
// read half, 117 to 233. Single fields are checked straight from kRows; lists of several fields
// are put together by the helpers as Fields and compared in a test of their own. Both halves must
// point to the same field list, which is why the later tests read the write half only.
constexpr int kHalf = 117;

struct Row {
    const char* name;
    // The read type is not stored but derived as 0x1000 less: 0x2045 is read as 0x1045.
    u16 write_type;
    // The size the row declares, which need not equal the width of its fields: CugIndex has size
    // 2, while its kind 82 with "%u" describes 10 * 2 = 20 bytes.
    u16 size;
    const char* ptype;  // of the single field; nullptr for a multi-field list
    // Class and element count in one number, class + 8 * count: 34 is 2 + 8 * 4, an array of four,
    // and 1 is a single value. Where ptype is null it is 0 and not compared.
    s16 kind;
};

// clang-format off
const Row kRows[] = {
        {"VersHard", 0x2000, 4, "%c", 34},
        {"VersSoft", 0x2001, 4, "%c", 34},
        {"DesKey", 0x2002, 9, "%c", 74},
        {"AntennaGain", 0x2045, 1, "%d", 1},
        {"E2pChkSumWritten", 0x203F, 1, "%d", 1},
        {"E2pChkSum", 0x2040, 1, "%d", 1},
        {"L1cNbWakeFrame", 0x2041, 4, "%lx", 1},
        {"L1cNbSleepFrame", 0x2042, 4, "%lx", 1},
        {"L1cNbTxFrame", 0x2043, 4, "%lx", 1},
        {"EParamPwRamp", 0x203B, 40, nullptr, 0},
        {"NewEParamPwRamp", 0x206E, 36, nullptr, 0},
        {"rr_ScanMode", 0x2034, 1, "%d", 1},
        {"v24_NominalMode", 0x2033, 1, "%d", 1},
        {"v24_Framing", 0x204E, 1, "%d", 1},
        {"FoiOffset", 0x2061, 1, "%d", 1},
        {"ThinDacSum", 0x202C, 4, "%lu", 1},
        {"RoughDacOffset", 0x2035, 1, "%d", 1},
        {"NbThinDacValue", 0x202B, 1, "%d", 1},
        {"v24_Speed", 0x2027, 1, "%d", 1},
        {"v24_Options", 0x2028, 1, "%d", 1},
        {"Tp_Mr", 0x2003, 1, "%d", 1},
        {"Cap_mem", 0x2004, 1, "%d", 1},
        {"ThinDacValue", 0x2005, 2, "%u", 1},
        {"RoughDacValue", 0x2006, 1, "%d", 1},
        {"v24_SerialOn", 0x2026, 1, "%d", 1},
        {"PwrVsAgcSlope", 0x2007, 2, "%u", 1},
        {"AgcVsPwrSlope", 0x2008, 2, "%u", 1},
        {"VoltageOrder", 0x2009, 1, "%d", 1},
        {"BoardGain", 0x200A, 1, "%d", 1},
        {"TxPwrRampNbPts", 0x200B, 1, "%d", 1},
        {"HardCapability", 0x2062, 1, "%d", 1},
        {"PowerMinBase", 0x206A, 2, "%u", 1},
        {"ParamPwRamp", 0x200C, 88, nullptr, 0},
        {"NewParamPwRamp", 0x206D, 88, nullptr, 0},
        {"RtkMbxState", 0x200D, 8, nullptr, 0},
        {"RtkTaskState", 0x200E, 4, "%lu", 1},
        {"DiagState", 0x200F, 96, nullptr, 0},
        {"RxSPErrorTres", 0x2010, 1, "%d", 1},
        {"FacchTres", 0x2011, 1, "%d", 1},
        {"E2pTstPattern", 0x2012, 2, "%x", 1},
        {"ToiDrift", 0x204D, 4, "%lu", 1},
        {"ProdNumber", 0x204F, 16, nullptr, 0},
        {"TaOffset", 0x2051, 1, "%d", 1},
        {"PwrFreqOffset", 0x2052, 1, "%d", 1},
        {"Freq1Thres", 0x2053, 2, "%u", 1},
        {"Freq2Thres", 0x2054, 2, "%u", 1},
        {"TxEn1Start", 0x2055, 1, "%d", 1},
        {"TxEn1Stop", 0x2056, 1, "%d", 1},
        {"TxEn2Start", 0x2057, 1, "%d", 1},
        {"TxEn2Stop", 0x2058, 1, "%d", 1},
        {"MonoBand", 0x205B, 1, "%d", 1},
        {"MsCm3", 0x205C, 5, "%d", 42},
        {"L1cNbDcPlgFrame", 0x2060, 4, "%lx", 1},
        {"v24_ExtOptions", 0x2066, 4, "%lx", 1},
        {"BoardGain2", 0x206B, 1, "%d", 1},
        {"TaOffset2", 0x206C, 1, "%d", 1},
        {"BearerCfg", 0x2077, 2, "%x", 1},
        {"Imei", 0x2013, 9, "%d", 74},
        {"MsCm2", 0x2014, 4, "%d", 34},
        {"Surprise", 0x2059, 9, "%d", 74},
        {"E2pNetMode", 0x2015, 1, "%d", 1},
        {"Imsi", 0x2016, 9, "%d", 74},
        {"RequiredPatches", 0x2076, 2, "%x", 1},
        {"EnabledFtr", 0x2085, 4, "%lx", 1},
        {"OnTime", 0x2032, 2, "%u", 1},
        {"UnanswCallCnt", 0x2017, 1, "%d", 1},
        {"ReportSs", 0x203E, 1, "%d", 1},
        {"SmPdu", 0x2037, 1, "%d", 1},
        {"SmVp", 0x2038, 1, "%d", 1},
        {"SmPid", 0x2039, 1, "%d", 1},
        {"SmDcs", 0x203A, 1, "%d", 1},
        {"LastCallTime", 0x2018, 4, "%lu", 1},
        {"TotalCallTime", 0x2019, 4, "%lu", 1},
        {"SmsCbStat", 0x201A, 1, "%d", 1},
        {"LockPwd", 0x201B, 9, "%c", 74},
        {"FuncPwd", 0x201C, 7, "%c", 58},
        {"Modem2", 0x2044, 1, "%d", 1},
        {"SmsConvTab", 0x204C, 1, "%d", 1},
        {"AtRetCode", 0x205D, 1, "%d", 1},
        {"Settings", 0x201D, 20, nullptr, 0},
        {"Language", 0x201E, 1, "%d", 1},
        {"Modem", 0x2031, 1, "%d", 1},
        {"Report", 0x202D, 1, "%d", 1},
        {"NewMsgInd", 0x2036, 1, "%d", 1},
        {"Greeting", 0x201F, 49, "%c", 394},
        {"E2pLnd", 0x2020, 11, "%d", 90},
        {"AdrSC", 0x2021, 12, "%d", 98},
        {"LndStack", 0x2022, 120, "%d", 962},
        {"BattLev1", 0x2023, 1, "%d", 1},
        {"BattLev2", 0x2024, 1, "%d", 1},
        {"BattLev3", 0x2025, 1, "%d", 1},
        {"VoiceMail", 0x202E, 12, "%c", 98},
        {"MissedIndex", 0x202F, 11, "%d", 82},
        {"MissedCalls", 0x2030, 120, "%d", 962},
        {"NckPwd", 0x2046, 8, "%c", 66},
        {"SckPwd", 0x2047, 8, "%c", 66},
        {"SrckPwd", 0x2048, 8, "%c", 66},
        {"NetStr", 0x2049, 3, "%d", 26},
        {"SbNetStr", 0x204A, 1, "%d", 1},
        {"NetAttempt", 0x204B, 1, "%d", 1},
        {"IdxBattTrc", 0x203C, 1, "%d", 1},
        {"BatteryTrace", 0x203D, 128, "%x", 514},
        {"AoCCcm", 0x205A, 3, "%d", 26},
        {"LastCallParty", 0x2050, 12, "%d", 98},
        {"Contrast", 0x205E, 1, "%d", 1},
        {"SmFo", 0x205F, 1, "%d", 1},
        {"CugInfo", 0x2063, 1, "%d", 1},
        {"CugIndex", 0x2064, 2, "%u", 82},
        {"ProdTestRes", 0x2065, 4, "%lx", 1},
        {"AtWind", 0x206F, 2, "%x", 1},
        {"EchoCanTaps", 0x2070, 2, "%u", 1},
        {"EchoCanConvTh", 0x2071, 1, "%d", 1},
        {"EchoCanDbtS", 0x2072, 1, "%d", 1},
        {"EchoCanFarS", 0x2073, 2, "%u", 1},
        {"EchoCanDelay", 0x2074, 2, "%u", 1},
        {"NbErrorStored", 0x2029, 2, "%u", 1},
        {"FirstErrorStored", 0x202A, 4, "%lu", 1},
};

// Keeps the table's texts as strings so that == compares characters; on the table's own char
// pointers it would compare addresses.
struct Field {
    std::string name, type;
    int kind;
    bool operator==(const Field& o) const {
        return name == o.name && type == o.type && kind == o.kind;
    }
};
// clang-format on
using Fields = std::vector<Field>;

// googletest calls this for the elements of a Fields it prints, so a failed comparison shows
// names, types and kinds instead of bytes.
void PrintTo(const Field& f, std::ostream* os) {
    *os << "{" << f.name << ", " << f.type << ", " << f.kind << "}";
}

// Returns the first exact, case-sensitive match within one half, or null when the name is not
// there, so callers assert on the result before using it. The half has to be given because a
// parameter has the same name in both: a search of the whole table from index 0 would stop at the
// write row.
const tab_Msg_t* find_row(const char* name, bool read_half) {
    const int start = read_half ? kHalf : 0;
    for (int i = start; i < start + kHalf; ++i)
        if (strcmp(MsgE2prom[i].MsgName, name) == 0) return &MsgE2prom[i];
    return nullptr;
}

// Trusts the row's NbOfParam for the length, so a wrong count shows up as a list that is too short
// or too long in the comparison.
Fields fields_of(const tab_Msg_t& row) {
    Fields out;
    for (int i = 0; i < row.NbOfParam; ++i)
        out.push_back({row.Param[i].ParamName, row.Param[i].ParamType, row.Param[i].KindOfParam});
    return out;
}

// The copies follow one another whole, as in the body: the six fields of the first group, then the
// six of the next.
Fields repeat(const Fields& group, int n) {
    Fields out;
    for (int i = 0; i < n; ++i) out.insert(out.end(), group.begin(), group.end());
    return out;
}

// One word carries five values in its bits, so it is a single "%lx" field of kind 4. The widths in
// the name add up to the word: 4 + 4 + 4 + 12 + 8 = 32 bits. The name is compared as one text, so
// even a changed space fails.
Fields packed_words(const std::vector<std::string>& groups) {
    Fields out;
    for (const std::string& g : groups)
        out.push_back(
            {"TxEnStop(" + g + "):4 TxEnStart:4 DebCourbe:4 PowerMax:12 PowerMin:8", "%lx", 4});
    return out;
}

// Serves runs of single values (kind 1) of one type; a list of mixed types is joined from several
// runs.
Fields all_of(const std::vector<std::string>& names, const char* type) {
    Fields out;
    for (const std::string& n : names) out.push_back({n, type, 1});
    return out;
}

// The single fields whose names differ from their parameter's, and the
// lists that several parameters share.
const struct SharedField {
    // The first entry is the reference whose field list the others must share, so this must not be
    // empty.
    std::vector<const char*> params;
    const char* field;
} kSharedFields[] = {
    {{"RxSPErrorTres"}, "Speech Thr"},
    {{"FacchTres"}, "Facch Thr"},
    {{"E2pTstPattern"}, "E2p Tst pattern"},
    {{"Freq1Thres", "Freq2Thres"}, "FreqThres"},
    {{"TxEn1Start", "TxEn2Start"}, "TxEnStart"},
    {{"TxEn1Stop", "TxEn2Stop"}, "TxEnStop"},
    {{"BattLev1", "BattLev2", "BattLev3"}, "BattLev"},
};

// Exempts a row from the rule that a single field bears its parameter's name: the field of
// RxSPErrorTres, for one, is "Speech Thr". NamedAndSharedSingleFields checks the names of these
// rows instead.
bool named_otherwise(const char* row) {
    for (const SharedField& s : kSharedFields)
        for (const char* p : s.params)
            if (strcmp(p, row) == 0) return true;
    return false;
}

// The ASSERT lines guard the pointers and the index used after them; a failing one ends the whole
// test, not just the row at hand. EXPECT lines let the remaining rows be checked.
TEST(MsgRows, EveryRowInBothHalves) {
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.name);
        const tab_Msg_t* w = find_row(r.name, false);
        const tab_Msg_t* rd = find_row(r.name, true);
        ASSERT_NE(w, nullptr);
        ASSERT_NE(rd, nullptr);
        EXPECT_EQ(w->MsgTyp, r.write_type);
        EXPECT_EQ(rd->MsgTyp, r.write_type - 0x1000);
        EXPECT_EQ(w->MsgSize, r.size);
        EXPECT_EQ(rd->MsgSize, r.size);
        // Addresses are compared, not contents. With the same list and the same count on both
        // sides, the field checks below need only the write row.
        EXPECT_EQ(rd->Param, w->Param);
        EXPECT_EQ(rd->NbOfParam, w->NbOfParam);
        // Rows without a ptype have several fields; MultiFieldListsInFull covers them.
        if (!r.ptype) continue;
        ASSERT_EQ(w->NbOfParam, 1);
        EXPECT_STREQ(w->Param[0].ParamType, r.ptype);
        EXPECT_EQ(w->Param[0].KindOfParam, r.kind);
        if (!named_otherwise(r.name)) {
            EXPECT_STREQ(w->Param[0].ParamName, r.name);
        }
    }
}

TEST(MsgRows, MultiFieldListsInFull) {
    // Body order matters here: D0 to D15, then G5 to G10. That makes 22 words of 4 bytes, the 88
    // bytes of NewParamPwRamp.
    std::vector<std::string> d_then_g;
    for (int i = 0; i <= 15; ++i) d_then_g.push_back("D" + std::to_string(i));
    for (int i = 5; i <= 10; ++i) d_then_g.push_back("G" + std::to_string(i));
    // Nine words of 4 bytes, the 36 bytes of NewEParamPwRamp.
    std::vector<std::string> g11_g19;
    for (int i = 11; i <= 19; ++i) g11_g19.push_back("G" + std::to_string(i));
    // A group takes 2 + 2 + 1 + 1 + 1 + 1 = 8 bytes, padding included. Five groups fill the 40
    // bytes of EParamPwRamp, eleven the 88 of ParamPwRamp.
    const Fields ramp_group = {{"PowerMin", "%u", 1},  {"PowerMax", "%u", 1}, {"DebNMin", "%d", 1},
                               {"DebCourbe", "%d", 1}, {"Pad1", "%d", 3},     {"Pad2", "%d", 3}};
    // The two-byte fields come first, then twelve single bytes: 2 * 2 + 12 = 16, the size of
    // ProdNumber.
    Fields prod = all_of({"Year", "ModuleNumber"}, "%u");
    Fields prod_bytes = all_of({"Ident", "Week", "BenchElectNumber", "BenchElectResult",
                                "BenchElectError", "BenchRfNumber", "BenchRfResult", "BenchRfError",
                                "ModuleInfo", "Spare1", "Spare2", "Spare3"},
                               "%d");
    prod.insert(prod.end(), prod_bytes.begin(), prod_bytes.end());
    Fields settings = all_of({"Spare", "EchoCancel", "RingTone", "KeyTone", "SpkLevel", "RingLevel",
                              "KeyLevel", "MsgTone", "AutoAnswer", "MicGain", "DigitalGain",
                              "SpeakerOut", "MicIn", "SpkMax", "SideTone", "SpkMin"},
                             "%d");
    // The four-byte field closes the list after sixteen single bytes, which gives the 20 bytes of
    // Settings.
    settings.push_back({"Status", "%lu", 1});

    const struct {
        const char* name;
        Fields fields;
    } lists[] = {
        {"EParamPwRamp", repeat(ramp_group, 5)},
        {"ParamPwRamp", repeat(ramp_group, 11)},
        {"NewEParamPwRamp", packed_words(g11_g19)},
        {"NewParamPwRamp", packed_words(d_then_g)},
        {"RtkMbxState", all_of({"Mbx 1", "Mbx 2"}, "%lu")},
        {"DiagState", all_of({"L3RR", "L3MM", "L3CC", "L3SS", "L3SM", "L3UT", "LAPD", "SCEN",
                              "E2P",  "SIM",  "HAP",  "KID",  "KIT",  "KAC",  "MMI",  "SPV",
                              "MSR",  "HTM",  "HAC",  "UTC",  "SEQ",  "L1C",  "HWL",  "RTK"},
                             "%lu")},
        {"ProdNumber", prod},
        {"Settings", settings},
    };
    for (const auto& l : lists) {
        SCOPED_TRACE(l.name);
        // The write row is enough, since EveryRowInBothHalves requires the read row to point to
        // the same list.
        const tab_Msg_t* w = find_row(l.name, false);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(fields_of(*w), l.fields);
    }
}

TEST(MsgRows, NamedAndSharedSingleFields) {
    for (const auto& s : kSharedFields) {
        SCOPED_TRACE(s.field);
        const tab_Msg_t* first = find_row(s.params[0], false);
        ASSERT_NE(first, nullptr);
        EXPECT_STREQ(first->Param[0].ParamName, s.field);
        for (const char* p : s.params) {
            const tab_Msg_t* row = find_row(p, false);
            ASSERT_NE(row, nullptr) << p;
            // Being the same list, and not merely an equal one, carries the name checked on the
            // first parameter over to the others.
            EXPECT_EQ(row->Param, first->Param) << p;
        }
    }
}

}  // namespace
