// dwl-sim on a terminal in a folder where the trace cannot be written: the
// run waits for a key from the person at the terminal, and that wait takes
// the real time it takes, in the run's elapsed time too (virtual time used
// to race through it: "End of download : 4988434 secondes.").
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/sim_run.h"

using namespace e2e;

namespace {

TEST(E2eKeyWait, TheKeyWaitOfAFolderWithoutTraceTakesRealTime) {
    SimRun r;
    r.file("img.bin", pattern(300));
    r.file("dwltgt.bin", pattern(40));
    r.file("COM.CNF", "100\n");
    ASSERT_EQ(mkdir(r.path("dwl.trc").c_str(), 0755), 0) << "a trace that cannot be opened";
    testsupport::ProgramSetup setup;
    setup.dir = r.dir();
    setup.streams = testsupport::Streams::Terminal;
    testsupport::StartedProgram p =
        testsupport::start_program({DWL_SIM_BINARY, "-C", "0", "-BIN", "img.bin"}, setup);
    ASSERT_GT(p.pid(), 0);
    auto t0 = std::chrono::steady_clock::now();
    bool key_sent = false;
    while (p.read_some(100)) {
        auto waited = std::chrono::steady_clock::now() - t0;
        if (!key_sent && p.output().find("PLEASE ANY KEY TO DOWNLOAD") != std::string::npos &&
            waited > std::chrono::milliseconds(500)) {
            ASSERT_TRUE(p.type("x"));
            key_sent = true;
        }
        if (waited > std::chrono::seconds(20)) break;
    }
    double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    testsupport::ChildEnd ended = p.wait(5);
    const std::string& screen = p.output();
    ASSERT_TRUE(key_sent) << screen;
    ASSERT_EQ(ended.how, testsupport::ChildEnd::How::Exited) << ended << "\n" << screen;
    EXPECT_EQ(ended.value, 0);
    const std::string end = "End of download : ";
    size_t at = screen.find(end);
    ASSERT_NE(at, std::string::npos) << screen;
    long seconds = strtol(screen.c_str() + at + end.size(), nullptr, 10);
    EXPECT_LE(seconds, static_cast<long>(real) + 1) << screen;
}

}  // namespace
