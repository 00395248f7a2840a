// The trace of a run that is killed: every line written before the signal
// is in "dwl.trc", whatever the signal (a run that is killed gets no chance
// to write out a buffer).
#include <signal.h>
#include <unistd.h>

#include "tests/support/sim_run.h"

using namespace e2e;

namespace {

class KilledRun : public ::testing::TestWithParam<int> {};

TEST_P(KilledRun, EveryLineWrittenBeforeTheSignalIsKept) {
    const int sig = GetParam();
    SimRun r;
    r.com_cnf(2);
    r.file("dwltgt.bin", pattern(40, 9));
    r.file("img.bin", pattern(3000));
    // In real time the erasure lasts 2 s: the run is killed in it.
    pid_t pid = r.start({DWL_SIM_BINARY, "--realtime", "-C", "2", "-BIN", "img.bin"});
    ASSERT_GT(pid, 0);
    // The screen line that follows the trace's port lines.
    bool shown = r.wait_for_text("stdout.txt", "Flash Programmer Download");
    kill(pid, sig);
    EXPECT_NE(wait_exit(pid), 0) << "ended by the signal, not at its end";
    ASSERT_TRUE(shown) << r.stdout_text();
    const std::string trace = r.trace();
    EXPECT_NE(trace.find("        Download from "), std::string::npos) << trace;
    EXPECT_NE(trace.find("File : img.bin\n\n8 bits downloader\nLocate Address=0x0\n"
                         "Com 1 100\nCom 2 108\n"),
              std::string::npos)
        << trace;
    EXPECT_EQ(trace.find("Exit Code"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(E2eTraceKill, KilledRun, ::testing::Values(SIGKILL, SIGTERM));

}  // namespace
