// dwl-sim end to end: Esc pressed after a stage or at a virtual time ends
// the run at once with status 0, without "Exit.trc" and without the trace's
// "Exit Code" line; and a scenario error stops dwl-sim before anything runs.
#include "tests/support/sim_run.h"

using namespace e2e;

namespace {

TEST(E2eAbort, EscEndsTheRunAfterTheStage) {
    struct Case {
        const char* scenario;
        const char* last;  // the last message the module receives
        size_t count;      // how many of that stage
    };
    const Case cases[] = {
        {"esc after conf\n", "conf", 1},
        {"esc after downloader 2\n", "downloader", 2},
        {"esc after speed\n", "speed", 1},
        {"esc after binary 3\n", "binary", 3},
        {"esc after end\n", "end", 1},
        {"esc at 1.0\n", "start", 1},  // during the erasure
        {"module 2\nesc after binary 1\n", "binary", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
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
}

TEST(E2eAbort, ScenarioErrorStopsBeforeAnythingRuns) {
    SimRun r;
    r.file("dwltgt.bin", pattern(40));
    r.file("img.bin", pattern(300));
    r.file("Exit.trc", "5");
    r.scenario("# a comment\nerase 2\nfault bogus silent\n");
    EXPECT_EQ(r.run({"-BIN", "img.bin"}), 64);
    EXPECT_EQ(r.stderr_text(),
              "dwl-sim: scenario scenario.txt: line 3: unknown stage \"bogus\"\n");
    EXPECT_FALSE(file_exists(r.path("dwl.trc")));
    EXPECT_FALSE(file_exists(r.path("dump")));
    EXPECT_EQ(r.exit_trc(), "5") << "the downloader did not even start";
}

TEST(E2eAbort, MissingScenarioFile) {
    SimRun r;
    EXPECT_EQ(r.exec({DWL_SIM_BINARY, "--scenario", "nowhere.txt", "-?"}), 64);
    EXPECT_EQ(r.stderr_text(), "dwl-sim: scenario nowhere.txt: cannot be read\n");
}

}  // namespace
