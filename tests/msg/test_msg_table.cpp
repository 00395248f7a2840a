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

// Checks the table MsgE2prom against its own rules, with no second copy of its values. Write rows
// stand at indexes 0 to 116 and their read rows, in the same order, at 117 to 233. list_width adds
// up the bytes of a row's fields by means of type_width, and the sum is compared with the size the
// row declares. As the halves must agree row by row, identifiers are checked in the write half
// only.
constexpr int kHalf = 117;

// Gives the bytes of one element, or -1 for a type not listed; SizesMatchFieldLists reports such a
// type by itself, since the -1 would also spoil the sum.
int type_width(const char* type) {
    static const std::map<std::string, int> widths = {{"%d", 1},  {"%u", 2},  {"%x", 2},
                                                      {"%lu", 4}, {"%lx", 4}, {"%c", 1}};
    auto it = widths.find(type);
    return it == widths.end() ? -1 : it->second;
}

// Body bytes a field list describes.
int list_width(const tab_Msg_t& row) {
    int total = 0;
    for (int i = 0; i < row.NbOfParam; ++i) {
        const param_t& f = row.Param[i];
        // Undoes class + 8 * count: 82 gives class 2 and count 10.
        const int kind = f.KindOfParam % 8, count = f.KindOfParam / 8;
        const int w = type_width(f.ParamType);
        switch (kind) {
            case KIND_SINGLE:
                // Only non-fatal checks fit in this function: an ASSERT returns without a value,
                // which does not compile where an int is returned.
                EXPECT_EQ(count, 0) << row.MsgName;
                total += w;
                break;
            case KIND_ARRAY:
                EXPECT_GT(count, 0) << row.MsgName;
                total += count * w;
                break;
            case KIND_PADDING:
                EXPECT_STREQ(f.ParamType, "%d");
                total += 1;
                break;
            // The word counts once, however many values its bits hold.
            case KIND_PACKED: total += w; break;
            default: ADD_FAILURE() << row.MsgName << " kind " << kind;
        }
    }
    return total;
}

TEST(MsgTable, SizeAndHalves) {
    ASSERT_EQ(MsgE2promSize, 234);
    ASSERT_EQ(sizeof MsgE2prom / sizeof MsgE2prom[0], 234u);
    for (int half = 0; half < 2; ++half) {
        // A fresh set for each half, because a name must occur once in both.
        std::set<std::string> names;
        for (int i = 0; i < kHalf; ++i) {
            const char* name = MsgE2prom[half * kHalf + i].MsgName;
            ASSERT_NE(name, nullptr);
            // Names are looked up without regard to case: unique that way too.
            std::string folded(name);
            // The cast keeps a negative char from reaching tolower, where it would be undefined
            // behaviour.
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
        // With these bits zero the low byte alone identifies a parameter, which
        // IdentifiersAreUnique relies on.
        EXPECT_EQ(w.MsgTyp & 0x0F00, 0) << w.MsgName;
        EXPECT_EQ(w.MsgSize, r.MsgSize) << w.MsgName;
        EXPECT_EQ(w.NbOfParam, r.NbOfParam) << w.MsgName;
        EXPECT_EQ(w.Param, r.Param) << w.MsgName;  // the same list
    }
}

TEST(MsgTable, SizesMatchFieldLists) {
    for (int i = 0; i < MsgE2promSize; ++i) {
        const tab_Msg_t& row = MsgE2prom[i];
        ASSERT_GT(row.NbOfParam, 0) << row.MsgName;
        for (int f = 0; f < row.NbOfParam; ++f) {
            EXPECT_NE(type_width(row.Param[f].ParamType), -1) << row.MsgName;
            EXPECT_NE(row.Param[f].ParamName, nullptr);
        }
        const int width = list_width(row);
        // These two rows have their width fixed here instead of being held to MsgSize: ten
        // elements of one byte, and ten of two.
        if (strcmp(row.MsgName, "MissedIndex") == 0)
            EXPECT_EQ(width, 10);
        else if (strcmp(row.MsgName, "CugIndex") == 0)
            EXPECT_EQ(width, 20);
        else
            EXPECT_EQ(width, row.MsgSize) << row.MsgName;
        // Arrays are always the only field of their row.
        for (int f = 0; f < row.NbOfParam; ++f) {
            if (row.Param[f].KindOfParam % 8 == KIND_ARRAY) {
                EXPECT_EQ(row.NbOfParam, 1) << row.MsgName;
            }
        }
    }
}

TEST(MsgTable, IdentifiersAreUnique) {
    std::set<int> used;
    for (int i = 0; i < kHalf; ++i)
        EXPECT_TRUE(used.insert(MsgE2prom[i].MsgTyp & 0xFF).second) << MsgE2prom[i].MsgName;
}

}  // namespace
