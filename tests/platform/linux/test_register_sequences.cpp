// One table of register sequences run against both UARTs, the simulated
// one and a real port on a pty: what each register reads back, the rate
// the line runs at once the divisor latch is closed, and the bytes that
// leave. A difference between the two is a failing row.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/sim.h"
#include "platform/uart_regs.h"
#include "tests/platform/linux/port_rig.h"
#include "tests/support/scripted_far_end.h"

using namespace uart_regs;

namespace {

// The two UARTs behind the same few operations.
class UartUnderTest {
public:
    virtual ~UartUnderTest() = default;
    virtual void out(u8 offset, u8 value) = 0;
    virtual u8 in(u8 offset) = 0;
    virtual void hook_rate(u32 baud) = 0;
    // The rate the line runs at (asked with the latch closed: the real
    // port sets its line when the latch closes, the chip as each divisor
    // byte is written).
    virtual u32 line_rate() = 0;
    // The bytes that have left since the last call, `expected` of them
    // waited for.
    virtual std::vector<u8> sent(size_t expected) = 0;
};

class SimulatedUart : public UartUnderTest {
public:
    void out(u8 offset, u8 value) override { uart_.write(offset, value); }
    u8 in(u8 offset) override { return uart_.read(offset); }
    void hook_rate(u32 baud) override { uart_.set_rate(baud); }
    u32 line_rate() override { return uart_.rate(); }
    std::vector<u8> sent(size_t expected) override {
        sim::VirtualClock& clock = machine_.clock();
        clock.advance_to(clock.now() +
                         static_cast<sim::Nanos>(expected + 1) * sim::byte_time(uart_.rate()));
        uart_.settle(clock.now());
        std::vector<u8> heard = far_.heard();
        std::vector<u8> fresh(heard.begin() + static_cast<long>(taken_), heard.end());
        taken_ = heard.size();
        return fresh;
    }

private:
    sim::SimMachine machine_;
    sim::Uart16550& uart_ = machine_.add_uart(kBase);
    sim::ScriptedFarEnd far_{uart_};
    size_t taken_ = 0;
};

class RealPort : public UartUnderTest {
public:
    void out(u8 offset, u8 value) override { rig_.bus().out(kBase + offset, value); }
    u8 in(u8 offset) override { return rig_.bus().in(kBase + offset); }
    void hook_rate(u32 baud) override { rig_.bus().set_rate(kBase, baud); }
    u32 line_rate() override { return rig_.port().rate(); }
    std::vector<u8> sent(size_t expected) override {
        std::vector<u8> bytes = rig_.pty().receive(expected);
        // And none beyond those.
        std::vector<u8> more = rig_.pty().receive(1, 20);
        bytes.insert(bytes.end(), more.begin(), more.end());
        return bytes;
    }

private:
    PortRig rig_;
};

struct Step {
    enum Kind { Write, Read, Hook, Rate, Sent } kind;
    u8 offset = 0;
    u32 value = 0;            // written, read back, hooked or the line's rate
    std::vector<u8> bytes{};  // Sent: the bytes that left since the last Sent
};

Step write(u8 offset, u8 value) { return {Step::Write, offset, value}; }
Step read(u8 offset, u8 value) { return {Step::Read, offset, value}; }
Step hook(u32 baud) { return {Step::Hook, 0, baud}; }
Step rate(u32 baud) { return {Step::Rate, 0, baud}; }
Step sent(std::vector<u8> bytes) { return {Step::Sent, 0, 0, std::move(bytes)}; }
Step open_latch() { return write(kLcr, kLcrDlab | kLcr8N1); }
Step close_latch() { return write(kLcr, kLcr8N1); }

struct Sequence {
    const char* behaviour;
    std::vector<Step> steps;
};

// Each sequence starts from 8N1 at 9600 (divisor 12), programmed as the
// serial link does. Rates are ones a termios line has: the real port keeps
// its rate for a divisor it cannot run at.
const Sequence kSequences[] = {
    {"IER keeps its four enable bits", {write(kIer, 0xFF), read(kIer, kIerMask)}},
    {"MCR keeps its five bits and drives nothing",
     {write(kMcr, 0xFF), read(kMcr, kMcrMask), rate(9600), sent({})}},
    {"SCR keeps any byte", {write(kScr, 0xA5), read(kScr, 0xA5), write(kScr, 0), read(kScr, 0)}},
    {"LCR reads back what was written",
     {write(kLcr, 0x1F), read(kLcr, 0x1F), close_latch(), read(kLcr, kLcr8N1)}},
    {"IIR reads no interrupt and FCR writes change nothing",
     {read(kIir, kIirNoInterrupt), write(kFcr, 0xC7), read(kIir, kIirNoInterrupt), read(kIer, 0),
      read(kLcr, kLcr8N1)}},
    {"with the latch open offsets 0 and 1 read the divisor, closed IER again",
     {write(kIer, 0x05), open_latch(), read(kDll, 12), read(kDlm, 0), write(kDll, 0x30),
      read(kDll, 0x30), read(kDlm, 0), close_latch(), read(kIer, 0x05), rate(2400)}},
    {"a divisor over 255 takes both bytes",
     {open_latch(), write(kDll, 0x80), write(kDlm, 0x01), close_latch(), rate(300), open_latch(),
      read(kDll, 0x80), read(kDlm, 0x01)}},
    {"opening and closing the latch keeps the rate", {open_latch(), close_latch(), rate(9600)}},
    {"a THR write with the latch open is DLL and sends nothing",
     {open_latch(), write(kThr, 0x06), close_latch(), rate(19200), sent({})}},
    {"THR writes with the latch closed send their bytes in order",
     {write(kThr, 0x5A), write(kThr, 0xA5), sent({0x5A, 0xA5})}},
    {"the rate hook runs the line at a rate no divisor gives", {hook(230400), rate(230400)}},
    {"the hooked rate holds while the latch opens and closes",
     {hook(230400), open_latch(), read(kDll, 12), close_latch(), rate(230400)}},
    {"a rate hooked with the latch open runs once it closes",
     {open_latch(), hook(230400), close_latch(), rate(230400)}},
    {"a DLL write drops the hooked rate",
     {hook(230400), open_latch(), write(kDll, 0x01), close_latch(), rate(115200)}},
    {"a DLM write drops the hooked rate",
     {hook(230400), open_latch(), write(kDlm, 0), close_latch(), rate(9600)}},
    {"THR still sends after a divisor change",
     {open_latch(), write(kDll, 0x01), close_latch(), write(kThr, 0x7E), sent({0x7E}),
      rate(115200)}},
};

enum class Which { Simulated, Real };

std::unique_ptr<UartUnderTest> make(Which which) {
    if (which == Which::Simulated) return std::make_unique<SimulatedUart>();
    return std::make_unique<RealPort>();
}

struct Row {
    Which which;
    const Sequence* sequence;
};

void PrintTo(const Row& r, std::ostream* os) {
    *os << (r.which == Which::Simulated ? "simulated: " : "real port: ") << r.sequence->behaviour;
}

std::vector<Row> rows() {
    std::vector<Row> all;
    for (Which which : {Which::Simulated, Which::Real})
        for (const Sequence& s : kSequences) all.push_back({which, &s});
    return all;
}

class RegisterSequence : public ::testing::TestWithParam<Row> {};

TEST_P(RegisterSequence, BehavesAsTheChip) {
    std::unique_ptr<UartUnderTest> uart = make(GetParam().which);
    for (Step s : {open_latch(), write(kDll, 12), write(kDlm, 0), close_latch()})
        uart->out(s.offset, static_cast<u8>(s.value));
    int n = 0;
    for (const Step& s : GetParam().sequence->steps) {
        SCOPED_TRACE("step " + std::to_string(++n));
        switch (s.kind) {
            case Step::Write: uart->out(s.offset, static_cast<u8>(s.value)); break;
            case Step::Read:
                EXPECT_EQ(s.value, uart->in(s.offset)) << "offset " << int(s.offset);
                break;
            case Step::Hook: uart->hook_rate(s.value); break;
            case Step::Rate: EXPECT_EQ(s.value, uart->line_rate()); break;
            case Step::Sent: EXPECT_EQ(s.bytes, uart->sent(s.bytes.size())); break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothUarts, RegisterSequence, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& row) {
                             std::string name =
                                 row.param.which == Which::Simulated ? "Sim_" : "Real_";
                             for (const char* c = row.param.sequence->behaviour; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

}  // namespace
