// Ports whose UART registers overlap at different addresses: dwl-sim
// refuses them before anything is sent, instead of letting the host wait
// forever on a "line status" register that belongs to the other UART.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/sim/module/module_rig.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_run.h"

namespace {

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

struct OverlapCase {
    std::vector<u16> bases;
    bool overlap;
    int first, second;  // 0-based, when overlap
};

TEST(ModuleOverlappingPorts, PairsOfWindowsThatShareAnAddress) {
    const OverlapCase cases[] = {
        {{0x3F8, 0x2F8, 0x3E8, 0x2E8}, false, 0, 0},  // the defaults
        {{0x3F8, 0x3F8}, false, 0, 0},                // one shared UART
        {{0x100, 0x108}, false, 0, 0},                // adjacent windows
        {{0x100, 0x104}, true, 0, 1},
        {{0x104, 0x100}, true, 0, 1},
        {{0x3F8, 0x3F8, 0x3FF}, true, 0, 2},
        {{0x200, 0x300, 0x2FC}, true, 1, 2},
        {{0xFFFC, 0x0000}, true, 0, 1},  // FFFC's registers run on to 0000..0003
        {{0xFFF8, 0x0000}, false, 0, 0},
    };
    for (const OverlapCase& c : cases) {
        int a = -1, b = -1;
        bool got = modsim::ModuleRig::overlapping_ports(c.bases.data(),
                                                        static_cast<int>(c.bases.size()), &a, &b);
        SCOPED_TRACE(testing::Message() << std::hex << "first base " << c.bases[0]);
        EXPECT_EQ(got, c.overlap);
        if (got && c.overlap) {
            EXPECT_EQ(a, c.first);
            EXPECT_EQ(b, c.second);
        }
    }
}

// Runs dwl-sim in dir; a child still running after `limit_s` is killed and
// reported as -1.
int run_with_limit(const std::string& dir, const std::vector<std::string>& args, int limit_s) {
    pid_t pid = testsupport::start_in_dir(dir, args, "stdout.txt", "stderr.txt");
    if (pid < 0) return -2;
    for (int i = 0; i < limit_s * 100; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

TEST(ModuleOverlappingPorts, DwlSimRefusesThemBeforeTheRun) {
    struct Case {
        const char* com_cnf;
        const char* message;
    } const cases[] = {
        {"100\n104\n", "dwl-sim: ports 1 and 2 at 0x100 and 0x104: their UART registers overlap\n"},
        {"FFFC\n0\n", "dwl-sim: ports 1 and 2 at 0xFFFC and 0x0: their UART registers overlap\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.com_cnf);
        TempDir dir;
        write_file(dir.file("COM.CNF"), c.com_cnf);
        write_file(dir.file("dwltgt.bin"), e2e::pattern(40));
        write_file(dir.file("img.bin"), e2e::pattern(300));
        int status = run_with_limit(
            dir.path(), {DWL_SIM_BINARY, "--dump", "dump", "-C", "2", "-BIN", "img.bin"}, 20);
        ASSERT_NE(status, -1) << "dwl-sim did not end";
        EXPECT_EQ(status, 64);
        EXPECT_EQ(read_file(dir.file("stderr.txt")), c.message);
        // Nothing ran: no trace, no exit file, no module in the dump.
        EXPECT_FALSE(file_exists(dir.file("dwl.trc")));
        EXPECT_FALSE(file_exists(dir.file("Exit.trc")));
        EXPECT_TRUE(file_exists(dir.file("dump/screen.txt")));
        EXPECT_FALSE(file_exists(dir.file("dump/module1.log")));
    }
}

}  // namespace
