// Self-checks of the downloader's table of options that the compiler does
// not make (dwl/option_table.h): the help lines keep the help's layout, and
// the help leaves out exactly the words it does not describe.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "dwl/option_table.h"
#include "dwl/pc_dwl.h"

namespace {

// The column where every option's description starts.
constexpr size_t kDescriptionColumn = 18;
// The screen's width: a line of 80 characters and its newline would leave
// a blank line after it.
constexpr size_t kScreenColumns = 80;

TEST(OptionTable, EachRowsHelpLinesKeepTheHelpsLayout) {
    for (const DwlOptionRow& row : kDwlOptions) {
        SCOPED_TRACE(row.word);
        const std::string word = row.word;
        for (int i = 0; i < kMaxHelpLines && row.help[i]; ++i) {
            const std::string line = row.help[i];
            SCOPED_TRACE(line);
            EXPECT_LT(line.size(), kScreenColumns);
            ASSERT_GT(line.size(), kDescriptionColumn);
            EXPECT_NE(line[kDescriptionColumn], ' ') << "the description starts at its column";
            EXPECT_EQ(line.substr(kDescriptionColumn - 2, 2), "  ");
            if (i > 0) {
                EXPECT_EQ(line.find_first_not_of(' '), kDescriptionColumn) << "a continuation";
                continue;
            }
            // The first line names the word, alone or with its value.
            ASSERT_EQ(line.compare(0, word.size(), word), 0);
            const char after = line[word.size()];
            EXPECT_TRUE(after == ' ' || after == '[') << "only as part of a longer word";
        }
    }
}

TEST(OptionTable, TheHelpLeavesOutExactlyTheWordsItDoesNotDescribe) {
    std::set<std::string> without_lines;
    for (const DwlOptionRow& row : kDwlOptions)
        if (!row.help[0]) without_lines.insert(row.word);
    EXPECT_EQ(without_lines, (std::set<std::string>{"-Lock", "-?", kVersionWord}));
    const std::string help = HelpText();
    for (const char* unsaid : {"-Lock", "-?", "230400", "--version"})
        EXPECT_EQ(help.find(unsaid), std::string::npos) << unsaid;
    // And a row's lines are not left out in the middle.
    for (const DwlOptionRow& row : kDwlOptions)
        for (int i = 1; i < kMaxHelpLines; ++i)
            EXPECT_TRUE(row.help[i - 1] || !row.help[i]) << row.word;
}

}  // namespace
