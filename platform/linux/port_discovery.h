// Which serial device is port k.
//
// When DWL_PORTS is set (and not empty) it lists the devices of ports 1, 2,
// ... separated by commas: "/dev/ttyUSB0,/dev/ttyUSB1", or the stable names
// under /dev/serial/by-id/. Otherwise port k is the serial device whose I/O
// base address, as the kernel reports it in /sys/class/tty/NAME/port,
// equals ComBase[k] (0x3F8 is ttyS0 on a standard PC).
#pragma once
#include <string>
#include <vector>

#include "platform/types.h"

namespace platform {
namespace linux_serial {

struct DeviceChoice {
    std::string device;  // path of the device; empty when none was found
    std::string where;   // how a report names it: the device, and the address it was found by
    std::string problem; // why there is none, as a sentence about the port
};

struct DiscoveryPaths {
    std::string tty_class = "/sys/class/tty";
    std::string dev = "/dev";
};

// The entries of a DWL_PORTS value, blanks around each removed.
std::vector<std::string> parse_port_list(const std::string& value);

// The device whose kernel-reported I/O address is address, or "".
// Address 0 matches nothing: it is what the kernel reports for a port
// without I/O address.
std::string device_at_address(const DiscoveryPaths& paths, u16 address);

// The device of each of the count ports. ports_env is the value of
// DWL_PORTS, or nullptr when it is not set.
std::vector<DeviceChoice> choose_devices(const u16* ComBase, int count, const char* ports_env,
                                         const DiscoveryPaths& paths);

}  // namespace linux_serial
}  // namespace platform
