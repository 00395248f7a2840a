// dwl-sim end to end: Esc pressed after a stage or at a virtual time ends
// the run at once with status 0, without "Exit.trc" and without the trace's
// "Exit Code" line, and says so on standard error (and on a terminal's
// status line); and a scenario error stops dwl-sim before anything runs.
#include <sys/stat.h>

#include "tests/support/sim_run.h"
#include "tests/support/window_model.h"

using namespace e2e;

namespace {

struct EscDuringAStageCase {
    const char* scenario;
    const char* last;  // the last message the module receives
    size_t count;      // how many of that stage
    const char* at;    // where standard error says the run was aborted
};
const EscDuringAStageCase kEscDuringAStageRows[] = {
    {"esc after conf\n", "conf", 1, "conf"},
    {"esc after downloader 2\n", "downloader", 2, "downloader, record 2"},
    {"esc after speed\n", "speed", 1, "speed"},
    {"esc after binary 3\n", "binary", 3, "binary, record 3"},
    {"esc after end\n", "end", 1, "end"},
    // During the erasure: the image's stage has begun, no record is sent.
    {"esc at 1.0\n", "start", 1, "binary"},
    {"module 2\nesc after binary 1\n", "binary", 1, "binary, record 1"},
};

std::string abort_said(const std::string& at) {
    return "dwl-sim: the run was aborted by the operator (Esc or Ctrl-C) at stage " + at +
           ": nothing more was sent, no Exit.trc was written, exit status 0\n";
}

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
    EXPECT_EQ(r.stderr_text(), abort_said(c.at));
    for (int m = 1; m <= 2; ++m) {
        std::string last;
        for (const LogLine& l : r.log(m))
            if (l.stage != "answer" && l.stage != "flash-type") last = l.stage;
        EXPECT_EQ(last, c.last) << "module " << m;
        EXPECT_EQ(r.log(m, c.last).size(), c.count) << "module " << m;
    }
}

INSTANTIATE_TEST_SUITE_P(E2eAbort, EscDuringAStage, ::testing::ValuesIn(kEscDuringAStageRows));

TEST(E2eAbort, OnATerminalTheStatusLineSaysItAndStays) {
    // In an 80 x 24 window: the abort's line on the window's last row stays
    // after the run, and standard error's word comes below the screen.
    SimRun r;
    r.file("dwltgt.bin", pattern(100, 9));
    r.file("img.bin", pattern(2000));
    r.scenario("esc after binary 3\n");
    testsupport::ProgramEnd run =
        testsupport::run_program({DWL_SIM_BINARY, "--scenario", "scenario.txt", "-BIN", "img.bin"},
                                 r.on_terminal(24, 80), 60);
    ASSERT_TRUE(run.end.exited(0)) << run.end << run.output;
    EXPECT_FALSE(r.has_exit_trc());
    testsupport::WindowModel window(24, 80);
    window.feed(run.output);
    EXPECT_EQ(window.disturbance(), "");
    EXPECT_EQ(window.status_row(), 24);
    EXPECT_EQ(window.row(24),
              "Aborted by the operator at stage binary, record 3: no Exit.trc written");
    std::string said = abort_said("binary, record 3");
    said.insert(said.size() - 1, "\r");  // the terminal's line end
    size_t at = run.output.find(said);
    ASSERT_NE(at, std::string::npos) << run.output;
    EXPECT_EQ(run.output.find('\x1b', at), std::string::npos) << "after the screen's end";
}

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
