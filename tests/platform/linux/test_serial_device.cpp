// A lost device is reported once, after the port has let go of what the
// loss concerns.
#include "platform/linux/serial_device.h"

#include <gtest/gtest.h>

#include "tests/platform/linux/device_double.h"

namespace ls = platform::linux_serial;

// The second lose() must change nothing: the hook count stays 1 and the report keeps the text for
// EIO, not EPIPE.
TEST(SerialDevice, ALossIsReportedOnceAfterTheHook) {
    DeviceRig rig;
    int hooks = 0;
    // Starts as a text no report gives, so the later comparison with "" proves both that the hook
    // ran and that nothing had been reported by then.
    std::string reported_at_hook = "unset";
    rig.device.on_lost([&] {
        ++hooks;
        reported_at_hook = rig.reported();
    });
    EXPECT_FALSE(rig.device.lost());
    rig.device.lose("stopped answering", EIO);
    rig.device.lose("cannot send", EPIPE);
    EXPECT_TRUE(rig.device.lost());
    EXPECT_EQ(1, hooks);
    EXPECT_EQ("", reported_at_hook);
    EXPECT_EQ("serial 1: test stopped answering (Input/output error); it is left out from now on.\n",
              rig.reported());
}

TEST(SerialDevice, OnlyTheErrorsOfAGoneDeviceMeanItIsGone) {
    for (int e : {EIO, ENXIO, ENODEV, EBADF}) EXPECT_TRUE(ls::device_gone(e)) << e;
    // Error 0 counts as not gone too.
    for (int e : {EAGAIN, EINTR, EINVAL, ENOTTY, 0}) EXPECT_FALSE(ls::device_gone(e)) << e;
}
