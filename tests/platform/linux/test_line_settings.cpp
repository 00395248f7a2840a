// Setting a line: a signal that interrupts a setting does not make it fail,
// and a drain that never ends is given up after a time that follows from
// the bytes still queued and the line's rate.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/linux/line_restore.h"
#include "platform/linux/line_settings.h"
#include "platform/linux/linux_serial_port.h"
#include "platform/linux/serial_open.h"
#include "platform/uart_regs.h"
#include "tests/platform/linux/fake_serial_sys.h"
#include "tests/platform/linux/pty_pair.h"

namespace ls = platform::linux_serial;

namespace {

// Records every setting and flush. The line's output takes drain_us of the
// fake clock to leave (-1: it never leaves); foreign_signals is how many
// signals end a drain early before one is let through.
class DrainSys : public FakeSerialSys {
public:
    int queued = 0;
    bool queue_known = true;
    long long drain_us = 0;
    int foreign_signals = 0;

    std::vector<int> limits;  // of each drain
    std::vector<int> whens;   // of each setting made
    std::vector<int> flushes;

    int output_queue(int, int* bytes) override {
        if (!queue_known) {
            errno = ENOTTY;
            return -1;
        }
        *bytes = queued;
        return 0;
    }
    int set_after_drain(int fd, const struct termios* t, int limit_us) override {
        limits.push_back(limit_us);
        if (foreign_signals > 0) {
            --foreign_signals;
            now_us += limit_us / 4;
            errno = EINTR;
            return -1;
        }
        if (drain_us < 0 || drain_us > limit_us) {
            now_us += limit_us;
            errno = EINTR;
            return -1;
        }
        now_us += drain_us;
        drain_us = 0;
        return tcsetattr(fd, TCSADRAIN, t);
    }
    int tcsetattr(int fd, int when, const struct termios* t) override {
        whens.push_back(when);
        return FakeSerialSys::tcsetattr(fd, when, t);
    }
    int tcflush(int fd, int queue) override {
        flushes.push_back(queue);
        return FakeSerialSys::tcflush(fd, queue);
    }
};

// The slave of a pty at `speed`, opened for the test; the settings to put
// on it are the same at 9600 baud.
struct Line {
    explicit Line(speed_t speed) {
        struct termios t = pty.settings();
        cfsetospeed(&t, speed);
        cfsetispeed(&t, speed);
        ::tcsetattr(pty.probe(), TCSANOW, &t);
        wanted = t;
        cfsetospeed(&wanted, B9600);
        cfsetispeed(&wanted, B9600);
    }
    // The port on the pty's slave, through sys.
    std::unique_ptr<ls::LinuxSerialPort> open(ls::SerialSys& sys, const ReportCapture& report) {
        ls::OpenResult r = ls::open_exclusive(sys, pty.slave_path());
        if (r.fd < 0) return nullptr;
        return std::make_unique<ls::LinuxSerialPort>(sys, r.fd, "serial 1: test", report.stream());
    }
    PtyPair pty;
    struct termios wanted = {};
};

// init_COM's register sequence for 2400 baud.
void set_2400(platform::PortDevice& port) {
    port.write(uart_regs::kLcr, 0x83);
    port.write(uart_regs::kDll, 0x30);
    port.write(uart_regs::kDlm, 0x00);
    port.write(uart_regs::kLcr, 0x03);
}

struct DrainCase {
    const char* name;
    speed_t speed;
    int queued;
    bool queue_known;
    long long drain_us;  // -1: never drains
    int foreign_signals;
    long long limit_us;  // the time the output is given
    bool drained;
};

void PrintTo(const DrainCase& c, std::ostream* os) { *os << c.name; }

class BoundedDrain : public ::testing::TestWithParam<DrainCase> {};

TEST_P(BoundedDrain, WaitsForTheOutputAtMostItsTimeOnTheLine) {
    const DrainCase& c = GetParam();
    Line line(c.speed);
    DrainSys sys;
    sys.queued = c.queued;
    sys.queue_known = c.queue_known;
    sys.drain_us = c.drain_us;
    sys.foreign_signals = c.foreign_signals;
    const long long start = sys.now_us;

    EXPECT_EQ(c.drained, ls::set_line_after_drain(sys, line.pty.probe(), line.wanted));

    ASSERT_FALSE(sys.limits.empty());
    EXPECT_EQ(c.limit_us, sys.limits.front());
    EXPECT_LE(sys.now_us - start, c.limit_us);
    EXPECT_EQ(1 + c.foreign_signals, static_cast<int>(sys.limits.size()))
        << "a drain a foreign signal ended goes on; one that timed out is not tried again";
    EXPECT_EQ(B9600, line.pty.out_speed());
    if (c.drained) {
        EXPECT_TRUE(sys.flushes.empty());
        EXPECT_EQ(std::vector<int>{TCSADRAIN}, sys.whens);
    } else {
        EXPECT_EQ(std::vector<int>{TCOFLUSH}, sys.flushes);
        EXPECT_EQ(std::vector<int>{TCSANOW}, sys.whens);
        EXPECT_EQ(c.limit_us, sys.now_us - start);
    }
}

// 4000 bytes at 9600 baud are 4.17 s on the line; at 115200, 347 ms.
INSTANTIATE_TEST_SUITE_P(
    Lines, BoundedDrain,
    ::testing::Values(
        DrainCase{"drains", B9600, 100, true, 50000, 0, ls::kDrainFloorUs, true},
        DrainCase{"drains_slowly", B9600, 4000, true, 4200000, 0, 8333332, true},
        DrainCase{"stuck_full_queue", B9600, 4000, true, -1, 0, 8333332, false},
        DrainCase{"stuck_full_queue_fast_line", B115200, 4000, true, -1, 0, 694444, false},
        DrainCase{"stuck_short_queue", B115200, 10, true, -1, 0, ls::kDrainFloorUs, false},
        DrainCase{"stuck_queue_unknown", B9600, 0, false, -1, 0, ls::kDrainFloorUs, false},
        DrainCase{"rate_unknown", B1000000, 4000, true, -1, 0, 66666666, false},
        DrainCase{"signals_then_drains", B9600, 4000, true, 3000000, 2, 8333332, true},
        DrainCase{"signal_then_stuck", B9600, 4000, true, -1, 1, 8333332, false}),
    [](const ::testing::TestParamInfo<DrainCase>& p) { return std::string(p.param.name); });

// A drain whose output never leaves, as the kernel's is: it blocks until a
// signal (the machine's timer, set to the drain's limit), and the fake clock
// moves by that limit meanwhile. Without a signal within kHangLimitS it
// gives up and says so.
class StuckDrainSys : public FakeSerialSys {
public:
    bool stuck = false;
    bool hung = false;  // a drain nobody ended
    std::vector<int> limits;  // of each bounded drain
    std::vector<int> flushes;

    int set_after_drain(int fd, const struct termios* t, int limit_us) override {
        limits.push_back(limit_us);
        return FakeSerialSys::set_after_drain(fd, t, limit_us);
    }
    int tcsetattr(int fd, int when, const struct termios* t) override {
        if (when != TCSADRAIN || !stuck) return FakeSerialSys::tcsetattr(fd, when, t);
        struct timespec limit = {kHangLimitS, 0};
        int r = ppoll(nullptr, 0, &limit, nullptr);
        if (r == 0 || limits.empty()) {
            hung = true;
        } else {
            now_us += limits.back();
        }
        errno = EINTR;
        return -1;
    }
    int tcflush(int fd, int queue) override {
        flushes.push_back(queue);
        return FakeSerialSys::tcflush(fd, queue);
    }

private:
    static constexpr int kHangLimitS = 5;
};

TEST(ExitDrain, ALineWhoseOutputNeverLeavesIsPutBackAfterTheLimit) {
    Line line(B9600);
    StuckDrainSys sys;
    ReportCapture report;
    auto port = line.open(sys, report);
    ASSERT_TRUE(port);
    set_2400(*port);
    ASSERT_EQ(B2400, line.pty.out_speed());

    // The device still takes bytes but stops sending them (nothing is
    // queued in a pty: the floor applies).
    sys.stuck = true;
    sys.flushes.clear();
    const long long start = sys.now_us;
    ls::restore_all_lines(true);  // the exit path
    EXPECT_FALSE(sys.hung) << "the drain had no time limit";
    EXPECT_EQ(std::vector<int>{static_cast<int>(ls::kDrainFloorUs)}, sys.limits);
    EXPECT_EQ(ls::kDrainFloorUs, sys.now_us - start);
    EXPECT_EQ(std::vector<int>{TCOFLUSH}, sys.flushes);
    EXPECT_EQ(B9600, line.pty.out_speed());
    port.reset();
}

// Interrupts the first `interrupts` settings of the given kind, as a
// signal landing in the call would. With stuck_output the driver takes no
// more bytes.
class InterruptedSys : public FakeSerialSys {
public:
    int when = TCSADRAIN;
    int interrupts = 0;
    bool stuck_output = false;

    int tcsetattr(int fd, int w, const struct termios* t) override {
        if (w == when && interrupts > 0) {
            --interrupts;
            errno = EINTR;
            return -1;
        }
        return FakeSerialSys::tcsetattr(fd, w, t);
    }
    ssize_t write(int fd, const void* buf, size_t n) override {
        if (!stuck_output) return FakeSerialSys::write(fd, buf, n);
        errno = EAGAIN;
        return -1;
    }
};

struct InterruptCase {
    const char* name;
    bool lost;  // the device stops taking bytes before the line is put back
    int when;   // the setting interrupted, on the way back
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class InterruptedSetting : public ::testing::TestWithParam<InterruptCase> {};

// Interrupted twice while it sets 2400 baud and once while it puts the line
// back: every setting is made all the same.
TEST_P(InterruptedSetting, IsMadeAgainNotReportedAsRefused) {
    const InterruptCase& c = GetParam();
    Line line(B9600);
    InterruptedSys sys;
    ReportCapture report;
    auto port = line.open(sys, report);
    ASSERT_TRUE(port);
    sys.interrupts = 2;
    set_2400(*port);
    EXPECT_EQ(0, sys.interrupts);
    EXPECT_EQ(B2400, line.pty.out_speed());
    EXPECT_EQ(2400u, port->rate());
    EXPECT_EQ("", report.text());

    if (c.lost) {
        sys.stuck_output = true;
        port->write(uart_regs::kThr, 0x55);
        ASSERT_TRUE(port->lost());
    }
    sys.when = c.when;
    sys.interrupts = 1;
    port.reset();
    EXPECT_EQ(0, sys.interrupts);
    EXPECT_EQ(B9600, line.pty.out_speed());
}

INSTANTIATE_TEST_SUITE_P(Ends, InterruptedSetting,
                         ::testing::Values(InterruptCase{"drained_on_close", false, TCSADRAIN},
                                           InterruptCase{"lost_device_on_close", true, TCSANOW}),
                         [](const ::testing::TestParamInfo<InterruptCase>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace
