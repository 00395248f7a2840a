#include "platform/linux/read_ahead.h"

#include <cerrno>

namespace platform {
namespace linux_serial {

bool ReadAhead::fetch(bool readable) {
    u8 b = 0;
    ssize_t r = device_.sys().read(device_.fd(), &b, 1);
    if (r == 1) {
        byte_ = b;
        have_byte_ = true;
        return true;
    }
    if (r == 0) {
        if (readable) device_.lose("stopped answering", EIO);
    } else if (errno != EAGAIN && errno != EINTR && device_gone(errno)) {
        device_.lose("stopped answering", errno);
    }
    return false;
}

u8 ReadAhead::take() {
    if (have_byte_) {
        rbr_ = byte_;
        have_byte_ = false;
        look_us_ = -1;  // the driver may hold more: the next LSR read looks
    }
    return rbr_;
}

}  // namespace linux_serial
}  // namespace platform
