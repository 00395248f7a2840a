// Ports that cannot each have their own 8 UART registers (two windows that
// share an address, the same base twice, a window running past 0xFFFF):
// both programs refuse the run before anything is sent or traced, instead
// of hanging on a transmitter that never reports empty, doubling bytes on
// another port's line, or reading the empty bus at 0x0000 as a module that
// answered.
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include "tests/platform/linux/pty_pair.h"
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

// Runs the program (its own options included) on a RAM job on two ports,
// in a folder that holds an old "Exit.trc"; the exit status, or -1 when it
// did not end.
int run_job(const TempDir& dir, const char* com_cnf, std::vector<std::string> program,
            const testsupport::Environment& env = {}) {
    write_file(dir.file("COM.CNF"), com_cnf);
    write_file(dir.file("prog.bin"), e2e::pattern(40));
    write_file(dir.file("Exit.trc"), "5");
    for (const char* arg : {"-C", "2", "-RAM", "prog.bin"}) program.push_back(arg);
    pid_t pid = testsupport::start_in_dir(dir.path(), program, "stdout.txt", "stderr.txt", env);
    return testsupport::wait_with_limit(pid, 20);
}

// The reason on standard error, and nothing ran: no trace, and the old
// exit file is gone as at the start of every run.
void expect_refused(const TempDir& dir, const std::string& program, const char* reason) {
    EXPECT_EQ(read_file(dir.file("stderr.txt")), program + ": " + reason + "\n");
    EXPECT_FALSE(file_exists(dir.file("dwl.trc")));
    EXPECT_FALSE(file_exists(dir.file("Exit.trc")));
}

// Refused as dwl refuses it (status 0, no "Exit.trc"): the same refusal
// ends both programs the same way.
TEST(E2ePortWindows, DwlSimRefusesTheRunBeforeAnythingIsSent) {
    for (const WindowCase& c : kRefused) {
        SCOPED_TRACE(c.com_cnf);
        TempDir dir;
        EXPECT_EQ(run_job(dir, c.com_cnf, {DWL_SIM_BINARY, "--dump", "dump"}), 0);
        expect_refused(dir, "dwl-sim", c.reason);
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
        PtyPair first, second;
        EXPECT_EQ(run_job(dir, c.com_cnf, {DWL_BINARY},
                          {{"DWL_PORTS", first.slave_path() + "," + second.slave_path()}}),
                  0);
        expect_refused(dir, "dwl", c.reason);
        for (const PtyPair* line : {&first, &second}) {
            int waiting = -1;
            ASSERT_EQ(ioctl(line->master(), FIONREAD, &waiting), 0);
            EXPECT_EQ(waiting, 0) << "bytes were sent on " << line->slave_path();
        }
    }
}

// dwl-ports in the same folder refuses the same ports for the same reason
// (status 1, no DWL_PORTS line to copy), also when DWL_PORTS names devices.
TEST(E2ePortWindows, DwlPortsRefusesThePortsDwlRefuses) {
    for (const WindowCase& c : kRefused) {
        SCOPED_TRACE(c.com_cnf);
        TempDir dir;
        write_file(dir.file("COM.CNF"), c.com_cnf);
        testsupport::ProgramSetup setup;
        setup.dir = dir.path();
        setup.env = {
            {"DWL_PORTS", std::string(testsupport::kNoPorts) + "," + testsupport::kNoPorts}};
        testsupport::ChildEnd end =
            testsupport::run_program({DWL_PORTS_BINARY, "-C", "2"}, setup, 20).end;
        EXPECT_TRUE(end.exited(1)) << end;
        const std::string out = read_file(dir.file("stdout.txt"));
        EXPECT_NE(out.find(std::string("  dwl refuses these ports: ") + c.reason + "\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("DWL_PORTS="), std::string::npos) << out;
    }
}

}  // namespace
