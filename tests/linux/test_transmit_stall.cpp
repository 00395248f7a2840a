// A driver that never has room for another byte again: the THR-empty loop
// of the link has no time limit, so the port itself gives up on the device
// and reads as an absent UART, which ends the loop.
#include <gtest/gtest.h>

#include <memory>

#include "platform/linux/linux_serial_port.h"
#include "platform/linux/serial_open.h"
#include "platform/uart_regs.h"
#include "tests/linux/fake_serial_sys.h"
#include "tests/linux/pty_pair.h"

namespace ls = platform::linux_serial;

namespace {

using uart_regs::kLsr;
constexpr u8 kLsrThrEmpty = 0x20;

// poll never reports room to send once stalled, and does not really wait:
// its time limit passes on the test's clock only.
class StallSys : public FakeSerialSys {
public:
    bool stalled = false;

    int poll(struct pollfd* fds, nfds_t n, int timeout_us) override {
        int r = FakeSerialSys::poll(fds, n, 0);
        now_us += timeout_us;
        if (!stalled || r <= 0) return r;
        int ready = 0;
        for (nfds_t i = 0; i < n; ++i) {
            fds[i].revents &= static_cast<short>(~POLLOUT);
            if (fds[i].revents) ++ready;
        }
        return ready;
    }
};

struct Rig {
    PtyPair pty;
    StallSys sys;
    ReportCapture report;
    std::unique_ptr<ls::LinuxSerialPort> port;

    Rig() {
        ls::OpenResult r = ls::open_exclusive(sys, pty.slave_path());
        if (r.fd < 0) {
            ADD_FAILURE() << r.reason;
            return;
        }
        port = std::make_unique<ls::LinuxSerialPort>(sys, r.fd, "serial 1: test", report.stream());
    }

    // The link's THR-empty loop, bounded here so that a hang shows as a
    // failure: how many LSR reads it took, or -1.
    int wait_for_room(int max_reads) {
        for (int i = 1; i <= max_reads; ++i)
            if (port->read(kLsr) & kLsrThrEmpty) return i;
        return -1;
    }
};

TEST(TransmitStall, ADriverThatNeverHasRoomIsLeftOutAfterTheWriteBound) {
    Rig rig;
    ASSERT_TRUE(rig.port);
    ASSERT_EQ(1, rig.wait_for_room(10));
    rig.port->write(uart_regs::kThr, 0x41);
    rig.sys.stalled = true;
    long long start = rig.sys.monotonic_us();

    // 2 ms per repeated read: 5 s is some 2500 reads.
    int reads = rig.wait_for_room(5000);
    ASSERT_GT(reads, 0) << "the THR-empty loop never ends";
    EXPECT_TRUE(rig.port->lost());
    EXPECT_GE(rig.sys.monotonic_us() - start, ls::kTransmitStallUs);
    EXPECT_LT(rig.sys.monotonic_us() - start, ls::kTransmitStallUs + 10000);
    std::string report = rig.report.text();
    EXPECT_NE(std::string::npos, report.find("serial 1: test does not take what is sent"));
    EXPECT_EQ(report.find("serial 1"), report.rfind("serial 1"));  // once
    EXPECT_EQ(0xFF, rig.port->read(kLsr));
}

// A slow line is no stall: room that comes back in time keeps the port,
// and the time without room starts again at the next byte.
TEST(TransmitStall, RoomThatComesBackInTimeKeepsThePort) {
    Rig rig;
    ASSERT_TRUE(rig.port);
    for (int byte = 0; byte < 3; ++byte) {
        ASSERT_GT(rig.wait_for_room(10), 0);
        rig.port->write(uart_regs::kThr, static_cast<u8>(0x41 + byte));
        rig.sys.stalled = true;
        for (int i = 0; i < 2000; ++i)  // about 4 s without room
            ASSERT_FALSE(rig.port->read(kLsr) & kLsrThrEmpty);
        rig.sys.stalled = false;
    }
    EXPECT_FALSE(rig.port->lost());
    EXPECT_GT(rig.wait_for_room(10), 0);
    EXPECT_EQ(std::vector<u8>({0x41, 0x42, 0x43}), rig.pty.receive(3));
}

}  // namespace
