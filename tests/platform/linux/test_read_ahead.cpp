// The read-ahead behind LSR data ready and RBR: a byte is taken once, RBR
// reads the previous byte again when nothing new came, and only an empty
// read after poll said readable (or a gone device's error) loses the device.
#include "platform/linux/read_ahead.h"

#include <gtest/gtest.h>

#include "tests/platform/linux/device_double.h"

namespace ls = platform::linux_serial;

TEST(ReadAhead, RbrTakesEachByteOnceAndThenReadsItAgain) {
    DeviceRig rig;
    ls::ReadAhead input(rig.device);
    rig.sys.reads = {0x41};
    EXPECT_TRUE(input.fetch(false));
    EXPECT_TRUE(input.has_byte());
    EXPECT_EQ(0x41, input.take());
    EXPECT_FALSE(input.has_byte());
    EXPECT_FALSE(input.fetch(false));  // EAGAIN: nothing there
    EXPECT_EQ(0x41, input.take());     // the register keeps its byte
    EXPECT_FALSE(rig.device.lost());
}

struct FetchCase {
    const char* name;
    int result;  // DeviceDouble::reads entry
    bool readable;
    bool lost;
};

class Fetch : public ::testing::TestWithParam<FetchCase> {};

TEST_P(Fetch, OnlyAGoneDeviceIsLost) {
    DeviceRig rig;
    ls::ReadAhead input(rig.device);
    rig.sys.reads = {GetParam().result};
    EXPECT_FALSE(input.fetch(GetParam().readable));
    EXPECT_EQ(GetParam().lost, rig.device.lost());
    EXPECT_FALSE(input.has_byte());
}

INSTANTIATE_TEST_SUITE_P(
    Results, Fetch,
    ::testing::Values(FetchCase{"empty_not_readable", DeviceDouble::kEmpty, false, false},
                      FetchCase{"empty_after_poll_said_readable", DeviceDouble::kEmpty, true, true},
                      FetchCase{"eagain", -EAGAIN, true, false},
                      FetchCase{"eintr", -EINTR, false, false},
                      FetchCase{"eio", -EIO, false, true},
                      FetchCase{"enodev", -ENODEV, false, true},
                      FetchCase{"einval_is_not_gone", -EINVAL, false, false}),
    [](const ::testing::TestParamInfo<FetchCase>& p) { return std::string(p.param.name); });

TEST(ReadAhead, ALookStandsForANewOneForItsTimeAndRbrEndsIt) {
    DeviceRig rig;
    ls::ReadAhead input(rig.device);
    EXPECT_TRUE(input.look_due());  // never looked
    rig.sys.reads = {0x06};
    input.look();
    EXPECT_FALSE(input.look_due());
    rig.sys.now_us += ls::kInputLookUs - 1;
    EXPECT_FALSE(input.look_due());
    rig.sys.now_us += 1;
    EXPECT_TRUE(input.look_due());
    input.looked();
    EXPECT_EQ(0x06, input.take());  // the driver may hold more
    EXPECT_TRUE(input.look_due());
}
