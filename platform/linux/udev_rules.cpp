/*
 * Turns the devices chosen for the ports into the text of a udev rules file, which is only
 * returned, not installed. Each choice is looked up in the discovered list by resolved path, then
 * gets either a rule built from its place keys or a comment with the reason it has none. Port
 * numbers follow the position in the choices, so a port without a rule does not shift the later
 * ones.
 */
#include "platform/linux/udev_rules.h"

#include <limits.h>
#include <stdlib.h>

#include <algorithm>

namespace platform {
namespace linux_serial {

namespace {

// The file goes before ModemManager's own rules (77-mm-*.rules,
// 80-mm-candidate.rules), which read ID_MM_DEVICE_IGNORE.
const char kHead[] =
    "# udev rules from dwl-ports --udev-rules: each fixture position's serial device\n"
    "# gets a stable name, /dev/dwl/K for port K, by the place it is plugged in (its\n"
    "# USB port, or for a UART not on USB its device path) whatever adapter sits\n"
    "# there; the group and mode let the station's users open it, and ModemManager\n"
    "# keeps away from it. To install (the number must stay below 77):\n"
    "#   sudo cp THIS-FILE /etc/udev/rules.d/70-dwl-ports.rules\n"
    "#   sudo udevadm control --reload\n"
    "#   sudo udevadm trigger --subsystem-match=tty --action=add\n";

const char kGroup[] = "dialout";  // where the device's own group is root

// realpath needs the path to exist; on failure the result is empty, which listed() takes as no
// match.
std::string resolved(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? buf : "";
}

// Both sides are resolved, so a choice given as a symlink still finds its tty. The pointer leads
// into list.devices, and udev_rules() compares such pointers to spot a device chosen twice.
const SerialDeviceInfo* listed(const SerialDeviceList& list, const std::string& device) {
    std::string target = resolved(device);
    for (const SerialDeviceInfo& d : list.devices)
        if (!target.empty() && resolved(d.device) == target) return &d;
    return nullptr;
}

// The keys that find the device by its place; "" when its place is unknown.
std::string place_keys(const SerialDeviceInfo& d) {
    if (!d.usb_interface.empty()) {
        // DEVPATH is the tty's own; ATTRS may then match its parent, the
        // adapter's port (udev matches all parent keys on one device).
        std::string keys = "DEVPATH==\"*/" + d.usb_interface + "/*\"";
        if (!d.usb_port_number.empty()) keys += ", ATTRS{port_number}==\"" + d.usb_port_number + "\"";
        return keys;
    }
    if (!d.devpath.empty()) return "DEVPATH==\"" + d.devpath + "\"";
    return "";
}

std::string where(const SerialDeviceInfo& d) {
    std::string s = d.device + (d.driver.empty() ? "" : ", driver " + d.driver);
    if (!d.by_path.empty()) s += ", " + d.by_path.front();
    if (!d.usb_interface.empty()) s += ", USB interface " + d.usb_interface;
    return s;
}

}  // namespace

std::string position_link(int port) { return "dwl/" + std::to_string(port); }

std::string udev_rules(const std::vector<DeviceChoice>& choices, const SerialDeviceList& list,
                       bool* missing) {
    std::string text = kHead;
    std::vector<std::string> names(choices.size());
    std::vector<const SerialDeviceInfo*> taken;
    bool without = false;
    for (size_t k = 0; k < choices.size(); ++k) {
        const int port = static_cast<int>(k + 1);
        const DeviceChoice& c = choices[k];
        std::string head = "\n# serial " + std::to_string(port) + ": ";
        const SerialDeviceInfo* d = c.device.empty() ? nullptr : listed(list, c.device);
        std::string why;
        if (c.device.empty())
            why = c.problem;
        else if (!d)
            why = c.device + " is not a serial device of this machine's sysfs";
        else if (d->console)
            why = d->device + " is the system console";
        else if (std::find(taken.begin(), taken.end(), d) != taken.end())
            why = d->device + " is an earlier port's device";
        std::string keys = d && why.empty() ? place_keys(*d) : "";
        if (why.empty() && keys.empty())
            why = d->device + " has no place in sysfs to be found by";
        if (!why.empty()) {
            // Skipping the rest leaves names[k] empty, so the port keeps its position in the list
            // below.
            text += head + "no rule: " + why + "\n";
            without = true;
            continue;
        }
        // Recorded only once the port gets a rule, so a device refused for another reason does not
        // count as taken.
        taken.push_back(d);
        // Mode 0660 shuts out everyone outside the group, so a root group would keep ordinary
        // users from the device.
        std::string group = d->group.empty() || d->group == "root" ? kGroup : d->group;
        text += head + where(*d) + "\n";
        // The == keys must all match; += adds the name beside the links other rules give. udev
        // takes SYMLINK relative to /dev, hence the prefix added only to names[k].
        text += "SUBSYSTEM==\"tty\", " + keys + ", SYMLINK+=\"" + position_link(port) +
                "\", GROUP=\"" + group + "\", MODE=\"0660\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n";
        names[k] = "/dev/" + position_link(port);
    }
    std::string value = port_list_value(names);
    text += "\n# With the rules in place, the run's ports by position:\n";
    text += value.empty() ? "# (no port has a rule)\n" : "# DWL_PORTS=" + value + "\n";
    if (missing) *missing = without;
    return text;
}

}  // namespace linux_serial
}  // namespace platform
