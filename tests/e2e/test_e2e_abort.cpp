// dwl-sim end to end: Esc pressed after a stage or at a virtual time ends
// the run at once with status 0, without "Exit.trc" and without the trace's
// "Exit Code" line; and a scenario error stops dwl-sim before anything runs.
#include <sys/stat.h>

#include "tests/support/sim_run.h"

using namespace e2e;

namespace {

struct EscDuringAStageCase {
    const char* scenario;
    const char* last;  // the last message the module receives
    size_t count;      // how many of that stage
};
const EscDuringAStageCase kEscDuringAStageRows[] = {
    {"esc after conf\n", "conf", 1},
    {"esc after downloader 2\n", "downloader", 2},
    {"esc after speed\n", "speed", 1},
    {"esc after binary 3\n", "binary", 3},
    {"esc after end\n", "end", 1},
    {"esc at 1.0\n", "start", 1},  // during the erasure
    {"module 2\nesc after binary 1\n", "binary", 1},
};

void PrintTo(const EscDuringAStageCase& c, std::ostream* os) { *os << c.scenario; }

class EscDuringAStage : public ::testing::TestWithParam<EscDuringAStageCase> {};

TEST_P(EscDuringAStage, EscEndsTheRunAfterTheStage) {
    const EscDuringAStageCase& c = GetParam();
    SimRun r;
    r.com_cnf(2);
    r.file("dwltgt.bin", pattern(100, 9));
    r.file("img.bin", pattern(2000));
    r.scenario(c.scenario);
    EXPECT_EQ(r.run({"-C", "2", "-BIN", "img.bin"}), 0);
    EXPECT_FALSE(r.has_exit_trc());
    EXPECT_NE(r.trace().find("Com 2 108\n"), std::string::npos);
    EXPECT_EQ(r.trace().find("Exit Code"), std::string::npos);
    EXPECT_EQ(r.screen().find("End of download"), std::string::npos);
    for (int m = 1; m <= 2; ++m) {
        std::string last;
        for (const LogLine& l : r.log(m))
            if (l.stage != "answer" && l.stage != "flash-type") last = l.stage;
        EXPECT_EQ(last, c.last) << "module " << m;
        EXPECT_EQ(r.log(m, c.last).size(), c.count) << "module " << m;
    }
}

INSTANTIATE_TEST_SUITE_P(E2eAbort, EscDuringAStage, ::testing::ValuesIn(kEscDuringAStageRows));

// A scenario that cannot be used stops dwl-sim with status 64 before the
// downloader starts, whatever it was asked to do (help included).
struct ScenarioErrorCase {
    const char* name;
    enum { Text, Directory, Missing } kind;
    const char* text;
    std::vector<std::string> args;
    const char* error;
};
void PrintTo(const ScenarioErrorCase& c, std::ostream* os) { *os << c.name; }

class E2eScenarioError : public ::testing::TestWithParam<ScenarioErrorCase> {};

TEST_P(E2eScenarioError, StopsBeforeAnythingRuns) {
    const ScenarioErrorCase& c = GetParam();
    SimRun r;
    r.file("dwltgt.bin", pattern(40));
    r.file("img.bin", pattern(300));
    r.file("Exit.trc", "5");
    if (c.kind == ScenarioErrorCase::Text) r.file("scenario.txt", c.text);
    if (c.kind == ScenarioErrorCase::Directory) {
        ASSERT_EQ(mkdir(r.path("scenario.txt").c_str(), 0755), 0);
    }
    std::vector<std::string> args = {DWL_SIM_BINARY, "--dump", "dump", "--scenario",
                                     "scenario.txt"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(r.exec(args), 64);
    EXPECT_EQ(r.stderr_text(), std::string("dwl-sim: scenario scenario.txt: ") + c.error + "\n");
    EXPECT_FALSE(file_exists(r.path("dwl.trc")));
    EXPECT_FALSE(file_exists(r.path("dump")));
    EXPECT_EQ(r.exit_trc(), "5") << "the downloader did not even start";
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, E2eScenarioError,
    ::testing::Values(
        ScenarioErrorCase{"line_error",
                          ScenarioErrorCase::Text,
                          "# a comment\nerase 2\nfault bogus silent\n",
                          {"-BIN", "img.bin"},
                          "line 3: unknown stage \"bogus\""},
        ScenarioErrorCase{
            "missing_before_help", ScenarioErrorCase::Missing, "", {"-?"}, "cannot be read"},
        ScenarioErrorCase{
            "directory", ScenarioErrorCase::Directory, "", {"-BIN", "img.bin"}, "cannot be read"}),
    [](const ::testing::TestParamInfo<ScenarioErrorCase>& p) { return std::string(p.param.name); });

}  // namespace
