/*
 * Marks a device lost and reports it; the form that takes an error number only builds the text for
 * the other.
 */
#include "platform/linux/serial_device.h"

#include <cerrno>
#include <cstring>

namespace platform {
namespace linux_serial {

bool device_gone(int error) {
    return error == EIO || error == ENXIO || error == ENODEV || error == EBADF;
}

void SerialDevice::lose(const char* what, int error) {
    lose(std::string(what) + " (" + strerror(error) + ")");
}

void SerialDevice::lose(const std::string& why) {
    if (lost_) return;
    // Set before the hook runs, so a hook that calls lose again returns at once.
    lost_ = true;
    if (on_lost_) on_lost_();
    std::fprintf(report_, "%s %s; it is left out from now on.\n", label_.c_str(), why.c_str());
    std::fflush(report_);
}

}  // namespace linux_serial
}  // namespace platform
