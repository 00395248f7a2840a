/*
 * Both functions follow links with realpath, and the search compares the resolved paths as text,
 * so a link matches when it and the device end at the same canonical path.
 */
#include "platform/linux/by_path_name.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

namespace platform {
namespace linux_serial {

std::string real_device_path(const std::string& device) {
    char buf[PATH_MAX];
    return realpath(device.c_str(), buf) ? std::string(buf) : device;
}

std::string by_path_name(const std::string& dev_dir, const std::string& device) {
    const std::string dir = dev_dir + "/serial/by-path";
    DIR* d = opendir(dir.c_str());
    if (!d) return "";
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    // readdir returns names in no guaranteed order; sorting makes the choice repeatable when
    // several links match.
    std::sort(names.begin(), names.end());
    char want[PATH_MAX], got[PATH_MAX];
    if (!realpath(device.c_str(), want)) return "";
    for (const std::string& name : names) {
        std::string link = dir + "/" + name;
        // A dangling link fails realpath and is passed over, so it cannot end the search.
        if (realpath(link.c_str(), got) && std::string(got) == want) return link;
    }
    return "";
}

}  // namespace linux_serial
}  // namespace platform
