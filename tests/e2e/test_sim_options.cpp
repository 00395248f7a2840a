// dwl-sim's own options: --help lists them, a mistyped one is refused with
// the same list, and "-?" still reaches the downloader's help text.
#include <cstring>

#include <gtest/gtest.h>

#include "dwl/pc_dwl.h"
#include "tests/support/sim_run.h"

namespace {

using e2e::SimRun;

// Shared by the --help test, which passes standard output, and the refusals, which pass standard
// error; one absent option is enough for false.
bool lists_every_option(const std::string& text) {
    for (const char* option : {"--scenario FILE", "--dump DIR", "--realtime", "--help"})
        if (text.find(option) == std::string::npos) return false;
    return true;
}

TEST(SimOptions, HelpListsTheSimulatorsOwnOptions) {
    SimRun r;
    EXPECT_EQ(r.exec({DWL_SIM_BINARY, "--help"}), 0);
    EXPECT_TRUE(lists_every_option(r.stdout_text())) << r.stdout_text();
    EXPECT_EQ(r.stderr_text(), "");
    EXPECT_FALSE(e2e::file_exists(r.path("dwl.trc"))) << "the downloader did not run";
}

// reason is only the start of the expected standard error; the option list must follow it.
struct WrongUseCase {
    std::vector<std::string> args;
    const char* reason;
};
// The last row puts a valid option before the mistyped one and downloader arguments after it: the
// message must name --scenaro, not --realtime or -RAM.
const WrongUseCase kWrongUseRows[] = {
    {{"--dump"}, "dwl-sim: --dump needs a value\n"},
    {{"--scenario"}, "dwl-sim: --scenario needs a value\n"},
    {{"--realtime", "--scenaro", "s.txt", "-RAM", "prog.bin"},
     "dwl-sim: unknown option --scenaro\n"},
};

// GoogleTest finds this by argument-dependent lookup, so it stays in the struct's namespace;
// failures then show the reason instead of raw bytes.
void PrintTo(const WrongUseCase& c, std::ostream* os) { *os << c.reason; }

class WrongUse : public ::testing::TestWithParam<WrongUseCase> {};

TEST_P(WrongUse, WrongUseOfItsOptionsListsThemAndRunsNothing) {
    const WrongUseCase& c = GetParam();
    SimRun r;
    r.file("prog.bin", e2e::pattern(10));
    // A marker: a downloader run would remove or rewrite this result, so "old" must survive.
    r.file("Exit.trc", "old");
    std::vector<std::string> args = {DWL_SIM_BINARY};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(r.exec(args), 64) << c.reason;
    const std::string err = r.stderr_text();
    // Compares just the first strlen(reason) characters, since the list comes after them; shorter
    // output gives a nonzero result and fails.
    EXPECT_EQ(err.compare(0, strlen(c.reason), c.reason), 0) << err;
    EXPECT_TRUE(lists_every_option(err)) << err;
    EXPECT_EQ(r.stdout_text(), "") << c.reason;
    EXPECT_EQ(e2e::read_file(r.path("Exit.trc")), "old") << "the downloader did not start";
}

INSTANTIATE_TEST_SUITE_P(SimOptions, WrongUse, ::testing::ValuesIn(kWrongUseRows));

TEST(SimOptions, QuestionMarkIsStillTheDownloadersHelp) {
    SimRun r;
    EXPECT_EQ(r.exec({DWL_SIM_BINARY, "-?"}), 0);
    EXPECT_NE(r.stdout_text().find(HelpText()), std::string::npos) << r.stdout_text();
    EXPECT_EQ(r.stdout_text().find("--scenario"), std::string::npos);
}

}  // namespace
