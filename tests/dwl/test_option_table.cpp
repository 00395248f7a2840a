// Self-checks of the downloader's table of options that the compiler does
// not make (dwl/option_table.h): the help lines keep the help's layout, the
// help leaves out exactly the words it does not describe, and each row's
// handler takes the arguments the row says.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dwl/option_table.h"
#include "dwl/pc_dwl.h"
#include "platform/platform.h"
#include "tests/support/argv.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/installed.h"
#include "tests/support/recording_screen.h"
#include "tests/support/scratch_dir.h"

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

// What the command line prints for these arguments, in an empty folder.
class RowArity : public ::testing::Test {
protected:
    std::string printed(const std::vector<std::string>& args) {
        std::vector<std::string> owned = {"dwl"};
        owned.insert(owned.end(), args.begin(), args.end());
        testsupport::Argv a(owned);
        MainLocals m;
        screen_.text.clear();
        ReadCommandLine(a.argc(), a.argv(), m);
        return screen_.text;
    }

    static platform::Platform on(testsupport::RecordingScreen& screen,
                                 testsupport::FixedClock& clock) {
        platform::Platform p;
        p.screen = &screen;
        p.clock = &clock;
        return p;
    }

    testsupport::ScratchDir dir_;
    testsupport::RecordingScreen screen_;
    testsupport::FixedClock clock_{4321, 0};
    testsupport::Installed installed_{on(screen_, clock_)};
};

// A word that takes a value consumes the next argument whatever it is, and
// refuses to be the last one; a word that takes nothing leaves the next
// argument to be read as one. ("-e", whose name may be left out, has its
// own cases in test_cmdline.cpp; "-?" and "--version" end the program.)
TEST_F(RowArity, EachHandlerTakesWhatItsRowSays) {
    const std::string next_unknown = "Download aborted : unknown argument -X\n";
    for (const DwlOptionRow& row : kDwlOptions) {
        SCOPED_TRACE(row.word);
        switch (row.takes) {
            case Takes::Value:
                EXPECT_EQ(printed({row.word, "-X"}).find(next_unknown), std::string::npos);
                EXPECT_NE(printed({row.word}).find("Download aborted : no "), std::string::npos)
                    << printed({row.word});
                break;
            case Takes::Nothing:
                if (row.id == DwlOption::Help || row.id == DwlOption::Version) break;
                EXPECT_NE(printed({row.word, "-X"}).find(next_unknown), std::string::npos);
                break;
            case Takes::OptionalValue: EXPECT_EQ(row.id, DwlOption::Parameter); break;
        }
    }
}

}  // namespace
