// One run per folder: a second run started while another holds the folder
// refuses at once, before it deletes or writes anything there, in both
// programs; a run that was killed leaves nothing that blocks the next.
#include <signal.h>
#include <unistd.h>

#include "platform/folder_lock.h"
#include "tests/support/sim_run.h"

using namespace e2e;
using platform::FolderLock;

namespace {

const char kBusy[] = "another run is using the folder ";

// Whether the slow run holds the folder. It is asked once the run is under
// way (its screen shows the downloader stage), so that the question never
// takes the folder from a run that is still starting.
bool held_by_slow_run(const SimRun& r) {
    bool running = r.wait_for_text("first.out", "Flash Programmer Download");
    FolderLock probe;
    return running && probe.acquire(r.dir().c_str()) == FolderLock::Result::Busy;
}

void lay_flash_job(SimRun& r) {
    r.file("dwltgt.bin", pattern(40, 9));
    r.file("img.bin", pattern(3000));
}

// A first run in real time, holding the folder: its erasure alone lasts 2 s.
class WhileARunHoldsTheFolder : public ::testing::Test {
protected:
    void SetUp() override {
        lay_flash_job(r);
        first =
            r.start({DWL_SIM_BINARY, "--realtime", "-BIN", "img.bin"}, "first.out", "first.err");
        ASSERT_GT(first, 0);
        ASSERT_TRUE(held_by_slow_run(r));
    }
    void TearDown() override {
        if (first > 0 && kill(first, 0) == 0) {
            kill(first, SIGKILL);
            wait_exit(first);
        }
    }
    SimRun r;
    pid_t first = -1;
};

TEST_F(WhileARunHoldsTheFolder, ASecondRunRefuses) {
    EXPECT_EQ(r.exec({DWL_SIM_BINARY, "-BIN", "img.bin"}), 255);
    EXPECT_NE(r.stderr_text().find(std::string("dwl-sim: ") + kBusy + r.dir()), std::string::npos)
        << r.stderr_text();
    EXPECT_EQ(r.stdout_text(), "") << "nothing on the screen";

    EXPECT_EQ(wait_exit(first), 0) << read_file(r.path("first.err"));
    first = -1;
    EXPECT_EQ(r.exit_trc(), "0") << "the first run's result";
    const std::string trace = r.trace();
    EXPECT_EQ(trace.find("Download from"), trace.rfind("Download from")) << "one run traced";
}

struct LockedFolderCase {
    const char* program;
    const char* name;
};
const LockedFolderCase kLockedFolderRows[] = {{DWL_SIM_BINARY, "dwl-sim"}, {DWL_BINARY, "dwl"}};

void PrintTo(const LockedFolderCase& c, std::ostream* os) { *os << c.name; }

class LockedFolder : public ::testing::TestWithParam<LockedFolderCase> {};

TEST_P(LockedFolder, BothProgramsRefuseBeforeTouchingTheFolder) {
    const LockedFolderCase& c = GetParam();
    SimRun r;
    lay_flash_job(r);
    r.file("Exit.trc", "5");
    r.env("DWL_PORTS", "/nonexistent/serial-port");  // never the machine's own ports
    FolderLock other;
    ASSERT_EQ(other.acquire(r.dir().c_str()), FolderLock::Result::Held);
    EXPECT_EQ(r.exec({c.program, "-BIN", "img.bin"}), 255);
    EXPECT_EQ(r.stderr_text().find(std::string(c.name) + ": " + kBusy), 0u) << r.stderr_text();
    EXPECT_EQ(r.exit_trc(), "5") << "the other run's Exit.trc is left alone";
    EXPECT_FALSE(file_exists(r.path("dwl.trc")));
}

INSTANTIATE_TEST_SUITE_P(E2eFolderLock, LockedFolder, ::testing::ValuesIn(kLockedFolderRows));

TEST_F(WhileARunHoldsTheFolder, AKilledRunDoesNotBlockTheNext) {
    kill(first, SIGKILL);
    EXPECT_EQ(wait_exit(first), 128 + SIGKILL);
    first = -1;

    EXPECT_EQ(r.exec({DWL_SIM_BINARY, "-BIN", "img.bin"}), 0) << r.stderr_text();
    EXPECT_EQ(r.exit_trc(), "0");
}

}  // namespace
