// Rules for udev that tie the station's ports to the fixture's positions:
// port K's device gets the name /dev/dwl/K by the place it is plugged in
// (the USB interface it hangs off, or for a UART not on USB its device
// path), whatever adapter sits there; with the group and mode that let
// the station's users open it, and ModemManager told to keep away
// (ENV{ID_MM_DEVICE_IGNORE}). dwl-ports --udev-rules prints them.
#pragma once
#include <string>
#include <vector>

#include "platform/linux/port_discovery.h"
#include "platform/linux/port_list.h"

namespace platform {
namespace linux_serial {

// The name a position's rule gives its device, under /dev: "dwl/3".
std::string position_link(int port);

// The rules file for the devices chosen for ports 1, 2, ... (as the list
// shows them), ending with the DWL_PORTS line that names the positions.
// A port without a device, the system console, or a device that an
// earlier port has gets no rule, only a comment that says why; *missing
// (when not nullptr) says whether any port went without one.
std::string udev_rules(const std::vector<DeviceChoice>& choices, const SerialDeviceList& list,
                       bool* missing = nullptr);

}  // namespace linux_serial
}  // namespace platform
