#include "platform/linux/port_discovery.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace platform {
namespace linux_serial {

static std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

std::vector<std::string> parse_port_list(const std::string& value) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t comma = value.find(',', start);
        out.push_back(trim(value.substr(start, comma == std::string::npos ? std::string::npos
                                                                           : comma - start)));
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

std::string device_at_address(const DiscoveryPaths& paths, u16 address) {
    if (address == 0) return "";
    DIR* dir = opendir(paths.tty_class.c_str());
    if (!dir) return "";
    std::vector<std::string> names;
    while (struct dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::ifstream in(paths.tty_class + "/" + name + "/port");
        std::string text;
        if (!(in >> text)) continue;
        char* end = nullptr;
        unsigned long value = strtoul(text.c_str(), &end, 16);
        if (end == text.c_str() || value != address) continue;
        names.push_back(name);
    }
    closedir(dir);
    if (names.empty()) return "";
    // Two ttys never share an address; should they, take the same one always.
    std::sort(names.begin(), names.end());
    return paths.dev + "/" + names.front();
}

std::vector<DeviceChoice> choose_devices(const u16* ComBase, int count, const char* ports_env,
                                         const DiscoveryPaths& paths) {
    std::vector<DeviceChoice> out(count > 0 ? count : 0);
    bool listed = ports_env && trim(ports_env) != "";
    std::vector<std::string> list;
    if (listed) list = parse_port_list(ports_env);
    for (int k = 0; k < count; ++k) {
        DeviceChoice& c = out[k];
        if (listed) {
            if (k < static_cast<int>(list.size())) c.device = list[k];
            c.where = c.device;
            if (c.device.empty()) c.problem = "DWL_PORTS names no device for it";
            continue;
        }
        c.device = device_at_address(paths, ComBase[k]);
        if (c.device.empty()) {
            c.problem = "no serial device has the address " + hex(ComBase[k]) + " (" +
                        paths.tty_class + "/*/port); DWL_PORTS can name its device";
        } else {
            c.where = c.device + " (address " + hex(ComBase[k]) + ")";
        }
    }
    return out;
}

}  // namespace linux_serial
}  // namespace platform
