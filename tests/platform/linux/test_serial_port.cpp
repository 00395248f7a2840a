// The register facade over a pseudo-terminal: the line that init_COM's
// register sequence sets, the bytes both ways, and what a speed change
// does to bytes still waiting.
#include <gtest/gtest.h>

#include "platform/uart_regs.h"
#include "tests/platform/linux/fake_serial_sys.h"
#include "tests/platform/linux/port_rig.h"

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
// what it kept is reported once per rate, and the port goes on.
TEST(LineSetting, WhatTheDriverKeptOfItsOwnIsReportedOncePerRate) {
    struct Case {
        const char* name;
        void (*driver)(struct termios* settings, const struct termios& before);
        const char* kept;  // "%u": the rate the line had when opened
        int reports;       // at the opening rate, 115200 (twice) and 1200
    } cases[] = {
        {"takes it all", nullptr, "", 0},
        {"keeps its speed",
         [](struct termios* t, const struct termios& before) {
             cfsetispeed(t, cfgetispeed(&before));
             cfsetospeed(t, cfgetospeed(&before));
         },
         "it kept %u baud.", 2},
        {"keeps RTS/CTS flow control",
         [](struct termios* t, const struct termios&) { t->c_cflag |= CRTSCTS; },
         "it kept its own RTS/CTS flow control.", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSerialSys sys;
        sys.on_set_line = c.driver;
        PortRig rig(sys);
        u32 opened_at = rig.port().rate();
        init_COM(7);
        init_COM(7);
        init_COM(0);
        std::string report = rig.report();
        size_t count = 0;
        for (size_t at = report.find("did not take"); at != std::string::npos;
             at = report.find("did not take", at + 1))
            ++count;
        EXPECT_EQ(count, static_cast<size_t>(c.reports)) << report;
        if (c.reports == 0) continue;
        char kept[80];
        snprintf(kept, sizeof kept, c.kept, opened_at);
        EXPECT_NE(std::string::npos,
                  report.find("serial 1: test did not take all of 115200 baud, 8N1, no flow "
                              "control: " +
                              std::string(kept) + "\n"))
            << report;
        EXPECT_FALSE(rig.port().lost());  // the port goes on
    }
}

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
    for (int i = 0; i < 256; ++i) all[i] = static_cast<u8>(i);
    send_msg(all.data(), static_cast<s16>(all.size()));
    send_msg(all.data(), 5);
    std::vector<u8> expected = all;
    expected.insert(expected.end(), all.begin(), all.begin() + 5);
    EXPECT_EQ(expected, rig.pty().receive(expected.size()));
    EXPECT_EQ(0, run.IOError);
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
    // A poll loop's read (a lone read may report input as of a look just
    // before): one of them in the read-ahead.
    bus.in(kBase + kLsr);
    ASSERT_EQ(0x01, bus.in(kBase + kLsr) & 0x01);
    init_COM(1);
    EXPECT_EQ(0, rig.pty().queued_input());
    EXPECT_EQ(0, bus.in(kBase + kLsr) & 0x01);
    rig.far_end_sends({0x06});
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
