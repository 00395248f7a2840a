// The simulated UART, register by register, and the line behind it.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "platform/sim/sim.h"
#include "platform/uart_regs.h"
#include "tests/support/scripted_far_end.h"

using namespace sim;
using platform::inportb;
using platform::outportb;

namespace {

constexpr u16 kBase = 0x3F8;
constexpr u16 kThr = kBase + uart_regs::kThr, kDlm = kBase + uart_regs::kDlm,
              kLcr = kBase + uart_regs::kLcr, kLsr = kBase + uart_regs::kLsr,
              kMsr = kBase + uart_regs::kMsr;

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
    } cases[] = {{0x60, 0, 1200},  {0x30, 0, 2400},   {0x18, 0, 4800},
                 {0x0C, 0, 9600},  {0x06, 0, 19200},  {0x03, 0, 38400},
                 {0x02, 0, 57600}, {0x01, 0, 115200}, {0x80, 0x01, 300}};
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

// LSR bit 5 (THR empty) and bit 6 (transmitter empty).
constexpr u8 kThre = 0x20, kTemt = 0x40, kTxBits = kThre | kTemt;

TEST_F(UartTest, AByteWrittenToAnIdleTransmitterGoesOnTheLineAtOnce) {
    program(0x0C);  // 9600: 1.0417 ms a byte
    EXPECT_EQ(inportb(kLsr) & kTxBits, kTxBits);
    outportb(kThr, 0xA5);
    Nanos written = now();
    // THR has handed the byte to the shift register: room for the next.
    EXPECT_EQ(inportb(kLsr) & kTxBits, kThre);
    while (!(inportb(kLsr) & kTemt)) {
    }
    // The wait ends at the end of the stop bit (plus the last look).
    EXPECT_GE(now(), written + byte_time(9600));
    EXPECT_LE(now(), written + byte_time(9600) + 2 * kAccessCost);
    ASSERT_EQ(far.received().size(), 1u);
    EXPECT_EQ(far.received()[0].byte, 0xA5);
    EXPECT_EQ(far.received()[0].baud, 9600u);
    // The far end's receiver took it in the middle of the stop bit.
    EXPECT_EQ(far.received()[0].at, written + byte_time(9600) - stop_bit_lead(9600));
}

TEST_F(UartTest, AByteWrittenAheadWaitsInThrAndFollowsBackToBack) {
    program(0x0C);
    const Nanos frame = byte_time(9600);
    outportb(kThr, 0x11);
    Nanos written = now();
    outportb(kThr, 0x22);  // 0x11 is on the line: 0x22 waits in THR
    const Nanos lead = stop_bit_lead(9600);
    // LSR's transmitter bits over time, from the first write, and how many
    // bytes the far end has taken by then.
    struct Case {
        Nanos at;
        u8 bits;
        size_t taken;
    } cases[] = {
        {2 * kAccessCost, 0, 0},      // THR full, line busy
        {frame - lead, 0, 1},         // the far end has the first byte
        {frame - kAccessCost, 0, 1},  // still its stop bit
        {frame, kThre, 1},            // 0x22 has moved into the shift register
        {2 * frame - kAccessCost, kThre, 2},
        {2 * frame, kTxBits, 2},  // both registers empty
    };
    for (const Case& c : cases) {
        // The read's own access cost lands it at c.at.
        machine.clock().advance_to(written + c.at - kAccessCost);
        EXPECT_EQ(inportb(kLsr) & kTxBits, c.bits) << c.at;
        EXPECT_EQ(far.received().size(), c.taken) << c.at;
    }
    EXPECT_EQ(far.heard(), (std::vector<u8>{0x11, 0x22}));
    // No idle line between them: the second starts as the first ends.
    ASSERT_EQ(far.received().size(), 2u);
    EXPECT_EQ(far.received()[0].at, written + frame - lead);
    EXPECT_EQ(far.received()[1].at, written + 2 * frame - lead);
    EXPECT_EQ(uart.tx_overwritten(), 0u);
}

TEST_F(UartTest, AHostThatWritesWhenThrIsEmptyKeepsTheLineFull) {
    program(0x01);
    const std::vector<u8> bytes = {1, 2, 3, 4, 5, 6, 7, 8};
    Nanos first = 0;
    for (u8 b : bytes) {
        while (!(inportb(kLsr) & kThre)) {
        }
        outportb(kThr, b);
        if (b == 1) first = now();
    }
    // The last byte went into THR while the one before was on the line.
    Nanos last_written = now();
    EXPECT_LT(last_written, first + 7 * byte_time(115200));
    while (!(inportb(kLsr) & kTemt)) {
    }
    ASSERT_EQ(far.heard(), bytes);
    for (size_t i = 0; i < bytes.size(); ++i)
        EXPECT_EQ(far.received()[i].at,
                  first + static_cast<Nanos>(i + 1) * byte_time(115200) - stop_bit_lead(115200))
            << i;
}

TEST_F(UartTest, AByteWrittenIntoAFullThrReplacesTheHeldOne) {
    program(0x0C);
    outportb(kThr, 0x11);  // on the line
    outportb(kThr, 0x22);  // held in THR
    outportb(kThr, 0x33);  // replaces 0x22, as on an 8250 without FIFO
    while (!(inportb(kLsr) & kTemt)) {
    }
    EXPECT_EQ(far.heard(), (std::vector<u8>{0x11, 0x33}));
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

// A wait moves virtual time to the moment what it waits for is there (the
// logic's next read finds it), not past it, however far; its time limit
// and the abort flag end it sooner, and none of its looks clears MSR's
// delta bits. Each case arranges its event at 3 s of virtual time.
TEST(UartWait, MovesTimeToWhatItWaitsForOrToItsLimit) {
    using platform::Awaited;
    struct Case {
        const char* name;
        Awaited what;
        u8 offset, bit;
        void (*arrange)(Uart16550&);
    };
    const Case cases[] = {
        {"cts", Awaited::Cts, uart_regs::kMsr, 0x10,
         [](Uart16550& u) { u.line().set_cts(true, 3 * kSecond); }},
        {"cts_change", Awaited::CtsChange, uart_regs::kMsr, 0x01,
         [](Uart16550& u) { u.line().set_cts(true, 3 * kSecond); }},
        {"data_ready", Awaited::DataReady, uart_regs::kLsr, 0x01,
         [](Uart16550& u) { u.line().send(0x55, u.rate(), 3 * kSecond); }},
        {"thr_empty", Awaited::ThrEmpty, uart_regs::kLsr, 0x20,
         [](Uart16550& u) {
             // At 300 baud the first byte, written just before 3 s less
             // its frame, holds the second in THR until 3 s.
             u.write(uart_regs::kLcr, 0x83);
             u.write(uart_regs::kThr, 0x80);
             u.write(uart_regs::kDlm, 0x01);
             u.write(uart_regs::kLcr, 0x03);
             u.line().clock().advance_to(3 * kSecond - byte_time(300) - kAccessCost);
             u.write(uart_regs::kThr, 0x41);
             u.write(uart_regs::kThr, 0x42);
         }},
    };
    enum class Ends { Never, Early, Abort };
    for (const Case& c : cases) {
        for (Ends ends : {Ends::Never, Ends::Early, Ends::Abort}) {
            SCOPED_TRACE(std::string(c.name) + (ends == Ends::Never   ? " no limit"
                                                : ends == Ends::Early ? " limit"
                                                                      : " abort"));
            SimMachine machine;
            machine.install();
            Uart16550& uart = machine.add_uart(kBase);
            c.arrange(uart);
            // The arrangement may have moved time on (THR): the event is at 3 s.
            Nanos start = machine.clock().now();
            ASSERT_EQ(0, uart.read(c.offset) & c.bit);
            Nanos looked = machine.clock().now();
            std::atomic<s8> abort{ends == Ends::Abort ? s8{1} : s8{0}};
            long long within = ends == Ends::Early ? (3 * kSecond - looked) / 2 : platform::kWaitForever;
            uart.await(c.what, within, &abort);
            Nanos expected = ends == Ends::Never ? 3 * kSecond
                             : ends == Ends::Early ? looked + within
                                                   : looked;
            EXPECT_EQ(expected, machine.clock().now()) << "from " << start;
            EXPECT_EQ(ends == Ends::Never, (uart.read(c.offset) & c.bit) != 0);
        }
    }
}

TEST(Garble, TheWaveformSampledAtAnotherRate) {
    struct Case {
        u8 byte;
        u32 sent, listen;
        u8 heard;
    } cases[] = {
        {0x5A, 9600, 9600, 0x5A},  // same rate: the byte
        {0x00, 2400, 1200, 0xF8},  // twice as fast: bits 2, 4, 6, then the stop bit and idle
        {0xFF, 2400, 1200, 0xFF},
        {0xFF, 1200, 2400, 0xFE},  // half as fast: the start bit is still on the line
        {0x01, 1200, 2400, 0x06},
        {0x06, 115200, 1200, 0xFF},  // far too fast: the receiver only sees idle line
        {0x06, 1200, 115200, 0x00},  // far too slow: the start bit fills the frame
    };
    for (const Case& c : cases)
        EXPECT_EQ(garble(c.byte, c.sent, c.listen), c.heard)
            << int(c.byte) << " " << c.sent << "/" << c.listen;
}

TEST_F(UartTest, ByteAtAWrongRateArrivesGarbledBothWays) {
    program(0x60);  // host at 1200
    far.listen_at(115200);
    outportb(kThr, 0x06);
    while (!(inportb(kLsr) & kTemt)) {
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
    outportb(kThr, 0x10);
    // 0x20 follows back to back; the far end takes it in its stop bit.
    Nanos second_taken = now() + 2 * byte_time(115200) - stop_bit_lead(115200);
    outportb(kThr, 0x20);
    while (!(inportb(kLsr) & 0x01)) {
    }
    // The first answer byte completes one byte time after the delay.
    EXPECT_GE(now(), second_taken + kMillisecond + byte_time(115200));
    EXPECT_LT(now(), second_taken + kMillisecond + byte_time(115200) + 3 * kAccessCost);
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
