// The built dwl-ports on this machine: the list opens no device (seen with
// strace where the machine has it), a pseudo-terminal cannot pace (status
// 1) and is put back, also when a signal ends the program mid-way or in its
// first milliseconds, --identify warns first, the JSON of each mode
// parses, wrong use ends with 2.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <sstream>
#include <thread>

#include "tests/platform/linux/pty_pair.h"
#include "tests/support/child_process.h"
#include "tests/support/json_value.h"
#include "tests/support/scratch_dir.h"

namespace {

using testsupport::parsed;
using testsupport::read_file;

struct Outcome {
    testsupport::ChildEnd end;
    std::string out, err;
};

Outcome run_ports(const std::vector<std::string>& args, const testsupport::TempDir& dir,
                  const std::string& program = DWL_PORTS_BINARY) {
    testsupport::ProgramSetup setup;
    setup.dir = dir.path();
    setup.program = program;
    Outcome r;
    r.end = testsupport::run_program(args, setup, 60).end;
    r.out = read_file(dir.file("stdout.txt"));
    r.err = read_file(dir.file("stderr.txt"));
    return r;
}

TEST(DwlPorts, TheListOpensNoDevice) {
    testsupport::TempDir dir;
    Outcome plain = run_ports({DWL_PORTS_BINARY}, dir);
    EXPECT_TRUE(plain.end.exited(0)) << plain.end << plain.err;
    EXPECT_EQ(plain.out.rfind("Serial devices (from sysfs and /proc; none was opened):", 0), 0u);
    EXPECT_NE(plain.out.find("What dwl would use here for 1 port"), std::string::npos);

    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace to watch the opens";
    Outcome traced = run_ports({"strace", "-f", "-e", "trace=open,openat", "-o",
                                dir.file("trace.txt"), DWL_PORTS_BINARY, "--json"},
                               dir, "/usr/bin/strace");
    if (!traced.end.exited(0)) GTEST_SKIP() << "strace cannot trace here: " << traced.err;
    std::string trace = read_file(dir.file("trace.txt"));
    ASSERT_NE(trace.find("openat("), std::string::npos) << trace;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        bool device = line.find("\"/dev/") != std::string::npos;
        EXPECT_FALSE(device && line.find("O_DIRECTORY") == std::string::npos) << line;
    }
    parsed(traced.out);
}

TEST(DwlPorts, APseudoTerminalCannotPaceAndIsPutBack) {
    testsupport::TempDir dir;
    PtyPair pty;
    struct termios before = pty.settings();
    Outcome text = run_ports({DWL_PORTS_BINARY, "--check", pty.slave_path()}, dir);
    EXPECT_TRUE(text.end.exited(1)) << text.end << text.err;
    EXPECT_EQ(text.out.rfind(pty.slave_path() + ": RAM job only: the driver does not report the "
                                                "modem lines",
                             0),
              0u)
        << text.out;
    Outcome json = run_ports({DWL_PORTS_BINARY, "--check", "--json", pty.slave_path()}, dir);
    EXPECT_TRUE(json.end.exited(1));
    EXPECT_EQ(parsed(json.out)["devices"][0]["verdict"].text, "ram-only");
    struct termios after = pty.settings();
    EXPECT_EQ(before.c_cflag, after.c_cflag);
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    EXPECT_EQ(before.c_iflag, after.c_iflag);
    EXPECT_EQ(cfgetospeed(&before), cfgetospeed(&after));
}

// SIGTERM while the loopback has the line (raw, its bytes unread by the
// far end): the program ends by the signal, and the line is as it was
// found, no longer held for exclusive use.
TEST(DwlPorts, ASignalDuringTheLoopbackPutsTheLineBack) {
    testsupport::TempDir dir;
    PtyPair pty;
    ASSERT_TRUE(pty.make_cooked());
    const struct termios before = pty.settings();
    testsupport::ProgramSetup setup;
    setup.dir = dir.path();
    setup.program = DWL_PORTS_BINARY;
    testsupport::StartedProgram p =
        testsupport::start_program({DWL_PORTS_BINARY, "--loopback", pty.slave_path()}, setup);
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((pty.settings().c_lflag & ICANON) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_FALSE(pty.settings().c_lflag & ICANON) << "dwl-ports never took the line";
    ASSERT_EQ(0, kill(p.pid(), SIGTERM));
    testsupport::ChildEnd end = p.wait(20);
    EXPECT_TRUE(end.killed_by(SIGTERM)) << end;
    const struct termios after = pty.settings();
    EXPECT_EQ(before.c_cflag, after.c_cflag);
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    EXPECT_EQ(before.c_iflag, after.c_iflag);
    EXPECT_EQ(before.c_oflag, after.c_oflag);
    EXPECT_EQ(cfgetospeed(&before), cfgetospeed(&after));
    int exclusive = 1;
    ASSERT_EQ(0, ioctl(pty.probe(), TIOCGEXCL, &exclusive));
    EXPECT_EQ(exclusive, 0);
}

// Fatal signals at random moments of a check's first milliseconds (from
// before the device is opened to after it is put back): each run leaves
// the line as it was and not held for exclusive use, so that its owner can
// open it again.
TEST(DwlPorts, AKillEarlyInTheCheckLeavesTheDeviceFree) {
    testsupport::TempDir dir;
    PtyPair pty;
    ASSERT_TRUE(pty.make_cooked());
    const struct termios before = pty.settings();
    testsupport::ProgramSetup setup;
    setup.dir = dir.path();
    setup.program = DWL_PORTS_BINARY;
    std::mt19937 random(2027);
    std::uniform_int_distribution<int> delay_us(0, 2500);
    const int kSignals[] = {SIGTERM, SIGHUP, SIGINT};
    int killed = 0;
    for (int run = 0; run < 300; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        int sig = kSignals[run % 3];
        testsupport::StartedProgram p =
            testsupport::start_program({DWL_PORTS_BINARY, "--check", pty.slave_path()}, setup);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        kill(p.pid(), sig);
        testsupport::ChildEnd end = p.wait(20);
        ASSERT_TRUE(end.killed_by(sig) || end.exited(1)) << end;
        if (end.killed_by(sig)) ++killed;
        int exclusive = 1;
        ASSERT_EQ(0, ioctl(pty.probe(), TIOCGEXCL, &exclusive));
        ASSERT_EQ(exclusive, 0);
        const struct termios after = pty.settings();
        ASSERT_EQ(before.c_lflag, after.c_lflag);
        ASSERT_EQ(before.c_iflag, after.c_iflag);
        ASSERT_EQ(cfgetospeed(&before), cfgetospeed(&after));
    }
    EXPECT_GT(killed, 0) << "no signal landed before the check ended";
}

// --identify on a pty (no modem lines to toggle): the warning first, then
// why not, status 1, and the line as it was, not held.
TEST(DwlPorts, IdentifyOnAPseudoTerminalWarnsFirstAndLeavesTheLineAsFound) {
    testsupport::TempDir dir;
    PtyPair pty;
    ASSERT_TRUE(pty.make_cooked());
    const struct termios before = pty.settings();
    Outcome o = run_ports({DWL_PORTS_BINARY, "--identify", pty.slave_path()}, dir);
    EXPECT_TRUE(o.end.exited(1)) << o.end << o.err;
    EXPECT_EQ(o.out.rfind("Toggling DTR and RTS on " + pty.slave_path(), 0), 0u) << o.out;
    EXPECT_NE(o.out.find("may reset"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find(pty.slave_path() + ": not identified: "), std::string::npos) << o.out;
    EXPECT_EQ(pty.queued_input(), 0);
    const struct termios after = pty.settings();
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    EXPECT_EQ(cfgetospeed(&before), cfgetospeed(&after));
    int exclusive = 1;
    ASSERT_EQ(0, ioctl(pty.probe(), TIOCGEXCL, &exclusive));
    EXPECT_EQ(exclusive, 0);
}

// Its version is in test_program.cpp's table with the other programs'.
TEST(DwlPorts, WrongUseEndsWithStatus2AndTheUsage) {
    testsupport::TempDir dir;
    Outcome wrong = run_ports({DWL_PORTS_BINARY, "--check"}, dir);
    EXPECT_TRUE(wrong.end.exited(2));
    EXPECT_EQ(wrong.err.rfind("dwl-ports: --check needs the devices to look at\nusage:", 0), 0u)
        << wrong.err;
}

}  // namespace
