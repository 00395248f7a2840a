// A device that stops taking bytes is left out, and the exit path then puts
// its line back without waiting for output that will never leave.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/linux/line_restore.h"
#include "platform/linux/linux_serial_port.h"
#include "platform/linux/serial_open.h"
#include "platform/uart_regs.h"
#include "tests/platform/linux/fake_serial_sys.h"
#include "tests/platform/linux/pty_pair.h"

namespace ls = platform::linux_serial;

namespace {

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
