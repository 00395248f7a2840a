// The register facade over a pseudo-terminal: the line that init_COM's
// register sequence sets, the bytes both ways (a driver that stops taking
// them included), and what a speed change does to bytes still waiting.
#include <gtest/gtest.h>

#include <memory>

#include "platform/uart_regs.h"
#include "tests/platform/linux/fake_serial_sys.h"
#include "tests/platform/linux/port_rig.h"
#include "tests/support/model_rig.h"

using namespace uart_regs;

namespace {

struct SpeedCase {
    int index;
    speed_t speed;
    u32 baud;
};

void PrintTo(const SpeedCase& c, std::ostream* os) { *os << "index " << c.index; }

class LineSetting : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(LineSetting, InitComSetsRawEightNOneAtTheIndexRate) {
    PortRig rig;
    // Start from a cooked line at another rate, as a terminal might be left.
    struct termios cooked = rig.pty().settings();
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    cooked.c_iflag |= ICRNL | IXON;
    cooked.c_oflag |= OPOST;
    cooked.c_cflag |= PARENB | CSTOPB;
    ASSERT_EQ(0, tcsetattr(rig.pty().probe(), TCSANOW, &cooked));

    init_COM(GetParam().index);

    struct termios t = rig.pty().settings();
    EXPECT_EQ(GetParam().speed, cfgetospeed(&t));
    EXPECT_EQ(GetParam().speed, cfgetispeed(&t));
    EXPECT_EQ(static_cast<tcflag_t>(CS8), t.c_cflag & CSIZE);
    EXPECT_EQ(0u, t.c_cflag & (PARENB | CSTOPB | CRTSCTS));
    EXPECT_EQ(static_cast<tcflag_t>(CLOCAL | CREAD), t.c_cflag & (CLOCAL | CREAD));
    EXPECT_EQ(0u, t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    EXPECT_EQ(0u, t.c_iflag & (ICRNL | IXON | IXOFF | ISTRIP));
    EXPECT_EQ(0u, t.c_oflag & OPOST);
    EXPECT_EQ(GetParam().baud, rig.port().rate());
    EXPECT_EQ(0x03, rig.bus().in(kBase + kLcr));  // LCR kept: 8N1, latch closed
}

INSTANTIATE_TEST_SUITE_P(EverySpeedIndex, LineSetting,
                         ::testing::Values(SpeedCase{0, B1200, 1200}, SpeedCase{1, B2400, 2400},
                                           SpeedCase{2, B4800, 4800}, SpeedCase{3, B9600, 9600},
                                           SpeedCase{4, B19200, 19200}, SpeedCase{5, B38400, 38400},
                                           SpeedCase{6, B57600, 57600},
                                           SpeedCase{7, B115200, 115200},
                                           SpeedCase{8, B230400, 230400}));

// A driver may accept a line setting and keep a part of its own: read back,
// a part other than the rate is reported once per rate, and the port goes on.
struct KeptCase {
    const char* name;
    void (*driver)(struct termios* settings, const struct termios& before);
    const char* kept;
    int reports;  // at the opening rate, 115200 (twice) and 1200
};

void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.name; }

// Drivers that keep a part of their own.
void keep_speed(struct termios* settings, const struct termios& before) {
    cfsetispeed(settings, cfgetispeed(&before));
    cfsetospeed(settings, cfgetospeed(&before));
}

void keep_flow_control(struct termios* settings, const struct termios&) {
    settings->c_cflag |= CRTSCTS;
}

void keep_speed_and_flow_control(struct termios* settings, const struct termios& before) {
    keep_speed(settings, before);
    keep_flow_control(settings, before);
}

// An 8250 driver whose UART is clocked at 1843200 Hz: above 115200 baud it
// keeps the rate the line had.
void keep_speed_above_115200(struct termios* settings, const struct termios& before) {
    if (cfgetospeed(settings) == B230400) keep_speed(settings, before);
}

class DriverKeeps : public ::testing::TestWithParam<KeptCase> {};

TEST_P(DriverKeeps, WhatTheDriverKeptOfItsOwnIsReportedOncePerRate) {
    const KeptCase& c = GetParam();
    FakeSerialSys sys;
    sys.on_set_line = c.driver;
    PortRig rig(sys);
    init_COM(7);
    init_COM(7);
    init_COM(0);
    std::string report = rig.report();
    size_t count = 0;
    for (size_t at = report.find("did not take"); at != std::string::npos;
         at = report.find("did not take", at + 1))
        ++count;
    EXPECT_EQ(count, static_cast<size_t>(c.reports)) << report;
    EXPECT_FALSE(rig.port().lost());  // the port goes on
    EXPECT_EQ(1200u, rig.port().rate());
    EXPECT_TRUE(rig.port().rate_taken());
    if (c.reports == 0) return;
    EXPECT_NE(std::string::npos,
              report.find("serial 1: test did not take all of 115200 baud, 8N1, no flow "
                          "control: " +
                          std::string(c.kept) + "\n"))
        << report;
}

INSTANTIATE_TEST_SUITE_P(
    LineSetting, DriverKeeps,
    ::testing::Values(KeptCase{"takes_it_all", nullptr, "", 0},
                      KeptCase{"keeps_RTS_CTS_flow_control", keep_flow_control,
                               "it kept its own RTS/CTS flow control.", 3}),
    [](const ::testing::TestParamInfo<KeptCase>& p) { return std::string(p.param.name); });

// A rate the driver takes the setting for but does not set (read back): the
// module would hear another rate than the UART sends at, so the port is
// left out at once with the reason, through the path of a lost device: it
// reads as an absent UART, and nothing more is set or said.
struct UntakenCase {
    const char* name;
    void (*driver)(struct termios* settings, const struct termios& before);
    int baud_base;    // TIOCGSERIAL's; 0: none told
    int speed_index;  // init_COM's, after 9600 baud was taken
    const char* reason;
};

void PrintTo(const UntakenCase& c, std::ostream* os) { *os << c.name; }

class RateNotTaken : public ::testing::TestWithParam<UntakenCase> {};

TEST_P(RateNotTaken, LeavesThePortOutWithTheRateAskedAndTheRateKept) {
    const UntakenCase& c = GetParam();
    FakeSerialSys sys;
    sys.baud_base = c.baud_base;
    PortRig rig(sys);
    init_COM(3);  // 9600 baud, taken
    ASSERT_FALSE(rig.port().lost()) << rig.report();
    sys.on_set_line = c.driver;
    init_COM(c.speed_index);
    EXPECT_TRUE(rig.port().lost());
    EXPECT_EQ(rig.report(),
              std::string("serial 1: test ") + c.reason + "; it is left out from now on.\n");
    EXPECT_EQ(0xFF, rig.bus().in(kBase + kLsr));  // an absent UART
    EXPECT_EQ(0xFF, rig.bus().in(kBase + kMsr));
    init_COM(0);
    EXPECT_EQ(B9600, rig.pty().out_speed());  // the line is left as the driver kept it
    EXPECT_EQ(std::string::npos, rig.report().find("1200")) << rig.report();
}

INSTANTIATE_TEST_SUITE_P(
    LineSetting, RateNotTaken,
    ::testing::Values(
        UntakenCase{"keeps_its_speed", keep_speed, 0, 7,
                    "did not take all of 115200 baud, 8N1, no flow control: it kept 9600 baud"},
        UntakenCase{"keeps_its_speed_and_flow_control", keep_speed_and_flow_control, 0, 7,
                    "did not take all of 115200 baud, 8N1, no flow control: it kept 9600 baud, "
                    "its own RTS/CTS flow control"},
        UntakenCase{"an_8250_above_its_clock", keep_speed_above_115200, 115200, 8,
                    "did not take all of 230400 baud, 8N1, no flow control: it kept 9600 baud "
                    "(its UART's clock of 1843200 Hz allows 115200 baud at most)"},
        UntakenCase{"a_clock_that_allows_the_rate_is_not_blamed", keep_speed, 1500000, 8,
                    "did not take all of 230400 baud, 8N1, no flow control: it kept 9600 "
                    "baud"}),
    [](const ::testing::TestParamInfo<UntakenCase>& p) { return std::string(p.param.name); });

TEST(DivisorRegisters, AreKeptAsTheUartKeepsThem) {
    PortRig rig;
    platform::IoBus& bus = rig.bus();
    init_COM(1);
    // Index 8 does not write DLL: it keeps 0x30 while the line runs at
    // 230400 through the rate hook.
    init_COM(8);
    EXPECT_EQ(230400u, rig.port().rate());
    bus.out(kBase + kLcr, 0x83);
    EXPECT_EQ(0x30, bus.in(kBase + kDll));
    EXPECT_EQ(0x00, bus.in(kBase + kDlm));
    EXPECT_EQ(0x83, bus.in(kBase + kLcr));
    bus.out(kBase + kLcr, 0x03);
    EXPECT_EQ(230400u, rig.port().rate());  // closing the latch keeps the hooked rate
    // A DLL write ends the hooked rate.
    init_COM(0);
    EXPECT_EQ(1200u, rig.port().rate());
    EXPECT_EQ(B1200, rig.pty().out_speed());
}

TEST(DivisorRegisters, RateWithoutTermiosSpeedIsReportedAndTheLineKeepsItsRate) {
    PortRig rig;
    platform::IoBus& bus = rig.bus();
    init_COM(7);
    bus.out(kBase + kLcr, 0x83);
    bus.out(kBase + kDll, 7);  // 115200 / 7: no such line rate
    bus.out(kBase + kDlm, 0);
    bus.out(kBase + kLcr, 0x03);
    EXPECT_EQ(115200u, rig.port().rate());
    EXPECT_EQ(B115200, rig.pty().out_speed());
    EXPECT_NE(std::string::npos, rig.report().find("serial 1: test cannot run at 16457 baud"));
}

TEST(Transmit, EveryByteReachesTheFarEndInOrder) {
    PortRig rig;
    init_COM(7);
    std::vector<u8> all(256);
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<u8>(i);
    send_msg(all.data(), static_cast<s16>(all.size()));
    send_msg(all.data(), 5);
    std::vector<u8> expected = all;
    expected.insert(expected.end(), all.begin(), all.begin() + 5);
    EXPECT_EQ(expected, rig.pty().receive(expected.size()));
    EXPECT_EQ(0, run.IOError);
}

// A driver that never has room for another byte again: the THR-empty loop
// of the link has no time limit, so the port itself gives up on the device
// and reads as an absent UART, which ends the loop. What tells a stalled
// driver from a slow one is its output queue (TIOCOUTQ): a working line
// takes it down at the line rate.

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

struct StallRig {
    PtyPair pty;
    StallSys sys;
    ReportCapture report;
    std::unique_ptr<ls::LinuxSerialPort> port;

    StallRig() {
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
        for (int i = 1; i <= max_reads; ++i) {
            if (port->read(kLsr) & kLsrThrEmpty) return i;
            port->await(platform::Awaited::ThrEmpty, platform::kWaitForever, nullptr);
        }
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
        }
        return sent;
    }
};

// Whether the driver tells its output queue (TIOCOUTQ) or not.
class TransmitStall : public ::testing::TestWithParam<bool> {};

TEST_P(TransmitStall, ADriverWhoseQueueStaysIsLeftOutAfterTheBound) {
    const bool queue_supported = GetParam();
    SCOPED_TRACE(queue_supported ? "TIOCOUTQ" : "no TIOCOUTQ");
    StallRig rig;
    ASSERT_TRUE(rig.port);
    rig.sys.queue_supported = queue_supported;
    ASSERT_EQ(1, rig.wait_for_room(10));
    rig.port->write(uart_regs::kThr, 0x40);
    rig.sys.stalled = true;
    rig.fill(0x41);
    long long start = rig.sys.monotonic_us();

    // kLongWaitStepUs per wait: some 40 reads.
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

INSTANTIATE_TEST_SUITE_P(QueueSizeOrNot, TransmitStall, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& row) {
                             return std::string(row.param ? "TIOCOUTQ" : "NoTIOCOUTQ");
                         });

// A slow line is no stall: a queue that keeps going down keeps the port
// however long the room takes, and room that comes back resets the rule.
TEST(Transmit, AQueueThatGoesDownKeepsThePort) {
    StallRig rig;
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

// The link's view: one port whose line stops sending, among healthy ones,
// during a paced image stage. Its module's CTS keeps flipping (a floating
// CTS input), so the pacing never stops it and the link waits for room to
// write, in a loop without a time limit of its own: only that port may
// fail, wherever it is in the order, and the healthy ones keep the
// message's time budget. The parameter: which of the three ports stalls.
class TransmitStallAmongPorts : public ::testing::TestWithParam<int> {};

TEST_P(TransmitStallAmongPorts, OnlyTheStalledPortFailsWhereverItIs) {
    const int stalled = GetParam();
    SCOPED_TRACE(stalled);
    linemodel::LineModel model(linemodel::Time::Virtual);
    ReportCapture report;
    std::vector<linemodel::PortOptions> ports(3);
    linemodel::PortOptions& slow = ports[static_cast<size_t>(stalled)];
    slow.stall_after_bytes = 20;
    slow.out_queue_bytes = 64;
    slow.cts_chatter_ns = 30000;
    linemodel::ModelRig rig(model, ports, report.stream());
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

INSTANTIATE_TEST_SUITE_P(EachPosition, TransmitStallAmongPorts, ::testing::Values(0, 1, 2));

// The link's view of a rate the driver does not take: -r 230400 with one
// port on a UART clocked at 1843200 Hz, which keeps the rate the line had.
// That port is left out when the working speed is set, and its module
// fails at its next answer; the other module gets every record.
TEST(WorkingSpeedNotTaken, FailsThatModuleOnly) {
    linemodel::LineModel model(linemodel::Time::Virtual);
    ReportCapture report;
    std::vector<linemodel::PortOptions> ports(2);
    ports[1].uart_clock_hz = 1843200;
    linemodel::ModelRig rig(model, ports, report.stream());
    init_COM(1);  // the boot's 2400 baud: taken by both
    EXPECT_FALSE(rig.port(1).lost()) << report.text();
    rig.start(linemodel::kSpeed230400);
    std::vector<u8> sent = rig.send_image(2);
    EXPECT_EQ(2, run.IOError);
    EXPECT_TRUE(rig.port(1).lost());
    EXPECT_FALSE(rig.port(0).lost());
    EXPECT_EQ(sent, model.stats(0).data);
    EXPECT_EQ(0, model.stats(1).bytes_received);
    EXPECT_EQ(report.text(),
              "serial 2: /model/ttyS1 did not take all of 230400 baud, 8N1, no flow control: it "
              "kept 2400 baud (its UART's clock of 1843200 Hz allows 115200 baud at most); it is "
              "left out from now on.\n");
}

TEST(Receive, FarEndBytesAreSeenThroughLsrAndRbrInOrder) {
    PortRig rig;
    platform::IoBus& bus = rig.bus();
    init_COM(7);
    EXPECT_EQ(0, bus.in(kBase + kLsr) & 0x01);
    EXPECT_EQ(0x60, bus.in(kBase + kLsr) & 0x60);  // the driver can take a byte

    std::vector<u8> sent = {0x06, 0x15, 0xFF, 0x00, 0x1A};
    rig.far_end_sends(sent);
    std::vector<u8> got;
    for (size_t i = 0; i < sent.size(); ++i) {
        // As the link waits: a read may report input as of a look just
        // before, the wait looks again.
        if (!(bus.in(kBase + kLsr) & 0x01))
            platform::await(kBase, platform::Awaited::DataReady, platform::kNoTickLimit, nullptr);
        ASSERT_EQ(0x01, bus.in(kBase + kLsr) & 0x01);
        ASSERT_EQ(0x01, bus.in(kBase + kLsr) & 0x01);  // looking again does not consume it
        got.push_back(bus.in(kBase + kRbr));
    }
    EXPECT_EQ(sent, got);
    EXPECT_EQ(0, bus.in(kBase + kLsr) & 0x01);
}

TEST(Receive, AnswersReachReceiveAckAsTheLinkExpects) {
    PortRig rig;
    init_COM(7);
    rig.far_end_sends({0x06});
    receive_ACK(1);
    EXPECT_EQ(0, run.IOError);
    rig.far_end_sends({0x18});
    receive_ACK(1);
    EXPECT_EQ(1, run.IOError);  // the write failure code drops the port
}

TEST(LineChange, DiscardsWhatCameAtTheOldRateButNotWhatFollows) {
    PortRig rig;
    platform::IoBus& bus = rig.bus();
    init_COM(7);
    rig.far_end_sends({0x55, 0xAA, 0x55, 0xAA});
    // The link's wait for input (a lone read may report input as of a look
    // just before): one of them in the read-ahead.
    bus.in(kBase + kLsr);
    platform::await(kBase, platform::Awaited::DataReady, platform::kNoTickLimit, nullptr);
    ASSERT_EQ(0x01, bus.in(kBase + kLsr) & 0x01);
    init_COM(1);
    EXPECT_EQ(0, rig.pty().queued_input());
    EXPECT_EQ(0, bus.in(kBase + kLsr) & 0x01);
    rig.far_end_sends({0x06});
    platform::await(kBase, platform::Awaited::DataReady, platform::kNoTickLimit, nullptr);
    EXPECT_EQ(0x01, bus.in(kBase + kLsr) & 0x01);
    EXPECT_EQ(0x06, bus.in(kBase + kRbr));
}

TEST(LostDevice, IsReportedOnceAndThenReadsAsAnAbsentUart) {
    PortRig rig;
    platform::IoBus& bus = rig.bus();
    init_COM(7);
    rig.pty().hang_up();
    for (int i = 0; i < 3 && !rig.port().lost(); ++i) bus.in(kBase + kLsr);
    EXPECT_TRUE(rig.port().lost());
    EXPECT_EQ(0xFF, bus.in(kBase + kLsr));
    EXPECT_EQ(0xFF, bus.in(kBase + kRbr));
    bus.out(kBase + kThr, 0x42);
    std::string report = rig.report();
    EXPECT_NE(std::string::npos, report.find("serial 1: test stopped answering"));
    EXPECT_EQ(report.find("serial 1"), report.rfind("serial 1"));  // once
}

}  // namespace
