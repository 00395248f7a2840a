/*
 * Finds the device path of each port, either from a comma-separated list or by matching I/O
 * addresses against those the kernel shows for its ttys, and tells which ttys are consoles.
 * choose_devices joins the parts: it reads the consoles once, then goes one of the two ways for
 * all the ports. By address it looks up every port before it words the console problems, because
 * the list it suggests there names the devices of the other ports too.
 */
#include "platform/linux/port_discovery.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform {
namespace linux_serial {

static std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    // For a string of blanks alone, substr would be given npos as its start and throw.
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

bool ports_listed(const char* ports_env) { return ports_env && trim(ports_env) != ""; }

// Empty entries are kept because the position is the port: "a,,b" gives "a", "" and "b", so b
// stays with the third port. An empty value gives one empty entry, not none.
std::vector<std::string> parse_port_list(const std::string& value) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t comma = value.find(',', start);
        out.push_back(trim(
            value.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

static std::string hex(u16 address) {
    char buf[16];
    snprintf(buf, sizeof buf, "0x%X", address);
    return buf;
}

std::string tty_at_address(const DiscoveryPaths& paths, u16 address) {
    if (address == 0) return "";
    DIR* dir = opendir(paths.tty_class.c_str());
    if (!dir) return "";
    // All matches are gathered instead of returning the first, since readdir promises no order.
    std::vector<std::string> names;
    while (struct dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::ifstream in(paths.tty_class + "/" + name + "/port");
        std::string text;
        // Fails alike for a missing, unreadable or empty port file; such a tty is passed over.
        if (!(in >> text)) continue;
        char* end = nullptr;
        // Base 16 takes the number with or without its prefix: "0x3F8" and "3F8" both give 1016.
        unsigned long value = strtoul(text.c_str(), &end, 16);
        if (end == text.c_str() || value != address) continue;
        names.push_back(name);
    }
    closedir(dir);
    if (names.empty()) return "";
    // Two ttys never share an address; should they, take the same one always.
    std::sort(names.begin(), names.end());
    return names.front();
}

std::string device_at_address(const DiscoveryPaths& paths, u16 address) {
    std::string name = tty_at_address(paths, address);
    return name.empty() ? "" : paths.dev + "/" + name;
}

static std::string base_name(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "4:64" as a device number; false when it is not one.
static bool parse_device_number(const std::string& text, dev_t* out) {
    unsigned major_number = 0, minor_number = 0;
    char rest = 0;
    // rest is there to catch trailing text: "4:64" fills two fields and passes, "4:64x" fills
    // three and is refused.
    if (sscanf(text.c_str(), "%u:%u%c", &major_number, &minor_number, &rest) != 2) return false;
    *out = makedev(major_number, minor_number);
    return true;
}

Consoles read_consoles(const DiscoveryPaths& paths) {
    Consoles c;
    // Both sources below may name the same console, so duplicates are dropped. Names and devices
    // are filled independently: entry k of one list need not belong to entry k of the other.
    auto add_name = [&c](const std::string& name) {
        if (std::find(c.names.begin(), c.names.end(), name) == c.names.end())
            c.names.push_back(name);
    };
    auto add_device = [&c](const std::string& text) {
        dev_t device;
        if (parse_device_number(text, &device) &&
            std::find(c.devices.begin(), c.devices.end(), device) == c.devices.end())
            c.devices.push_back(device);
    };
    // "tty0 ttyS0": the consoles the kernel writes to.
    std::ifstream active(paths.tty_class + "/console/active");
    std::string name;
    while (active >> name) {
        add_name(name);
        std::ifstream number_file(paths.tty_class + "/" + name + "/dev");
        std::string number;
        if (number_file >> number) add_device(number);
    }
    // "ttyS0                -W- (EC p a)    4:64": name first, number last.
    std::ifstream listed(paths.proc + "/consoles");
    std::string line;
    while (std::getline(listed, line)) {
        std::istringstream fields(line);
        std::string first, field, last;
        if (!(fields >> first)) continue;
        add_name(first);
        while (fields >> field) last = field;
        // A line that does not end in a device number still adds its name; its last field, or ""
        // when the name stands alone, does not parse and is ignored.
        add_device(last);
    }
    return c;
}

bool Consoles::include_tty(const std::string& name) const {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool Consoles::include(const std::string& path) const {
    char resolved[PATH_MAX];
    // Links such as those under /dev/serial/by-id are followed to the real name; when the path
    // cannot be resolved, its own last part is compared.
    if (include_tty(base_name(realpath(path.c_str(), resolved) ? resolved : path))) return true;
    struct stat st;
    // Catches a console reached through a device file of another name. st_rdev identifies a device
    // only for device files, hence the type test.
    if (stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
        return std::find(devices.begin(), devices.end(), st.st_rdev) != devices.end();
    return false;
}

std::string port_list_value(const std::vector<std::string>& found) {
    size_t used = found.size();
    while (used > 0 && found[used - 1].empty()) --used;
    // Only empty entries at the end are dropped: "", "/dev/ttyS1", "" becomes ",/dev/ttyS1", which
    // parse_port_list reads back with ttyS1 still second.
    std::string value;
    for (size_t k = 0; k < used; ++k) value += (k ? "," : "") + found[k];
    return value;
}

// ComBase must hold at least count addresses when no list is given; with a list it is not read.
std::vector<DeviceChoice> choose_devices(const u16* ComBase, int count, const char* ports_env,
                                         const DiscoveryPaths& paths) {
    // A negative count cast to size_t would ask for an enormous vector, so it yields no ports.
    std::vector<DeviceChoice> out(count > 0 ? static_cast<size_t>(count) : 0);
    Consoles consoles = read_consoles(paths);
    if (ports_listed(ports_env)) {
        std::vector<std::string> list = parse_port_list(ports_env);
        for (size_t k = 0; k < out.size(); ++k) {
            DeviceChoice& c = out[k];
            // Ports beyond the end of the list keep an empty device and get the problem below;
            // surplus entries are ignored.
            if (k < list.size()) c.device = list[k];
            c.where = c.device;
            if (c.device.empty()) {
                c.problem = "DWL_PORTS names no device for it";
            } else if (consoles.include(c.device)) {
                c.warning = c.device +
                            " is the system console, used because DWL_PORTS names it: "
                            "what the kernel and the console's programs write there reaches "
                            "the module too.";
            }
        }
        return out;
    }

    // Holds consoles too, unlike the device fields, so that the suggested list is complete.
    std::vector<std::string> found(out.size());
    std::vector<size_t> on_console;
    for (size_t k = 0; k < out.size(); ++k) {
        DeviceChoice& c = out[k];
        std::string name = tty_at_address(paths, ComBase[k]);
        if (name.empty()) {
            c.problem = "no serial device has the address " + hex(ComBase[k]) + " (" +
                        paths.tty_class + "/*/port); DWL_PORTS can name its device";
            continue;
        }
        found[k] = paths.dev + "/" + name;
        c.where = found[k] + " (address " + hex(ComBase[k]) + ")";
        if (consoles.include_tty(name) || consoles.include(found[k]))
            on_console.push_back(k);
        else
            c.device = found[k];
    }
    // A second pass, since found is filled only now. The device of these ports stays empty; only
    // where and problem name it.
    for (size_t k : on_console) {
        out[k].problem = out[k].where +
                         " is the system console, which is not taken by its address; to download "
                         "through it all the same, name it in DWL_PORTS (DWL_PORTS=" +
                         port_list_value(found) + ")";
    }
    return out;
}

}  // namespace linux_serial
}  // namespace platform
