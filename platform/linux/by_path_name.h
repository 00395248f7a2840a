// The name udev gives a serial device by the place it is plugged in
// (/dev/serial/by-path/...), for the run's reports: it tells a fixture's
// position, where the device's own name follows the order of plugging.
#pragma once
#include <string>

namespace platform {
namespace linux_serial {

// The link under dev_dir/serial/by-path that leads to the same file as
// device (the first by name when several do); "" when none does or the
// folder is missing. Reads links only: no device is opened.
std::string by_path_name(const std::string& dev_dir, const std::string& device);

// The file a device path leads to, links followed ("/dev/ttyUSB0" for a
// by-id name); the path itself when it cannot be followed.
std::string real_device_path(const std::string& device);

}  // namespace linux_serial
}  // namespace platform
