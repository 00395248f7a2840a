// Which serial device is port k.
//
// When DWL_PORTS is set (and not empty) it lists the devices of ports 1, 2,
// ... separated by commas: "/dev/ttyUSB0,/dev/ttyUSB1", or the stable names
// under /dev/serial/by-id/. Otherwise port k is the serial device whose I/O
// base address, as the kernel reports it in /sys/class/tty/NAME/port,
// equals ComBase[k] (0x3F8 is ttyS0 on a standard PC).
//
// The system console (the kernel's messages, often a login) is never taken
// by its address: on many machines it is the port at 0x3F8. Named in
// DWL_PORTS it is used, with a warning.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/types.h"

namespace platform {
namespace linux_serial {

struct DeviceChoice {
    std::string device;   // path of the device; empty when none was found
    std::string where;    // how a report names it: the device, and the address it was found by
    std::string problem;  // why there is none, as a sentence about the port
    std::string warning;  // what the user must know about the device used; empty when nothing
};

struct DiscoveryPaths {
    std::string tty_class = "/sys/class/tty";  // its console/active lists the consoles too
    std::string dev = "/dev";
    std::string proc = "/proc";  // its consoles lists the consoles with their device numbers
};

// The terminals the kernel uses as its console: their names and, where
// known, their device numbers.
struct Consoles {
    std::vector<std::string> names;  // "ttyS0"
    std::vector<dev_t> devices;

    // Whether the tty of that name ("ttyS0") is one of them.
    bool include_tty(const std::string& name) const;
    // Whether the device at path is one of them: by the name of the device
    // it is or links to, or by its device number.
    bool include(const std::string& path) const;
};

// From tty_class/console/active and proc/consoles; none when neither can
// be read.
Consoles read_consoles(const DiscoveryPaths& paths);

// Whether a DWL_PORTS value names the devices: set (not nullptr) and not
// blank; a blank one is as if it were not set.
bool ports_listed(const char* ports_env);

// The entries of a DWL_PORTS value, blanks around each removed.
std::vector<std::string> parse_port_list(const std::string& value);

// The DWL_PORTS value that names these devices in port order ("" for a
// port without one; empty entries at the end left out).
std::string port_list_value(const std::vector<std::string>& devices);

// The device whose kernel-reported I/O address is address, or "".
// Address 0 matches nothing: it is what the kernel reports for a port
// without I/O address.
std::string device_at_address(const DiscoveryPaths& paths, u16 address);
// The same device's tty name ("ttyS0"), or "".
std::string tty_at_address(const DiscoveryPaths& paths, u16 address);

// The device of each of the count ports. ports_env is the value of
// DWL_PORTS, or nullptr when it is not set.
std::vector<DeviceChoice> choose_devices(const u16* ComBase, int count, const char* ports_env,
                                         const DiscoveryPaths& paths);

}  // namespace linux_serial
}  // namespace platform
