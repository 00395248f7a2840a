// Room to send: known for kSureRoomWrites bytes after the driver showed it,
// and a driver without room is lost once its queue has stayed for
// kTransmitStallUs (the time without room alone when it does not tell
// its queue).
#include "platform/linux/transmit_room.h"

#include <gtest/gtest.h>

#include "tests/platform/linux/device_double.h"

namespace ls = platform::linux_serial;

TEST(TransmitRoom, IsKnownForTheSureBytesAfterTheDriverShowedIt) {
    DeviceRig rig;
    ls::TransmitRoom room(rig.device);
    EXPECT_FALSE(room.known());
    room.seen();
    for (int i = 1; i < ls::kSureRoomWrites; ++i) {
        room.byte_taken();
        EXPECT_TRUE(room.known()) << i;
    }
    room.byte_taken();
    EXPECT_FALSE(room.known());
    room.seen();
    room.byte_taken();  // seen again: known afresh
    EXPECT_TRUE(room.known());
    room.refused();
    EXPECT_FALSE(room.known());
}

struct StallCase {
    const char* name;
    int queue;  // TIOCOUTQ, or -1: not told
};

class Stall : public ::testing::TestWithParam<StallCase> {};

TEST_P(Stall, AQueueThatStaysLosesTheDeviceAfterTheBound) {
    DeviceRig rig;
    ls::TransmitRoom room(rig.device);
    rig.sys.output_queue_bytes = GetParam().queue;
    EXPECT_FALSE(room.stalled());  // the stall starts here
    rig.sys.now_us += ls::kTransmitStallUs - 1;
    EXPECT_FALSE(room.stalled());
    rig.sys.now_us += 1;
    EXPECT_TRUE(room.stalled());
    EXPECT_TRUE(rig.device.lost());
    EXPECT_NE(std::string::npos, rig.reported().find("does not take what is sent"));
}

INSTANTIATE_TEST_SUITE_P(
    Queue, Stall, ::testing::Values(StallCase{"queue_told", 100}, StallCase{"queue_not_told", -1}),
    [](const ::testing::TestParamInfo<StallCase>& p) { return std::string(p.param.name); });

TEST(TransmitRoom, AQueueThatGoesDownOrRoomStartsTheStallAgain) {
    DeviceRig rig;
    ls::TransmitRoom room(rig.device);
    rig.sys.output_queue_bytes = 100;
    EXPECT_FALSE(room.stalled());
    for (int queue = 99; queue > 90; --queue) {
        rig.sys.now_us += ls::kTransmitStallUs - 1;
        rig.sys.output_queue_bytes = queue;  // a byte left: the line works
        EXPECT_FALSE(room.stalled());
    }
    rig.sys.now_us += ls::kTransmitStallUs - 1;
    room.not_stalled();  // room came
    EXPECT_FALSE(room.stalled());
    rig.sys.now_us += ls::kTransmitStallUs - 1;
    EXPECT_FALSE(room.stalled());
    EXPECT_FALSE(rig.device.lost());
}
