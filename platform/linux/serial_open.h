// Opening a serial device for this run alone, and saying in plain words
// why a device cannot be used.
#pragma once
#include <string>

#include "platform/linux/serial_sys.h"

namespace platform {
namespace linux_serial {

enum class OpenProblem {
    None,
    Missing,       // no such device
    NoPermission,  // the file mode does not let this user open it
    InUse,         // another program holds it
    NoUart,        // the device exists but no UART answers behind it
    NotSerial,     // not a terminal device
    Other,
};

struct OpenResult {
    int fd = -1;  // open, locked for this run, non-blocking; -1 on failure
    OpenProblem problem = OpenProblem::None;
    std::string reason;  // what to tell the user, when fd is -1
};

// Opens path for reading and writing without making it the controlling
// terminal, and takes it for this run only: an advisory lock (flock) that
// every dwl run takes, and TIOCEXCL so that other programs cannot open it
// while the run lasts, taken off on every end of the program
// (hold_exclusive; the port's close takes it off with release_exclusive).
OpenResult open_exclusive(SerialSys& sys, const std::string& path);

// Why this user may not open path, and what to do about it: the group that
// grants access (usually "dialout"), or the owner when no group does.
std::string permission_advice(const std::string& path);

}  // namespace linux_serial
}  // namespace platform
