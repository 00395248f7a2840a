// Self-check of the EEPROM parameter table: names, halves, sizes, field
// lists and identifiers.
#include <gtest/gtest.h>
#include <strings.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "msg/pc_msg.h"

namespace {

constexpr int kHalf = 117;

int type_width(const char* type) {
    static const std::map<std::string, int> widths = {
        {"%d", 1}, {"%u", 2}, {"%x", 2}, {"%lu", 4}, {"%lx", 4}, {"%c", 1}};
    auto it = widths.find(type);
    return it == widths.end() ? -1 : it->second;
}

// Body bytes a field list describes.
int list_width(const tab_Msg_t& row) {
    int total = 0;
    for (int i = 0; i < row.NbOfParam; ++i) {
        const param_t& f = row.Param[i];
        const int kind = f.KindOfParam % 8, count = f.KindOfParam / 8;
        const int w = type_width(f.ParamType);
        switch (kind) {
        case KIND_SINGLE: EXPECT_EQ(count, 0) << row.MsgName; total += w; break;
        case KIND_ARRAY: EXPECT_GT(count, 0) << row.MsgName; total += count * w; break;
        case KIND_PADDING: EXPECT_STREQ(f.ParamType, "%d"); total += 1; break;
        case KIND_PACKED: total += w; break;
        default: ADD_FAILURE() << row.MsgName << " kind " << kind;
        }
    }
    return total;
}

const tab_Msg_t* find_row(const char* name, bool read_half) {
    for (int i = read_half ? kHalf : 0; i < (read_half ? 2 * kHalf : kHalf); ++i)
        if (strcmp(MsgE2prom[i].MsgName, name) == 0) return &MsgE2prom[i];
    return nullptr;
}

TEST(MsgTable, SizeAndHalves) {
    ASSERT_EQ(MsgE2promSize, 234);
    ASSERT_EQ(sizeof MsgE2prom / sizeof MsgE2prom[0], 234u);
    for (int half = 0; half < 2; ++half) {
        std::set<std::string> names;
        for (int i = 0; i < kHalf; ++i) {
            const char* name = MsgE2prom[half * kHalf + i].MsgName;
            ASSERT_NE(name, nullptr);
            // Names are looked up without regard to case: unique that way too.
            std::string folded(name);
            for (char& c : folded) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            EXPECT_TRUE(names.insert(folded).second) << "twice in half " << half << ": " << name;
        }
        EXPECT_EQ(names.size(), 117u);
    }
    // The read row of a parameter is its write row with request class 1.
    for (int i = 0; i < kHalf; ++i) {
        const tab_Msg_t& w = MsgE2prom[i];
        const tab_Msg_t& r = MsgE2prom[kHalf + i];
        EXPECT_STREQ(w.MsgName, r.MsgName);
        EXPECT_EQ(w.MsgTyp >> 12, 2) << w.MsgName;
        EXPECT_EQ(r.MsgTyp >> 12, 1) << r.MsgName;
        EXPECT_EQ(w.MsgTyp & 0x0FFF, r.MsgTyp & 0x0FFF) << w.MsgName;
        EXPECT_EQ(w.MsgTyp & 0x0F00, 0) << w.MsgName;
        EXPECT_EQ(w.MsgSize, r.MsgSize) << w.MsgName;
        EXPECT_EQ(w.NbOfParam, r.NbOfParam) << w.MsgName;
        EXPECT_EQ(w.Param, r.Param) << w.MsgName;  // the same list
    }
}

TEST(MsgTable, SizesMatchFieldLists) {
    int largest = 0;
    for (int i = 0; i < MsgE2promSize; ++i) {
        const tab_Msg_t& row = MsgE2prom[i];
        ASSERT_GT(row.NbOfParam, 0) << row.MsgName;
        for (int f = 0; f < row.NbOfParam; ++f) {
            EXPECT_NE(type_width(row.Param[f].ParamType), -1) << row.MsgName;
            EXPECT_NE(row.Param[f].ParamName, nullptr);
        }
        const int width = list_width(row);
        if (strcmp(row.MsgName, "MissedIndex") == 0)
            EXPECT_EQ(width, 10);
        else if (strcmp(row.MsgName, "CugIndex") == 0)
            EXPECT_EQ(width, 20);
        else
            EXPECT_EQ(width, row.MsgSize) << row.MsgName;
        if (row.MsgSize > largest) largest = row.MsgSize;
        // Arrays are always the only field of their row.
        for (int f = 0; f < row.NbOfParam; ++f) {
            if (row.Param[f].KindOfParam % 8 == KIND_ARRAY) {
                EXPECT_EQ(row.NbOfParam, 1) << row.MsgName;
            }
        }
    }
    EXPECT_EQ(largest, 128);
    EXPECT_EQ(find_row("MissedIndex", false)->MsgSize, 11);
    EXPECT_EQ(find_row("CugIndex", true)->MsgSize, 2);
}

TEST(MsgTable, IdentifiersUsedAndUnused) {
    std::set<int> used;
    for (int i = 0; i < kHalf; ++i)
        EXPECT_TRUE(used.insert(MsgE2prom[i].MsgTyp & 0xFF).second) << MsgE2prom[i].MsgName;
    std::set<int> expected;
    for (int id = 0x00; id <= 0x66; ++id) expected.insert(id);
    for (int id = 0x6A; id <= 0x74; ++id) expected.insert(id);
    expected.insert({0x76, 0x77, 0x85});
    EXPECT_EQ(used, expected);
}

TEST(MsgTable, KindValuesAreThoseOfTheTable) {
    const std::set<int> allowed = {1, 3, 4, 26, 34, 42, 58, 66, 74, 82, 90, 98, 394, 514, 962};
    for (int i = 0; i < kHalf; ++i)
        for (int f = 0; f < MsgE2prom[i].NbOfParam; ++f)
            EXPECT_TRUE(allowed.count(MsgE2prom[i].Param[f].KindOfParam))
                << MsgE2prom[i].MsgName << " " << MsgE2prom[i].Param[f].KindOfParam;
}

struct SingleFieldRow {
    const char* name;
    u16 type;
    u16 size;
    const char* field;
    const char* ptype;
    s16 kind;
};

TEST(MsgTable, SpotChecks) {
    const SingleFieldRow rows[] = {
        {"VersHard", 0x2000, 4, "VersHard", "%c", 34},
        {"AntennaGain", 0x2045, 1, "AntennaGain", "%d", 1},
        {"Greeting", 0x201F, 49, "Greeting", "%c", 394},
        {"RxSPErrorTres", 0x2010, 1, "Speech Thr", "%d", 1},
        {"E2pTstPattern", 0x2012, 2, "E2p Tst pattern", "%x", 1},
        {"Freq2Thres", 0x2054, 2, "FreqThres", "%u", 1},
        {"TxEn2Stop", 0x2058, 1, "TxEnStop", "%d", 1},
        {"BattLev3", 0x2025, 1, "BattLev", "%d", 1},
        {"LndStack", 0x2022, 120, "LndStack", "%d", 962},
        {"BatteryTrace", 0x203D, 128, "BatteryTrace", "%x", 514},
        {"MissedIndex", 0x202F, 11, "MissedIndex", "%d", 82},
        {"CugIndex", 0x2064, 2, "CugIndex", "%u", 82},
        {"EnabledFtr", 0x2085, 4, "EnabledFtr", "%lx", 1},
        {"FirstErrorStored", 0x202A, 4, "FirstErrorStored", "%lu", 1},
    };
    for (const auto& c : rows) {
        for (int half = 0; half < 2; ++half) {
            const tab_Msg_t* row = find_row(c.name, half == 1);
            ASSERT_NE(row, nullptr) << c.name;
            EXPECT_EQ(row->MsgTyp, half ? c.type - 0x1000 : c.type) << c.name;
            EXPECT_EQ(row->MsgSize, c.size) << c.name;
            ASSERT_EQ(row->NbOfParam, 1) << c.name;
            EXPECT_STREQ(row->Param[0].ParamName, c.field) << c.name;
            EXPECT_STREQ(row->Param[0].ParamType, c.ptype) << c.name;
            EXPECT_EQ(row->Param[0].KindOfParam, c.kind) << c.name;
        }
    }
    // Shared lists.
    EXPECT_EQ(find_row("Freq1Thres", false)->Param, find_row("Freq2Thres", false)->Param);
    EXPECT_EQ(find_row("TxEn1Start", false)->Param, find_row("TxEn2Start", false)->Param);
    EXPECT_EQ(find_row("TxEn1Stop", false)->Param, find_row("TxEn2Stop", false)->Param);
    EXPECT_EQ(find_row("BattLev1", false)->Param, find_row("BattLev3", false)->Param);
    EXPECT_EQ(find_row("BattLev2", false)->Param, find_row("BattLev3", false)->Param);
    EXPECT_NE(find_row("TxEn1Start", false)->Param, find_row("TxEn1Stop", false)->Param);
}

TEST(MsgTable, MultiFieldLists) {
    // EParamPwRamp: 5 groups of PowerMin, PowerMax, DebNMin, DebCourbe and
    // two padding bytes, so body bytes 8g + 6 and 8g + 7 are padding.
    const tab_Msg_t* ramp = find_row("EParamPwRamp", false);
    ASSERT_EQ(ramp->NbOfParam, 30);
    EXPECT_EQ(ramp->MsgTyp, 0x203B);
    std::set<int> padding_bytes;
    for (int f = 0, pos = 0; f < ramp->NbOfParam; ++f) {
        const param_t& p = ramp->Param[f];
        if (p.KindOfParam == KIND_PADDING) padding_bytes.insert(pos);
        pos += p.KindOfParam == KIND_PADDING ? 1 : type_width(p.ParamType);
    }
    EXPECT_EQ(padding_bytes, (std::set<int>{6, 7, 14, 15, 22, 23, 30, 31, 38, 39}));
    EXPECT_EQ(find_row("ParamPwRamp", false)->NbOfParam, 66);

    const tab_Msg_t* newramp = find_row("NewEParamPwRamp", false);
    ASSERT_EQ(newramp->NbOfParam, 9);
    EXPECT_STREQ(newramp->Param[0].ParamName,
                 "TxEnStop(G11):4 TxEnStart:4 DebCourbe:4 PowerMax:12 PowerMin:8");
    EXPECT_STREQ(newramp->Param[8].ParamName,
                 "TxEnStop(G19):4 TxEnStart:4 DebCourbe:4 PowerMax:12 PowerMin:8");
    const tab_Msg_t* newp = find_row("NewParamPwRamp", false);
    ASSERT_EQ(newp->NbOfParam, 22);
    EXPECT_STREQ(newp->Param[0].ParamName,
                 "TxEnStop(D0):4 TxEnStart:4 DebCourbe:4 PowerMax:12 PowerMin:8");
    EXPECT_STREQ(newp->Param[16].ParamName,
                 "TxEnStop(G5):4 TxEnStart:4 DebCourbe:4 PowerMax:12 PowerMin:8");
    EXPECT_STREQ(newp->Param[21].ParamName,
                 "TxEnStop(G10):4 TxEnStart:4 DebCourbe:4 PowerMax:12 PowerMin:8");
    for (int f = 0; f < newp->NbOfParam; ++f) {
        EXPECT_STREQ(newp->Param[f].ParamType, "%lx");
        EXPECT_EQ(newp->Param[f].KindOfParam, KIND_PACKED);
    }

    const tab_Msg_t* mbx = find_row("RtkMbxState", false);
    ASSERT_EQ(mbx->NbOfParam, 2);
    EXPECT_STREQ(mbx->Param[1].ParamName, "Mbx 2");
    const tab_Msg_t* diag = find_row("DiagState", false);
    ASSERT_EQ(diag->NbOfParam, 24);
    EXPECT_STREQ(diag->Param[0].ParamName, "L3RR");
    EXPECT_STREQ(diag->Param[23].ParamName, "RTK");
    const tab_Msg_t* prod = find_row("ProdNumber", false);
    ASSERT_EQ(prod->NbOfParam, 14);
    EXPECT_STREQ(prod->Param[1].ParamName, "ModuleNumber");
    EXPECT_STREQ(prod->Param[1].ParamType, "%u");
    EXPECT_STREQ(prod->Param[13].ParamName, "Spare3");
    const tab_Msg_t* settings = find_row("Settings", false);
    ASSERT_EQ(settings->NbOfParam, 17);
    EXPECT_STREQ(settings->Param[15].ParamName, "SpkMin");
    EXPECT_STREQ(settings->Param[16].ParamName, "Status");
    EXPECT_STREQ(settings->Param[16].ParamType, "%lu");
}

}  // namespace
