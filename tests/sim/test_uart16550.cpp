// The simulated UART, register by register, and the line behind it.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/sim/scripted_far_end.h"
#include "platform/sim/sim.h"

using namespace sim;
using platform::inportb;
using platform::outportb;

namespace {

constexpr u16 kBase = 0x3F8;
constexpr u16 kThr = kBase + 0, kDlm = kBase + 1, kLcr = kBase + 3, kLsr = kBase + 5, kMsr = kBase + 6;

class UartTest : public ::testing::Test {
protected:
    void SetUp() override { machine.install(); }
    // 8N1 at 115200 / divisor.
    void program(u8 dll, u8 dlm = 0) {
        outportb(kLcr, 0x83);
        outportb(kBase, dll);
        outportb(kDlm, dlm);
        outportb(kLcr, 0x03);
    }
    Nanos now() { return machine.clock().now(); }

    SimMachine machine;
    Uart16550& uart = machine.add_uart(kBase);
    ScriptedFarEnd far{uart};
};

}  // namespace

TEST_F(UartTest, DivisorLatchSetsTheRate) {
    struct Case {
        u8 dll, dlm;
        u32 baud;
    } cases[] = {{0x60, 0, 1200}, {0x30, 0, 2400}, {0x18, 0, 4800}, {0x0C, 0, 9600}, {0x06, 0, 19200},
                 {0x03, 0, 38400}, {0x02, 0, 57600}, {0x01, 0, 115200}, {0x80, 0x01, 300}};
    for (const Case& c : cases) {
        program(c.dll, c.dlm);
        EXPECT_EQ(uart.rate(), c.baud) << int(c.dll);
        EXPECT_EQ(uart.divisor(), c.dlm << 8 | c.dll);
        // DLAB on: offsets 0 and 1 read back the latch; off: RBR and IER.
        outportb(kLcr, 0x83);
        EXPECT_EQ(inportb(kBase), c.dll);
        EXPECT_EQ(inportb(kDlm), c.dlm);
        outportb(kLcr, 0x03);
        EXPECT_EQ(inportb(kLcr), 0x03);
        EXPECT_EQ(inportb(kDlm), 0x00);  // IER, never written
    }
}

TEST_F(UartTest, TheRateHookHoldsUntilTheDivisorIsProgrammedAgain) {
    program(0x01);
    uart.set_rate(230400);
    EXPECT_EQ(uart.rate(), 230400u);
    program(0x30);
    EXPECT_EQ(uart.rate(), 2400u);
}

TEST_F(UartTest, AByteKeepsTheTransmitterBusyForTenBitTimes) {
    program(0x0C);  // 9600: 1.0417 ms a byte
    EXPECT_EQ(inportb(kLsr) & 0x60, 0x60);
    outportb(kThr, 0xA5);
    Nanos written = now();
    EXPECT_EQ(inportb(kLsr) & 0x60, 0x00);  // THR and transmitter busy
    while (!(inportb(kLsr) & 0x20)) {
    }
    // The wait ends at the end of the stop bit (plus the last look).
    EXPECT_GE(now(), written + byte_time(9600));
    EXPECT_LE(now(), written + byte_time(9600) + 2 * kAccessCost);
    ASSERT_EQ(far.received().size(), 1u);
    EXPECT_EQ(far.received()[0].byte, 0xA5);
    EXPECT_EQ(far.received()[0].baud, 9600u);
    EXPECT_EQ(far.received()[0].at, written + byte_time(9600));
}

TEST_F(UartTest, AByteWrittenBeforeTheLastHasLeftReplacesIt) {
    program(0x0C);
    outportb(kThr, 0x11);
    outportb(kThr, 0x22);
    while (!(inportb(kLsr) & 0x20)) {
    }
    EXPECT_EQ(far.heard(), std::vector<u8>{0x22});
    EXPECT_EQ(uart.tx_overwritten(), 1u);
}

TEST_F(UartTest, DataReadyFromArrivalUntilRbrIsRead) {
    program(0x01);
    uart.line().send(0x42, 115200, 50 * kMicrosecond);
    EXPECT_EQ(inportb(kLsr) & 0x01, 0);
    while (!(inportb(kLsr) & 0x01)) {
    }
    EXPECT_GE(now(), 50 * kMicrosecond);
    EXPECT_LT(now(), 50 * kMicrosecond + 3 * kAccessCost);
    EXPECT_EQ(inportb(kBase), 0x42);
    EXPECT_EQ(inportb(kLsr) & 0x01, 0);
}

TEST_F(UartTest, ASecondByteBeforeTheFirstIsReadOverrunsIt) {
    program(0x01);
    uart.line().send(0x01, 115200, 10 * kMicrosecond);
    uart.line().send(0x02, 115200, 20 * kMicrosecond);
    machine.clock().advance(30 * kMicrosecond);
    EXPECT_EQ(inportb(kLsr) & 0x03, 0x03);  // data ready, overrun
    EXPECT_EQ(inportb(kLsr) & 0x03, 0x01);  // overrun cleared by the read
    EXPECT_EQ(inportb(kBase), 0x02);
}

TEST_F(UartTest, DeltaCtsReportsAChangeOnceAndReadingClearsIt) {
    EXPECT_EQ(inportb(kMsr), 0x00);
    uart.line().set_cts(true, 10 * kMicrosecond);
    machine.clock().advance(20 * kMicrosecond);
    EXPECT_EQ(inportb(kMsr), 0x11);  // CTS high, changed
    EXPECT_EQ(inportb(kMsr), 0x10);  // seen once
    // Two changes between looks: a change, the level back where it was.
    uart.line().toggle_cts(30 * kMicrosecond);
    uart.line().toggle_cts(40 * kMicrosecond);
    machine.clock().advance(30 * kMicrosecond);
    EXPECT_EQ(inportb(kMsr), 0x11);
    // Setting the level it already has is no change.
    uart.line().set_cts(true, now());
    EXPECT_EQ(inportb(kMsr), 0x10);
}

TEST_F(UartTest, AWaitForCtsEndsWhenCtsRises) {
    uart.line().set_cts(true, 3 * kSecond);
    while (!(inportb(kMsr) & 0x10)) {
    }
    EXPECT_GE(now(), 3 * kSecond);
    EXPECT_LT(now(), 3 * kSecond + 3 * kAccessCost);
}

TEST(Garble, TheWaveformSampledAtAnotherRate) {
    struct Case {
        u8 byte;
        u32 sent, listen;
        u8 heard;
    } cases[] = {
        {0x5A, 9600, 9600, 0x5A},   // same rate: the byte
        {0x00, 2400, 1200, 0xF8},   // twice as fast: bits 2, 4, 6, then the stop bit and idle
        {0xFF, 2400, 1200, 0xFF},
        {0xFF, 1200, 2400, 0xFE},   // half as fast: the start bit is still on the line
        {0x01, 1200, 2400, 0x06},
        {0x06, 115200, 1200, 0xFF},  // far too fast: the receiver only sees idle line
        {0x06, 1200, 115200, 0x00},  // far too slow: the start bit fills the frame
    };
    for (const Case& c : cases)
        EXPECT_EQ(garble(c.byte, c.sent, c.listen), c.heard) << int(c.byte) << " " << c.sent << "/" << c.listen;
}

TEST_F(UartTest, ByteAtAWrongRateArrivesGarbledBothWays) {
    program(0x60);  // host at 1200
    far.listen_at(115200);
    outportb(kThr, 0x06);
    while (!(inportb(kLsr) & 0x20)) {
    }
    ASSERT_EQ(far.received().size(), 1u);
    EXPECT_EQ(far.received()[0].baud, 1200u);
    EXPECT_EQ(far.received()[0].heard, garble(0x06, 1200, 115200));
    // The far end's answer at 115200 reaches a host listening at 1200.
    far.send_at(now(), {0x06});
    while (!(inportb(kLsr) & 0x01)) {
    }
    EXPECT_EQ(inportb(kBase), garble(0x06, 115200, 1200));
}

TEST_F(UartTest, AScriptedAnswerFollowsTheChosenByteAfterItsDelay) {
    program(0x01);
    far.answer_after(2, {0x06, 0x15}, 1 * kMillisecond);
    for (u8 b : {0x10, 0x20}) {
        while (!(inportb(kLsr) & 0x20)) {
        }
        outportb(kThr, b);
    }
    Nanos second_end = now() + byte_time(115200);
    while (!(inportb(kLsr) & 0x01)) {
    }
    // The first answer byte completes one byte time after the delay.
    EXPECT_GE(now(), second_end + kMillisecond + byte_time(115200));
    EXPECT_LT(now(), second_end + kMillisecond + byte_time(115200) + 3 * kAccessCost);
    EXPECT_EQ(inportb(kBase), 0x06);
    while (!(inportb(kLsr) & 0x01)) {
    }
    EXPECT_EQ(inportb(kBase), 0x15);
}

TEST_F(UartTest, EmptyBusReadsFFAndIgnoresWrites) {
    EXPECT_EQ(inportb(0x2F8 + 5), 0xFF);
    outportb(0x2F8, 0x55);
    EXPECT_EQ(inportb(0x2F8), 0xFF);
    // Just past the UART's eight registers is empty bus too.
    EXPECT_EQ(inportb(kBase + 8), 0xFF);
}

TEST_F(UartTest, RegisterLogIsOffUntilAskedAndBounded) {
    program(0x01);
    EXPECT_TRUE(machine.register_log().empty());
    machine.enable_register_log(3);
    program(0x30);  // four writes
    ASSERT_EQ(machine.register_log().size(), 3u);
    EXPECT_EQ(machine.register_log_dropped(), 1u);
    const RegAccess& a = machine.register_log()[1];
    EXPECT_EQ(a.base, kBase);
    EXPECT_EQ(a.offset, 0);
    EXPECT_TRUE(a.write);
    EXPECT_EQ(a.value, 0x30);
}

TEST(SimMachineUarts, OneUartPerWindowOfItsOwn) {
    SimMachine machine;
    Uart16550& first = machine.add_uart(0x3F8);
    EXPECT_EQ(&machine.add_uart(0x3F8), &first);  // the one already there
    // A mistyped COM.CNF: the bus refuses the window and the machine says so.
    EXPECT_THROW(machine.add_uart(0x3FC), std::invalid_argument);
    EXPECT_THROW(machine.add_uart(0xFFFC), std::invalid_argument);
    EXPECT_EQ(machine.uart(0x3FC), nullptr);
    EXPECT_EQ(machine.uart(0xFFFC), nullptr);
    EXPECT_NE(machine.uart(0x3F8), nullptr);
    EXPECT_NO_THROW(machine.add_uart(0xFFF8));  // the highest window that fits
}
