// The machine's serial devices as sysfs, /dev and /proc show them, opening
// none of them: what a person setting up a station needs to know before
// naming ports for dwl (dwl-ports's list).
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/linux/port_discovery.h"
#include "platform/linux/serial_sys.h"
#include "platform/types.h"

namespace platform {
namespace linux_serial {

// Who would open the devices: the process's user and groups, or a test's.
struct UserIdentity {
    uid_t uid = 0;
    std::vector<gid_t> groups;  // the primary group included
    static UserIdentity current();
};

struct SerialDeviceInfo {
    std::string name;                // "ttyS0", as in /sys/class/tty
    std::string device;              // "/dev/ttyS0"
    std::vector<std::string> by_id;  // its stable names under /dev/serial/by-id (the adapter)
    std::vector<std::string> by_path;    // under /dev/serial/by-path (where it is plugged in)
    std::vector<std::string> positions;  // fixture names under /dev/dwl (udev_rules.h)
    // Its place in sysfs, for rules that follow the place rather than the
    // adapter: the USB interface it hangs off ("1-1.2:1.0"; "" when not on
    // USB), the port number of a multi-port adapter's port ("" when none),
    // and its device path ("/devices/pci0000:00/.../tty/ttyS4"; "" unknown).
    std::string usb_interface;
    std::string usb_port_number;
    std::string devpath;
    std::string driver;              // "" when sysfs names none
    u32 io_address = 0;              // 0: the kernel gives none (USB, memory-mapped)
    std::string uart;                // "16550A"; "" when the kernel gives no type
    bool console = false;            // the system console: never to be used
    bool node = false;               // the device file exists
    bool may_open = false;           // this user may open it
    std::string access;              // when not: why, and the group that grants it
    std::string held;                // another program holds it, as far as can be seen
    std::string group;               // of the device file; "" when there is none
};

// A program that opens serial devices of its own accord and so races a
// download: one row per program, as /proc/PID/comm names it.
struct SerialProber {
    const char* comm;    // "ModemManager"
    const char* what;    // what it does to a serial device
    const char* remedy;  // how a station keeps it away
};
// The row of comm, or nullptr.
const SerialProber* serial_prober(const std::string& comm);

// Such a program, running.
struct RunningProber {
    const SerialProber* kind = nullptr;
    std::string pid;
};

struct SerialDeviceList {
    std::vector<SerialDeviceInfo> devices;
    // The 8250 driver's ports with no UART behind them (type "unknown"),
    // which the kernel registers all the same (ttyS1 ... ttyS31).
    int without_uart = 0;
    // Programs that open serial devices of their own accord, running now
    // (from proc/PID/comm, which every user can read).
    std::vector<RunningProber> probers;
};

// Reads tty_class, dev, proc (and sysfs through sys.driver_name); never
// opens a device: only stat, readlink and the files of sysfs and /proc.
SerialDeviceList list_serial_devices(SerialSys& sys, const DiscoveryPaths& paths,
                                     const UserIdentity& user);

// The link under dev/serial/by-path that leads to the same file as device
// (the first by name when several do), the place it is plugged in, for the
// run's report; "" when there is none. Reads links only.
std::string by_path_name(const DiscoveryPaths& paths, const std::string& device);
// The file a device path leads to, links followed ("/dev/ttyUSB0" for a
// by-id name); the path itself when it cannot be followed.
std::string real_device_path(const std::string& device);

// The name of an 8250 UART type (sysfs "type": 4 is "16550A").
std::string uart_type_name(int type);

}  // namespace linux_serial
}  // namespace platform
