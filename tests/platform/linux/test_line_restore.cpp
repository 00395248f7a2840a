// Every end of the program puts the line back as it was found: closing the
// port, the exit path, and a fatal signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/linux/line_restore.h"
#include "platform/linux/linux_serial_port.h"
#include "platform/linux/serial_open.h"
#include "platform/uart_regs.h"
#include "tests/platform/linux/fake_serial_sys.h"
#include "tests/platform/linux/pty_pair.h"
#include "tests/support/child_process.h"
#include "tests/support/strict_serial_sys.h"

namespace ls = platform::linux_serial;

namespace {

bool same_line(const struct termios& a, const struct termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && cfgetospeed(&a) == cfgetospeed(&b);
}

std::unique_ptr<ls::LinuxSerialPort> open_port(ls::SerialSys& sys, const PtyPair& pty) {
    ls::OpenResult r = ls::open_exclusive(sys, pty.slave_path());
    if (r.fd < 0) return nullptr;
    return std::make_unique<ls::LinuxSerialPort>(sys, r.fd, "serial 1: test", stderr);
}

// The register sequence of init_COM for 2400 baud.
void program_2400(platform::PortDevice& d) {
    using namespace uart_regs;
    d.write(kLcr, 0x83);
    d.write(kDll, 0x30);
    d.write(kDlm, 0x00);
    d.write(kLcr, d.read(kLcr) & 0x7F);
    d.read(kRbr);
}

TEST(Restore, ClosingThePortPutsTheLineBack) {
    PtyPair pty;
    ASSERT_TRUE(pty.make_cooked());
    struct termios original = pty.settings();
    auto port = open_port(ls::posix_serial_sys(), pty);
    ASSERT_TRUE(port);
    program_2400(*port);
    EXPECT_FALSE(same_line(original, pty.settings()));
    port.reset();
    EXPECT_TRUE(same_line(original, pty.settings()));
}

TEST(Restore, ExitPathRestoresOnceAndTheCloseThenLeavesTheLineAlone) {
    PtyPair pty;
    ASSERT_TRUE(pty.make_cooked());
    struct termios original = pty.settings();
    FakeSerialSys sys;
    sys.serial_flags = 0;
    auto port = open_port(sys, pty);
    ASSERT_TRUE(port);
    program_2400(*port);

    ls::restore_all_lines(true);
    EXPECT_TRUE(same_line(original, pty.settings()));
    ASSERT_EQ(2u, sys.set_flags.size());  // low latency asked for, then put back
    EXPECT_EQ(0, sys.set_flags[1]);

    // Whatever is set after the restore is not undone by a second one.
    struct termios later = original;
    cfsetospeed(&later, B4800);
    ASSERT_EQ(0, tcsetattr(pty.probe(), TCSANOW, &later));
    ls::restore_all_lines(true);
    port.reset();
    EXPECT_EQ(B4800, pty.out_speed());
    EXPECT_EQ(2u, sys.set_flags.size());
}

TEST(Restore, ASlotsNextTenantIsNotRestoredByTheFormerOnesClose) {
    PtyPair first_pty, second_pty;
    auto first = open_port(ls::posix_serial_sys(), first_pty);
    ASSERT_TRUE(first);
    ls::restore_all_lines(true);  // frees the first port's slot
    ASSERT_TRUE(second_pty.make_cooked());
    auto second = open_port(ls::posix_serial_sys(), second_pty);
    ASSERT_TRUE(second);
    program_2400(*second);
    first.reset();
    EXPECT_EQ(B2400, second_pty.out_speed());
}

TEST(Restore, MorePortsThanTheSavedTableAreStillPutBackWhenClosed) {
    const int n = ls::kMaxSavedLines + 2;
    std::vector<std::unique_ptr<PtyPair>> ptys;
    std::vector<std::unique_ptr<ls::LinuxSerialPort>> ports;
    for (int i = 0; i < n; ++i) {
        ptys.push_back(std::make_unique<PtyPair>());
        ASSERT_TRUE(ptys.back()->make_cooked());
        ports.push_back(open_port(ls::posix_serial_sys(), *ptys.back()));
        ASSERT_TRUE(ports.back());
        program_2400(*ports.back());
    }
    ports.clear();
    for (size_t i = 0; i < ptys.size(); ++i) EXPECT_EQ(B9600, ptys[i]->out_speed()) << i;
}

// Once armed, the signal arrives during the next drain: the drain is
// interrupted before it sets anything, as the kernel's is.
class SignalDuringDrainSys : public FakeSerialSys {
public:
    bool armed = false;

    int tcsetattr(int fd, int when, const struct termios* t) override {
        if (when == TCSADRAIN && armed) {
            armed = false;
            raise(SIGTERM);
            errno = EINTR;
            return -1;
        }
        return FakeSerialSys::tcsetattr(fd, when, t);
    }
};

enum class End { Signal, Exit };
// The device under the port: a plain line, or one whose drain a fatal
// signal interrupts once the program has begun to end (the exit path's
// drain can take seconds).
enum class Device { Plain, SignalDuringDrain };
struct EndCase {
    const char* name;
    End how;
    int sig;  // raised, for End::Signal
    Device device;
    int killed_by;  // the signal that ends the program, 0: it exits with 3
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class ProgramEnd : public ::testing::TestWithParam<EndCase> {};

// The child opens the port and sets the line, tells the parent, waits for
// its word and then ends as the case says, without closing the port.
TEST_P(ProgramEnd, PutsTheLineBack) {
    PtyPair pty;
    ASSERT_TRUE(pty.make_cooked());
    struct termios original = pty.settings();
    int ready[2], go[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(go));
    pid_t child = testsupport::start_child([&]() -> int {
        struct rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        // Never destroyed: the exit path still uses it.
        static SignalDuringDrainSys* interrupting = new SignalDuringDrainSys;
        ls::SerialSys& sys = GetParam().device == Device::SignalDuringDrain
                                 ? static_cast<ls::SerialSys&>(*interrupting)
                                 : ls::posix_serial_sys();
        ls::OpenResult r = ls::open_exclusive(sys, pty.slave_path());
        if (r.fd < 0) _exit(90);
        // Reachable to the end, as the program's ports are.
        static ls::LinuxSerialPort* port = new ls::LinuxSerialPort(sys, r.fd, "child", stderr);
        program_2400(*port);
        char c = 'R';
        if (write(ready[1], &c, 1) != 1) _exit(91);
        if (read(go[0], &c, 1) != 1) _exit(92);
        interrupting->armed = true;  // the signal lands in the next drain
        if (GetParam().how == End::Exit) exit(3);
        raise(GetParam().sig);
        _exit(93);
    });
    ASSERT_GE(child, 0);
    char c = 0;
    ASSERT_EQ(1, read(ready[0], &c, 1));
    EXPECT_EQ(B2400, pty.out_speed());  // the child did set the line
    EXPECT_FALSE(same_line(original, pty.settings()));
    ASSERT_EQ(1, write(go[1], "G", 1));
    testsupport::ChildEnd end = testsupport::wait_child(child, 30);
    if (GetParam().killed_by == 0)
        ASSERT_TRUE(end.exited(3)) << end;
    else
        ASSERT_TRUE(end.killed_by(GetParam().killed_by)) << end;  // the signal still ends it
    EXPECT_TRUE(same_line(original, pty.settings()));
    for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ProgramEnd,
    ::testing::Values(EndCase{"exit", End::Exit, 0, Device::Plain, 0},
                      EndCase{"SIGTERM", End::Signal, SIGTERM, Device::Plain, SIGTERM},
                      EndCase{"SIGHUP", End::Signal, SIGHUP, Device::Plain, SIGHUP},
                      EndCase{"SIGQUIT", End::Signal, SIGQUIT, Device::Plain, SIGQUIT},
                      // Ctrl-C before the abort key holds it
                      EndCase{"SIGINT", End::Signal, SIGINT, Device::Plain, SIGINT},
                      // The signal path puts the line back itself.
                      EndCase{"SIGTERM_during_the_exit_drain", End::Exit, 0,
                              Device::SignalDuringDrain, SIGTERM}),
    [](const ::testing::TestParamInfo<EndCase>& p) { return std::string(p.param.name); });

// A fatal signal in the first moments of a port's life: just after the
// device is marked for exclusive use, or amid the take-over of its line.
// Whatever was set by then is undone, and the next program can open it.
enum class EarlyCall { Exclusive, TakeOverSettings, SerialFlags };
struct EarlyCase {
    const char* name;
    EarlyCall at;
};

void PrintTo(const EarlyCase& c, std::ostream* os) { *os << c.name; }

// The machine's calls, with SIGTERM raised right after the chosen one.
class SignalAfterCallSys : public testsys::ForwardingSerialSys {
public:
    explicit SignalAfterCallSys(EarlyCall at)
        : ForwardingSerialSys(ls::posix_serial_sys()), at_(at) {}

    int set_exclusive(int fd) override {
        int r = ForwardingSerialSys::set_exclusive(fd);
        land(EarlyCall::Exclusive);
        return r;
    }
    int tcgetattr(int fd, struct termios* t) override {
        int r = ForwardingSerialSys::tcgetattr(fd, t);
        if (++settings_reads_ == 2) land(EarlyCall::TakeOverSettings);  // the open's is first
        return r;
    }
    int get_serial(int fd, struct serial_struct* s) override {
        int r = ForwardingSerialSys::get_serial(fd, s);
        land(EarlyCall::SerialFlags);
        return r;
    }

private:
    void land(EarlyCall call) {
        if (call == at_) raise(SIGTERM);
    }
    EarlyCall at_;
    int settings_reads_ = 0;
};

class EarlySignal : public ::testing::TestWithParam<EarlyCase> {};

TEST_P(EarlySignal, LeavesTheDeviceNeitherExclusiveNorChanged) {
    PtyPair pty;
    ASSERT_TRUE(pty.make_cooked());
    struct termios original = pty.settings();
    pid_t child = testsupport::start_child([&]() -> int {
        struct rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        static SignalAfterCallSys* sys = new SignalAfterCallSys(GetParam().at);
        ls::OpenResult r = ls::open_exclusive(*sys, pty.slave_path());
        if (r.fd < 0) _exit(90);
        static ls::LinuxSerialPort* port = new ls::LinuxSerialPort(*sys, r.fd, "child", stderr);
        program_2400(*port);
        _exit(93);  // the signal never landed
    });
    ASSERT_GE(child, 0);
    testsupport::ChildEnd end = testsupport::wait_child(child, 30);
    ASSERT_TRUE(end.killed_by(SIGTERM)) << end;
    int exclusive = 1;
    ASSERT_EQ(0, ioctl(pty.probe(), TIOCGEXCL, &exclusive));
    EXPECT_EQ(0, exclusive);
    EXPECT_TRUE(same_line(original, pty.settings()));
}

INSTANTIATE_TEST_SUITE_P(
    Moments, EarlySignal,
    ::testing::Values(EarlyCase{"just_marked_exclusive", EarlyCall::Exclusive},
                      EarlyCase{"reading_the_line_to_save", EarlyCall::TakeOverSettings},
                      EarlyCase{"reading_the_serial_flags", EarlyCall::SerialFlags}),
    [](const ::testing::TestParamInfo<EarlyCase>& p) { return std::string(p.param.name); });

// A device that stops taking bytes is left out, and the exit path then puts
// its line back without waiting for output that will never leave.

// Keeps every line setting's `when`. With stuck_output the driver never
// takes another byte, so a drain on it would never end.
class DrainWatchSys : public FakeSerialSys {
public:
    bool stuck_output = false;
    std::vector<int> set_whens;

    ssize_t write(int fd, const void* buf, size_t n) override {
        if (!stuck_output) return FakeSerialSys::write(fd, buf, n);
        errno = EAGAIN;
        return -1;
    }
    int tcsetattr(int fd, int when, const struct termios* t) override {
        set_whens.push_back(when);
        return FakeSerialSys::tcsetattr(fd, when, t);
    }
};

struct ExitCase {
    const char* name;
    bool stuck_output;
    int expected_when;  // of the exit path's restore
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class ExitRestore : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitRestore, DrainsOnlyALineWhoseDeviceStillSends) {
    PtyPair pty;
    struct termios original = pty.settings();
    cfsetospeed(&original, B9600);
    cfsetispeed(&original, B9600);
    ASSERT_EQ(0, ::tcsetattr(pty.probe(), TCSANOW, &original));

    DrainWatchSys sys;
    sys.stuck_output = GetParam().stuck_output;
    ReportCapture report;
    ls::OpenResult r = ls::open_exclusive(sys, pty.slave_path());
    ASSERT_GE(r.fd, 0) << r.reason;
    auto port = std::make_unique<ls::LinuxSerialPort>(sys, r.fd, "serial 1: test", report.stream());
    port->write(uart_regs::kLcr, 0x83);  // init_COM's sequence for 2400 baud
    port->write(uart_regs::kDll, 0x30);
    port->write(uart_regs::kDlm, 0x00);
    port->write(uart_regs::kLcr, 0x03);
    ASSERT_EQ(B2400, pty.out_speed());

    port->write(uart_regs::kThr, 0x55);
    EXPECT_EQ(GetParam().stuck_output, port->lost());
    if (GetParam().stuck_output) {
        EXPECT_NE(std::string::npos, report.text().find("does not take what is sent"));
    }

    // The exit path, with the port still open as the program's ports are.
    sys.set_whens.clear();
    ls::restore_all_lines(true);
    ASSERT_EQ(1u, sys.set_whens.size());
    EXPECT_EQ(GetParam().expected_when, sys.set_whens[0]);
    EXPECT_EQ(B9600, pty.out_speed());

    port.reset();  // finds the line already put back
    EXPECT_EQ(1u, sys.set_whens.size());
}

INSTANTIATE_TEST_SUITE_P(Devices, ExitRestore,
                         ::testing::Values(ExitCase{"healthy", false, TCSADRAIN},
                                           ExitCase{"stuck_output", true, TCSANOW}),
                         [](const ::testing::TestParamInfo<ExitCase>& p) {
                             return std::string(p.param.name);
                         });

// With every saved slot taken, the port's close is the only restore.
TEST(LostDevice, BeyondTheSavedTableItsCloseDoesNotWaitForItsOutput) {
    std::vector<std::unique_ptr<PtyPair>> ptys;
    std::vector<std::unique_ptr<ls::LinuxSerialPort>> others;
    for (int i = 0; i < ls::kMaxSavedLines; ++i) {
        ptys.push_back(std::make_unique<PtyPair>());
        ls::OpenResult r = ls::open_exclusive(ls::posix_serial_sys(), ptys.back()->slave_path());
        ASSERT_GE(r.fd, 0) << r.reason;
        others.push_back(std::make_unique<ls::LinuxSerialPort>(ls::posix_serial_sys(), r.fd,
                                                               "serial: other", stderr));
    }
    PtyPair pty;
    DrainWatchSys sys;
    sys.stuck_output = true;
    ReportCapture report;
    ls::OpenResult r = ls::open_exclusive(sys, pty.slave_path());
    ASSERT_GE(r.fd, 0) << r.reason;
    auto port = std::make_unique<ls::LinuxSerialPort>(sys, r.fd, "serial 1: test", report.stream());
    port->write(uart_regs::kThr, 0x55);
    ASSERT_TRUE(port->lost());
    sys.set_whens.clear();
    port.reset();
    ASSERT_EQ(1u, sys.set_whens.size());
    EXPECT_EQ(TCSANOW, sys.set_whens[0]);
}

}  // namespace
