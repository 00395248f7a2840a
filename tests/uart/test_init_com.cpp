// init_COM: the register sequence that programs each port.
#include "platform/uart_regs.h"
#include "tests/uart/link_fixture.h"

namespace {

// One register log entry with base and offset added up, so that expected and logged sequences
// compare as plain vectors.
struct Access {
    u16 address;
    bool write;
    u8 value;
    u32 baud;  // not 0: the rate hook
    bool operator==(const Access& o) const {
        return address == o.address && write == o.write && value == o.value && baud == o.baud;
    }
};

// Lets a failed EXPECT_EQ print readable entries. The value follows the address in hex too: 0x83
// written to 0x3FB shows as "out(3fb) 83".
std::ostream& operator<<(std::ostream& os, const Access& a) {
    if (a.baud) return os << "rate(" << std::hex << a.address << ", " << std::dec << a.baud << ")";
    return os << (a.write ? "out(" : "in(") << std::hex << a.address << ") " << int(a.value);
}

// The accesses init_COM makes on one port: dll < 0 means no DLL write.
std::vector<Access> sequence(u16 base, int dll, u8 lcr_before, u32 hook = 0) {
    using namespace uart_regs;
    // Bit 7 of LCR opens the divisor latches, which share addresses with other registers, so it is
    // set before DLL and DLM are written.
    std::vector<Access> s = {{u16(base + kLcr), true, 0x83, 0}};
    if (dll >= 0) s.push_back({u16(base + kDll), true, u8(dll), 0});
    s.push_back({u16(base + kDlm), true, 0x00, 0});
    s.push_back({u16(base + kLcr), false, lcr_before, 0});
    // Closing the latches (0x83 becomes 0x03) comes before the RBR read, which would otherwise
    // return the divisor's low byte.
    s.push_back({u16(base + kLcr), true, u8(lcr_before & 0x7F), 0});
    s.push_back({u16(base + kRbr), false, 0x00, 0});  // read and dropped
    if (hook) s.push_back({base, true, 0, hook});
    return s;
}

class InitCom : public LinkTest {
protected:
    std::vector<Access> logged() {
        std::vector<Access> out;
        for (const sim::RegAccess& a : machine.register_log())
            out.push_back({u16(a.base + a.offset), a.write, a.value, a.baud});
        return out;
    }
};

}  // namespace

TEST_F(InitCom, RegisterSequenceOfEachSpeedIndex) {
    ports(2, 1);  // Send_Conf's 2400 baud first: DLL 0x30
    machine.enable_register_log();
    struct Case {
        int speed;
        int dll;  // -1: not written
        u32 hook;
        u32 rate;
    } cases[] = {
        {8, -1, 230400, 230400},  // DLL keeps 0x30, the platform is told the rate
        {0, 0x60, 0, 1200},
        {7, 0x01, 0, 115200},
        {3, 0x0C, 0, 9600},
    };
    // The order matters: the first case relies on the divisor 0x30 left by ports(2, 1), and the
    // next must replace the hooked 230400 with 115200 / 0x60 = 1200.
    for (const Case& c : cases) {
        u16 dll_before = uart_of(0).divisor();
        machine.clear_register_log();
        init_COM(c.speed);
        std::vector<Access> want;
        for (int k = 0; k < 2; ++k) {
            auto s = sequence(kBase[k], c.dll, 0x83, c.hook);
            want.insert(want.end(), s.begin(), s.end());
        }
        // Order counts as well as content: port 0's whole sequence comes before port 1's.
        EXPECT_EQ(logged(), want) << "speed " << c.speed;
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(uart_of(k).rate(), c.rate) << "speed " << c.speed;
            EXPECT_EQ(uart_of(k).lcr(), 0x03);
            EXPECT_EQ(uart_of(k).divisor(), c.dll < 0 ? dll_before : c.dll);
        }
    }
}

TEST_F(InitCom, DiscardsAByteLeftFromThePreviousSpeed) {
    ports(1, 7);
    uart_of(0).line().send(0x5A, 115200, now());
    // A ten-bit byte at 115200 takes about 87 microseconds, so one millisecond is ample for it to
    // arrive.
    machine.clock().advance(sim::kMillisecond);
    ASSERT_TRUE(uart_of(0).data_ready());
    init_COM(1);
    EXPECT_FALSE(uart_of(0).data_ready());
}

TEST_F(InitCom, FailedPortsAreProgrammedToo) {
    ports(2, 7);
    // Programming must neither skip a port because of this mask nor clear the mask.
    run.IOError = 0x1;
    init_COM(1);
    EXPECT_EQ(uart_of(0).rate(), 2400u);
    EXPECT_EQ(uart_of(1).rate(), 2400u);
    EXPECT_EQ(run.IOError, 0x1);
}

TEST_F(InitCom, NoPortsNoAccess) {
    ports(1, 7);
    // The UART stays in the machine, so a stray access would still show in the log.
    run.NumberCom = 0;
    machine.enable_register_log();
    init_COM(1);
    CTS_Check(2);
    WaitCTS(5);
    EXPECT_TRUE(machine.register_log().empty());
    // 25 newlines are 25 empty rows: neither call printed anything, though CTS_Check still stored
    // its mode.
    EXPECT_EQ(machine.screen().dump(), std::string(25, '\n'));
    EXPECT_EQ(uart.CheckCTS, 2);
}

TEST_F(InitCom, AnAbsentUartIsWrittenAllTheSame) {
    // Port 1 at an address where no UART answers: nothing fails here.
    ports(1, 7);
    // Set by hand because ports() would add a UART at the second base.
    run.NumberCom = 2;
    run.ComBase[1] = 0x100;
    init_COM(1);
    EXPECT_EQ(run.IOError, 0);
    EXPECT_EQ(uart_of(0).rate(), 2400u);
}
