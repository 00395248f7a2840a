// A driver that never has room for another byte again: the THR-empty loop
// of the link has no time limit, so the port itself gives up on the device
// and reads as an absent UART, which ends the loop. What tells a stalled
// driver from a slow one is its output queue (TIOCOUTQ): a working line
// takes it down at the line rate.
#include <gtest/gtest.h>

#include <memory>

#include "platform/linux/linux_serial_port.h"
#include "platform/linux/serial_open.h"
#include "platform/uart_regs.h"
#include "tests/platform/linux/fake_serial_sys.h"
#include "tests/platform/linux/pty_pair.h"

namespace ls = platform::linux_serial;

namespace {

using uart_regs::kLsr;
constexpr u8 kLsrThrEmpty = 0x20;

// poll never reports room to send once stalled, and does not really wait:
// its time limit passes on the test's clock only.
class StallSys : public FakeSerialSys {
public:
    bool stalled = false;
    bool queue_supported = true;
    int queued = 100000;    // TIOCOUTQ
    bool draining = false;  // one byte leaves per look at the queue

    int output_queue(int, int* bytes) override {
        if (!queue_supported) {
            errno = ENOTTY;
            return -1;
        }
        if (draining && queued > 0) --queued;
        *bytes = queued;
        return 0;
    }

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

    // Writes while LSR says there is room (the port may know it has room
    // for a few bytes without asking): the stall then shows at the next
    // byte. Returns what was written.
    std::vector<u8> fill(u8 first) {
        std::vector<u8> sent;
        while (sent.size() < 100 && (port->read(kLsr) & kLsrThrEmpty)) {
            u8 b = static_cast<u8>(first + sent.size());
            port->write(uart_regs::kThr, b);
            sent.push_back(b);
            port->read(uart_regs::kScr);  // another access: the next LSR read is a first look
        }
        return sent;
    }
};

TEST(TransmitStall, ADriverWhoseQueueStaysIsLeftOutAfterTheBound) {
    for (bool queue_supported : {true, false}) {
        SCOPED_TRACE(queue_supported ? "TIOCOUTQ" : "no TIOCOUTQ");
        Rig rig;
        ASSERT_TRUE(rig.port);
        rig.sys.queue_supported = queue_supported;
        ASSERT_EQ(1, rig.wait_for_room(10));
        rig.port->write(uart_regs::kThr, 0x40);
        rig.sys.stalled = true;
        rig.fill(0x41);
        long long start = rig.sys.monotonic_us();

        // 2 ms per repeated read: some 100 reads.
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
}

// A slow line is no stall: a queue that keeps going down keeps the port
// however long the room takes, and room that comes back resets the rule.
TEST(TransmitStall, AQueueThatGoesDownKeepsThePort) {
    Rig rig;
    ASSERT_TRUE(rig.port);
    rig.sys.draining = true;
    std::vector<u8> sent;
    for (int round = 0; round < 3; ++round) {
        rig.sys.stalled = false;
        ASSERT_GT(rig.wait_for_room(10), 0);
        rig.sys.stalled = true;
        std::vector<u8> more = rig.fill(static_cast<u8>(0x41 + sent.size()));
        sent.insert(sent.end(), more.begin(), more.end());
        ASSERT_EQ(-1, rig.wait_for_room(1500));  // 3 s without room
        EXPECT_FALSE(rig.port->lost());
        EXPECT_GE(rig.sys.monotonic_us(), round * 3000000LL);
    }
    rig.sys.stalled = false;
    EXPECT_GT(rig.wait_for_room(10), 0);
    EXPECT_EQ(sent, rig.pty.receive(sent.size()));
}

}  // namespace

// The link's view: one port whose line stops sending, among healthy ones,
// during a paced image stage. Its module's CTS keeps flipping (a floating
// CTS input), so the pacing never stops it and the link waits for room to
// write, in a loop without a time limit of its own: only that port may
// fail, wherever it is in the order, and the healthy ones keep the
// message's time budget.
#include "tests/support/model_rig.h"

namespace {

TEST(TransmitStall, OnlyTheStalledPortFailsWhereverItIs) {
    for (int stalled : {0, 1, 2}) {
        SCOPED_TRACE(stalled);
        linemodel::LineModel model;
        ReportCapture report;
        std::vector<linemodel::PortOptions> ports(3);
        ports[stalled].stall_after_bytes = 20;
        ports[stalled].out_queue_bytes = 64;
        ports[stalled].cts_chatter_ns = 30000;
        linemodel::ModelRig rig(model, ports, ls::WaitStrategy::LineTimed, report.stream());
        rig.start(linemodel::kSpeed115200);
        std::vector<u8> sent = rig.send_image(3);
        EXPECT_EQ(1 << stalled, run.IOError);
        EXPECT_TRUE(rig.port(stalled).lost());
        for (int k = 0; k < 3; ++k) {
            if (k == stalled) continue;
            EXPECT_EQ(sent, model.stats(k).data) << "port " << k + 1;
        }
        std::string text = report.text();
        std::string expected = "serial " + std::to_string(stalled + 1) + ": /model/ttyS" +
                               std::to_string(stalled) + " does not take what is sent";
        EXPECT_NE(std::string::npos, text.find(expected)) << text;
    }
}

}  // namespace
