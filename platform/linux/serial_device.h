// The open device that the parts of a real port share: its system calls,
// its descriptor, its name in reports, and whether it is lost. A device
// that stops working is reported once; from then on the port reads as an
// absent UART.
#pragma once
#include <cstdio>
#include <functional>
#include <string>

#include "platform/linux/serial_sys.h"

namespace platform {
namespace linux_serial {

// The device has gone (unplugged, hung up): nothing more will work on it.
bool device_gone(int error);

class SerialDevice {
public:
    SerialDevice(SerialSys& sys, int fd, std::string label, std::FILE* report)
        : sys_(sys), fd_(fd), label_(std::move(label)), report_(report) {}

    SerialSys& sys() const { return sys_; }
    int fd() const { return fd_; }
    const std::string& label() const { return label_; }
    std::FILE* report() const { return report_; }
    bool lost() const { return lost_; }

    // Reports "<label> <what> (<error>); it is left out from now on." the
    // first time, after running the hook set by on_lost.
    void lose(const char* what, int error);
    // The same for a device that works but cannot serve the run: "<label>
    // <why>; it is left out from now on."
    void lose(const std::string& why);
    // What the port lets go of when its device is lost.
    void on_lost(std::function<void()> hook) { on_lost_ = std::move(hook); }

private:
    SerialSys& sys_;
    int fd_;
    std::string label_;
    std::FILE* report_;
    bool lost_ = false;
    std::function<void()> on_lost_;
};

}  // namespace linux_serial
}  // namespace platform
