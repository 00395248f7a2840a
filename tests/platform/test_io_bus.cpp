// The I/O bus: which addresses belong to a port (base to base + 7, within
// 16 bits, shared with no other device), the address decoding, and the
// refusal of windows that break that rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

using platform::IoBus;

// A device that remembers the register offsets written to it.
struct Registers : platform::PortDevice {
    u8 value[8] = {};
    u8 read(u8 offset) override { return value[offset]; }
    void write(u8 offset, u8 v) override { value[offset] = v; }
};

TEST(PortWindows, EachPortNeedsItsOwnEightRegistersBelow0x10000) {
    struct Case {
        std::vector<u16> bases;
        const char* refusal;
    } const cases[] = {
        {{0x3F8, 0x2F8, 0x3E8, 0x2E8}, ""},  // the defaults
        {{0x100, 0x108}, ""},                // adjacent windows
        {{0xFFF8, 0x0000}, ""},              // the top window ends at 0xFFFF
        {{}, ""},
        {{0x100, 0x104}, "ports 1 and 2 at 0x100 and 0x104: their UART registers overlap"},
        {{0x104, 0x100}, "ports 1 and 2 at 0x104 and 0x100: their UART registers overlap"},
        {{0x100, 0x107}, "ports 1 and 2 at 0x100 and 0x107: their UART registers overlap"},
        {{0x3F8, 0x3F8}, "ports 1 and 2 at 0x3F8 and 0x3F8: their UART registers overlap"},
        {{0x200, 0x300, 0x2FC}, "ports 2 and 3 at 0x300 and 0x2FC: their UART registers overlap"},
        {{0x3F8, 0xFFF9}, "port 2 at 0xFFF9: its UART registers run past 0xFFFF"},
        {{0xFFFF}, "port 1 at 0xFFFF: its UART registers run past 0xFFFF"},
        // No wrap: a window at the top is refused, never paired with 0x0000.
        {{0xFFFC, 0x0000}, "port 1 at 0xFFFC: its UART registers run past 0xFFFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        EXPECT_EQ(platform::port_windows_refusal(c.bases.data(), static_cast<int>(c.bases.size())),
                  c.refusal);
    }
}

TEST(IoBus, DecodesEightRegistersPerDeviceAndReadsAnEmptyAddressAs0xFF) {
    IoBus bus;
    Registers low, high;
    ASSERT_TRUE(bus.attach(0x100, &low));
    ASSERT_TRUE(bus.attach(0x108, &high));
    bus.out(0x107, 0x11);
    bus.out(0x108, 0x22);
    EXPECT_EQ(low.value[7], 0x11);
    EXPECT_EQ(high.value[0], 0x22);
    EXPECT_EQ(bus.in(0x107), 0x11);
    EXPECT_EQ(bus.in(0x110), 0xFF);
    EXPECT_EQ(bus.device_at(0x108), &high);
    EXPECT_EQ(bus.device_at(0x104), nullptr);
    bus.detach(0x108);
    EXPECT_EQ(bus.in(0x108), 0xFF);
    bus.out(0x108, 0x33);
    EXPECT_EQ(high.value[0], 0x22);

    Registers top;
    ASSERT_TRUE(bus.attach(0xFFF8, &top));
    bus.out(0xFFFF, 0x44);
    EXPECT_EQ(top.value[7], 0x44);
    EXPECT_EQ(bus.in(0x0000), 0xFF);
}

TEST(IoBus, RefusesAWindowThatWrapsOrOverlapsAndKeepsWhatIsThere) {
    IoBus bus;
    Registers there, other;
    ASSERT_TRUE(bus.attach(0x3F8, &there));
    there.value[5] = 0x60;
    struct Case {
        u16 base;
        const char* why;
    } const cases[] = {
        {0x3FC, "registers 0x3FC to 0x403 overlap those of the device at 0x3F8"},
        {0x3F1, "registers 0x3F1 to 0x3F8 overlap those of the device at 0x3F8"},
        {0x3F8, "registers 0x3F8 to 0x3FF overlap those of the device at 0x3F8"},
        {0xFFF9, "registers 0xFFF9 to 0x10000 run past 0xFFFF"},
        {0xFFFF, "registers 0xFFFF to 0x10006 run past 0xFFFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::string why;
        EXPECT_FALSE(bus.attach(c.base, &other, &why));
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(bus.device_at(c.base), c.base == 0x3F8 ? &there : nullptr);
        EXPECT_EQ(bus.in(0x3FD), 0x60) << "the device already there keeps its registers";
    }
    EXPECT_FALSE(bus.attach(0xFFFC, &other));  // the reason is optional
    EXPECT_EQ(bus.in(0x0000), 0xFF);
    bus.detach(0x3F8);
    EXPECT_TRUE(bus.attach(0x3FC, &other));  // a freed window can be claimed
}

}  // namespace
