// Ports that cannot each have their own 8 UART registers (two windows that
// share an address, the same base twice, a window running past 0xFFFF):
// both programs refuse the run before anything is sent or traced, instead
// of hanging on a transmitter that never reports empty, doubling bytes on
// another port's line, or reading the empty bus at 0x0000 as a module that
// answered.
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include "tests/linux/pty_pair.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_run.h"

namespace {

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

struct WindowCase {
    const char* com_cnf;  // two ports
    const char* reason;
};

const WindowCase kRefused[] = {
    {"100\nFFFC\n", "port 2 at 0xFFFC: its UART registers run past 0xFFFF"},
    {"FFFC\n0\n", "port 1 at 0xFFFC: its UART registers run past 0xFFFF"},
    {"FFF9\n100\n", "port 1 at 0xFFF9: its UART registers run past 0xFFFF"},
    {"104\n100\n", "ports 1 and 2 at 0x104 and 0x100: their UART registers overlap"},
    {"100\n0FC\n", "ports 1 and 2 at 0x100 and 0xFC: their UART registers overlap"},
    {"2F8\n2F9\n", "ports 1 and 2 at 0x2F8 and 0x2F9: their UART registers overlap"},
    {"100\n100\n", "ports 1 and 2 at 0x100 and 0x100: their UART registers overlap"},
};

// A RAM job on two ports, in a folder that holds an old "Exit.trc".
void lay_job(const TempDir& dir, const char* com_cnf) {
    write_file(dir.file("COM.CNF"), com_cnf);
    write_file(dir.file("prog.bin"), e2e::pattern(40));
    write_file(dir.file("Exit.trc"), "5");
}

const std::vector<std::string> kJob = {"-C", "2", "-RAM", "prog.bin"};

// Nothing ran: no trace, and the old exit file is gone as at the start of
// every run.
void expect_nothing_ran(const TempDir& dir) {
    EXPECT_FALSE(file_exists(dir.file("dwl.trc")));
    EXPECT_FALSE(file_exists(dir.file("Exit.trc")));
}

TEST(E2ePortWindows, DwlSimRefusesTheRunBeforeAnythingIsSent) {
    for (const WindowCase& c : kRefused) {
        SCOPED_TRACE(c.com_cnf);
        TempDir dir;
        lay_job(dir, c.com_cnf);
        std::vector<std::string> args = {DWL_SIM_BINARY, "--dump", "dump"};
        args.insert(args.end(), kJob.begin(), kJob.end());
        pid_t pid = testsupport::start_in_dir(dir.path(), args, "stdout.txt", "stderr.txt");
        int status = testsupport::wait_with_limit(pid, 20);
        ASSERT_NE(status, -1) << "dwl-sim did not end";
        EXPECT_EQ(status, 64);
        EXPECT_EQ(read_file(dir.file("stderr.txt")), std::string("dwl-sim: ") + c.reason + "\n");
        expect_nothing_ran(dir);
        EXPECT_TRUE(file_exists(dir.file("dump/screen.txt")));
        EXPECT_FALSE(file_exists(dir.file("dump/module1.log")));
    }
}

// dwl on two pseudo-terminals named in DWL_PORTS: refused like a refused
// command line (status 0, no "Exit.trc"), no byte on either line.
TEST(E2ePortWindows, DwlRefusesTheRunBeforeAnyLineIsOpened) {
    for (const WindowCase& c : kRefused) {
        SCOPED_TRACE(c.com_cnf);
        TempDir dir;
        lay_job(dir, c.com_cnf);
        PtyPair first, second;
        std::vector<std::string> args = {DWL_BINARY};
        args.insert(args.end(), kJob.begin(), kJob.end());
        pid_t pid = testsupport::start_in_dir(
            dir.path(), args, "stdout.txt", "stderr.txt",
            {{"DWL_PORTS", first.slave_path() + "," + second.slave_path()}});
        int status = testsupport::wait_with_limit(pid, 20);
        ASSERT_NE(status, -1) << "dwl did not end";
        EXPECT_EQ(status, 0);
        EXPECT_EQ(read_file(dir.file("stderr.txt")), std::string("dwl: ") + c.reason + "\n");
        expect_nothing_ran(dir);
        for (const PtyPair* line : {&first, &second}) {
            int waiting = -1;
            ASSERT_EQ(ioctl(line->master(), FIONREAD, &waiting), 0);
            EXPECT_EQ(waiting, 0) << "bytes were sent on " << line->slave_path();
        }
    }
}

}  // namespace
