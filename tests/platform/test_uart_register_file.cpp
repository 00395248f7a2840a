// The register file both UARTs decode their registers with: what each
// register reads back after a write, the divisor latch and the rate hook,
// and which writes ask something of the line.
#include "platform/uart_register_file.h"

#include <gtest/gtest.h>

using namespace uart_regs;
using Effect = RegisterFile::Effect;

namespace {

// The expectation is not fatal: after a refused read the test goes on with whatever v holds.
u8 read_back(const RegisterFile& f, u8 offset) {
    u8 v = 0;
    EXPECT_TRUE(f.read(offset, v)) << int(offset);
    return v;
}

TEST(RegisterFile, HeldRegistersReadBackTheirWritableBits) {
    RegisterFile f(kLcr8N1, 12);
    EXPECT_EQ(Effect::None, f.write(kIer, 0xFF));
    EXPECT_EQ(Effect::None, f.write(kMcr, 0xFF));
    EXPECT_EQ(Effect::None, f.write(kScr, 0xA5));
    // FCR is write-only and shares its offset with IIR, so the read of kIir below shows that this
    // write left nothing behind.
    EXPECT_EQ(Effect::None, f.write(kFcr, 0xC7));  // no FIFO
    EXPECT_EQ(kIerMask, read_back(f, kIer));
    EXPECT_EQ(kMcrMask, read_back(f, kMcr));
    EXPECT_EQ(0xA5, read_back(f, kScr));
    EXPECT_EQ(kIirNoInterrupt, read_back(f, kIir));
    EXPECT_EQ(kLcr8N1, read_back(f, kLcr));
    u8 v = 0;
    // These depend on the line, so read() returns false and leaves them to the caller. For kRbr
    // this holds only while the latch is closed, as kDll has the same offset.
    for (u8 line_register : {kRbr, kLsr, kMsr}) EXPECT_FALSE(f.read(line_register, v));
}

TEST(RegisterFile, TheLatchShowsTheDivisorAndClosingItSetsTheLine) {
    RegisterFile f(kLcr8N1, 12);
    EXPECT_EQ(Effect::Transmit, f.write(kThr, 0x41));
    EXPECT_EQ(Effect::None, f.write(kLcr, kLcrDlab | kLcr8N1));
    EXPECT_TRUE(f.latch_open());
    EXPECT_EQ(Effect::None, f.write(kDll, 0x01));
    EXPECT_EQ(Effect::None, f.write(kDlm, 0x02));
    EXPECT_EQ(0x01, read_back(f, kDll));
    EXPECT_EQ(0x02, read_back(f, kDlm));
    // Only the write that takes DLAB from set to clear reports LatchClosed. The divisor is then
    // 0x02 * 256 + 0x01 = 513.
    EXPECT_EQ(Effect::LatchClosed, f.write(kLcr, kLcr8N1));
    EXPECT_EQ(0x0201, f.divisor());
    EXPECT_EQ(kDivisorClockBaud / 0x0201, f.rate());
    EXPECT_EQ(Effect::None, f.write(kLcr, kLcr8N1));  // already closed
}

TEST(RegisterFile, EitherDivisorByteDropsTheHookedRate) {
    for (u8 divisor_byte : {kDll, kDlm}) {
        RegisterFile f(kLcr8N1, 1);
        f.hook_rate(230400);
        EXPECT_EQ(230400u, f.rate());
        f.write(kLcr, kLcrDlab | kLcr8N1);
        // Both values equal what divisor 1 already holds, so the write itself drops the hooked
        // rate, not a changed divisor, and it does so before the latch is closed.
        f.write(divisor_byte, divisor_byte == kDll ? 1 : 0);
        EXPECT_EQ(0u, f.hooked_rate()) << int(divisor_byte);
        EXPECT_EQ(kDivisorClockBaud, f.rate());
    }
}

TEST(RegisterFile, ADivisorOfZeroCountsAs65536) {
    // Dividing by the stored 0 would be undefined, so rate() has to replace it before it divides.
    RegisterFile f(0, 0);
    EXPECT_EQ(kDivisorClockBaud / 65536, f.rate());
}

}  // namespace
