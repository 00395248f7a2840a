/*
 * Builds the list of serial devices from directory entries, link targets and small text files.
 * list_serial_devices first reads what the devices share (the consoles, three directories of
 * links, the running programs), then walks tty_class once and fills one record per device,
 * matching links by resolved path and locks by file system and inode. The helpers answer an
 * unreadable file or directory with an empty result, so a missing piece leaves its field blank and
 * the walk goes on. Who holds a device is a snapshot and may have changed when the caller acts on
 * it.
 */
#include "platform/linux/port_list.h"

#include <dirent.h>
#include <grp.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/linux/serial_open.h"

namespace platform {
namespace linux_serial {

namespace {

// The names come in readdir's order, which is not sorted; callers that need an order sort for
// themselves. A directory that cannot be opened looks like an empty one.
std::vector<std::string> entries_of(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") out.push_back(name);
    }
    closedir(d);
    return out;
}

// Reading by word drops the newline that ends a sysfs value. A missing or empty file gives "", and
// a name with a blank in it is cut there.
std::string first_word(const std::string& path) {
    std::ifstream in(path);
    std::string word;
    in >> word;
    return word;
}

// realpath needs the target to exist, so a dangling link gives "" here, just as a missing file
// does.
std::string resolved(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? buf : "";
}

// lstat does not follow the link, so a link counts as present even when its target is gone.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// "ttyS2" before "ttyS10", and "ttyS*" before "ttyUSB*".
bool by_name(const SerialDeviceInfo& a, const SerialDeviceInfo& b) {
    // "ttyS10" becomes ("ttyS", 10) and "ttyS2" becomes ("ttyS", 2), so the numbers compare as
    // numbers and not as text. A name without digits at its end gets -1 and sorts before the same
    // name with 0.
    auto split = [](const std::string& s) {
        size_t digits = s.find_last_not_of("0123456789") + 1;
        long n = digits < s.size() ? std::atol(s.c_str() + digits) : -1;
        return std::make_pair(s.substr(0, digits), n);
    };
    return split(a.name) < split(b.name);
}

// The first class that fits decides alone, as in the kernel's own mode check: with mode 0060 the
// owner is refused even when he is also in the group. Both read and write are needed, because the
// port is opened for both.
bool may_open(const struct stat& st, const UserIdentity& user) {
    if (user.uid == 0) return true;
    const mode_t rw_owner = S_IRUSR | S_IWUSR, rw_group = S_IRGRP | S_IWGRP,
                 rw_other = S_IROTH | S_IWOTH;
    if (st.st_uid == user.uid) return (st.st_mode & rw_owner) == rw_owner;
    if (std::find(user.groups.begin(), user.groups.end(), st.st_gid) != user.groups.end())
        return (st.st_mode & rw_group) == rw_group;
    return (st.st_mode & rw_other) == rw_other;
}

// The first string of a row must equal the first word of /proc/PID/comm exactly. The kernel cuts
// that name to 15 characters, so a longer one here would never match.
const SerialProber kSerialProbers[] = {
    {"ModemManager",
     "opens new serial devices (ttyUSB, ttyACM) and sends AT commands to them to find modems, "
     "which corrupts or fails a download it races",
     "keep it away from the station's ports with the rules of dwl-ports --udev-rules "
     "(ENV{ID_MM_DEVICE_IGNORE}=\"1\"), or stop it: sudo systemctl disable --now ModemManager"},
    {"brltty",
     "takes USB serial adapters that it mistakes for braille displays (CH341, CP210x and others) "
     "and holds them",
     "remove it where no braille display is used: sudo apt remove brltty"},
};

// The serial devices' stable names under dir: each link and its target.
std::vector<std::pair<std::string, std::string>> links_in(const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> links;
    for (const std::string& link : entries_of(dir))
        links.emplace_back(dir + "/" + link, resolved(dir + "/" + link));
    // Sorted by link name, so that names_of keeps that order and by_path_name can take the front
    // as the first by name.
    std::sort(links.begin(), links.end());
    return links;
}

std::vector<std::string> names_of(const std::vector<std::pair<std::string, std::string>>& links,
                                  const std::string& target) {
    std::vector<std::string> names;
    // An empty target must match nothing: dangling links resolve to "" too, and a device without a
    // file would otherwise collect them all.
    for (const auto& l : links)
        if (!target.empty() && l.second == target) names.push_back(l.first);
    return names;
}

// "1-1.2:1.0": bus, ports, configuration and interface of a USB interface.
bool usb_interface_name(const std::string& s) {
    size_t dash = s.find('-'), colon = s.find(':');
    if (dash == std::string::npos || colon == std::string::npos || dash == 0 || colon < dash)
        return false;
    // In "1-1.2:1.0" the dash is at 1 and the colon at 5: digits up to the dash, digits and dots
    // up to the colon, and the same to the end. A PCI address such as "0000:00:14.0" has no dash
    // and was refused above.
    return s.find_first_not_of("0123456789") == dash &&
           s.find_first_not_of("0123456789.", dash + 1) == colon &&
           s.find_first_not_of("0123456789.", colon + 1) == std::string::npos;
}

// Where the tty sits in sysfs (class/tty/NAME is a link into devices/).
void note_place(const std::string& dir, SerialDeviceInfo& d) {
    std::string place = resolved(dir);
    // Cuts off whatever precedes the devices tree, so the path starts with "/devices/" wherever
    // sysfs is mounted.
    size_t at = place.find("/devices/");
    if (at != std::string::npos) d.devpath = place.substr(at);
    std::string device = resolved(dir + "/device");
    std::istringstream parts(device);
    // The last matching part wins, which is the interface closest to the tty.
    for (std::string part; std::getline(parts, part, '/');)
        if (usb_interface_name(part)) d.usb_interface = part;
    if (!d.usb_interface.empty()) d.usb_port_number = first_word(dir + "/device/port_number");
}

std::string group_of(gid_t gid) {
    struct group g;
    struct group* found = nullptr;
    char buf[4096];
    if (getgrgid_r(gid, &g, buf, sizeof buf, &found) == 0 && found) return found->gr_name;
    return std::to_string(gid);
}

std::vector<RunningProber> running_probers(const std::string& proc) {
    std::vector<RunningProber> out;
    for (const std::string& pid : entries_of(proc)) {
        // Only the all-digit entries of /proc are processes; "self", "locks" and the like are
        // passed over.
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process that ended since the listing has no comm to read; the word is then "" and
        // matches no row.
        if (const SerialProber* p = serial_prober(first_word(proc + "/" + pid + "/comm")))
            out.push_back(RunningProber{p, pid});
    }
    // Compared as numbers, so pid 999 comes before 1000; text order would turn them round.
    std::sort(out.begin(), out.end(), [](const RunningProber& a, const RunningProber& b) {
        return std::atol(a.pid.c_str()) < std::atol(b.pid.c_str());
    });
    return out;
}

std::string program_name(const std::string& proc, const std::string& pid) {
    std::string comm = first_word(proc + "/" + pid + "/comm");
    return (comm.empty() ? "a program" : comm) + " (pid " + pid + ")";
}

// A lock on the device file (dwl's flock among them), from proc/locks:
// "1: FLOCK  ADVISORY  WRITE 1234 00:05:85 0 EOF", the file as
// major:minor:inode of the file system (in hexadecimal) and its inode.
std::string locked_by(const std::string& proc, const struct stat& st) {
    std::ifstream in(proc + "/locks");
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("->") != std::string::npos) continue;  // a waiter, not a holder
        std::istringstream fields(line);
        std::string id, kind, mode, access, pid, file;
        if (!(fields >> id >> kind >> mode >> access >> pid >> file)) continue;
        unsigned fs_major = 0, fs_minor = 0;
        unsigned long long inode = 0;
        // "00:05:85" gives major 0, minor 5 and inode 85; the first two are read as hexadecimal,
        // the inode as decimal.
        if (sscanf(file.c_str(), "%x:%x:%llu", &fs_major, &fs_minor, &inode) != 3) continue;
        // The lock is on the device file's inode, so it is compared with st_dev, the file system
        // that holds the file, and not with st_rdev, the device number.
        if (makedev(fs_major, fs_minor) == st.st_dev && inode == st.st_ino)
            return "locked by " + program_name(proc, pid);
    }
    return "";
}

// A process with the device open, from proc/PID/fd (only the user's own
// processes can be seen, all of them by root).
std::string opened_by(const std::string& proc, const std::string& device) {
    std::string target = resolved(device);
    if (target.empty()) return "";
    // This process is left out, so a port it has open itself is not reported as held.
    std::string own = std::to_string(getpid());
    for (const std::string& pid : entries_of(proc)) {
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == own) continue;
        std::string fds = proc + "/" + pid + "/fd";
        // A process whose fd directory may not be read yields no entries and is passed over
        // silently. Sockets and pipes resolve to "", which cannot equal the non-empty target.
        for (const std::string& fd : entries_of(fds))
            if (resolved(fds + "/" + fd) == target) return "open in " + program_name(proc, pid);
    }
    return "";
}

}  // namespace

// The row lives in a static table, so RunningProber can keep the pointer for as long as the
// program runs.
const SerialProber* serial_prober(const std::string& comm) {
    for (const SerialProber& p : kSerialProbers)
        if (comm == p.comm) return &p;
    return nullptr;
}

UserIdentity UserIdentity::current() {
    UserIdentity u;
    // The effective ids, because those are what the kernel checks when a file is opened.
    u.uid = geteuid();
    u.groups.push_back(getegid());
    // The first call only asks for the count. If either call fails, the primary group alone
    // remains.
    int n = getgroups(0, nullptr);
    if (n > 0) {
        std::vector<gid_t> more(static_cast<size_t>(n));
        n = getgroups(n, more.data());
        if (n > 0) u.groups.insert(u.groups.end(), more.begin(), more.begin() + n);
    }
    return u;
}

std::string by_path_name(const DiscoveryPaths& paths, const std::string& device) {
    std::vector<std::string> names =
        names_of(links_in(paths.dev + "/serial/by-path"), resolved(device));
    return names.empty() ? "" : names.front();
}

std::string real_device_path(const std::string& device) {
    std::string target = resolved(device);
    return target.empty() ? device : target;
}

std::string uart_type_name(int type) {
    static const char* const kNames[] = {
        "unknown", "8250",    "16450",  "16550",  "16550A", "Cirrus", "16650", "16650V2",
        "16750",   "Startech", "16C950", "16654", "16850",  "RSA",    "NS16550A"};
    // The type is the index into the table, so the order of the names matters: 4 gives "16550A",
    // while 15 is past the end and gives "type 15".
    if (type >= 0 && type < static_cast<int>(sizeof kNames / sizeof kNames[0]))
        return kNames[type];
    return "type " + std::to_string(type);
}

SerialDeviceList list_serial_devices(SerialSys& sys, const DiscoveryPaths& paths,
                                     const UserIdentity& user) {
    SerialDeviceList list;
    Consoles consoles = read_consoles(paths);
    const auto by_id = links_in(paths.dev + "/serial/by-id");
    const auto by_path = links_in(paths.dev + "/serial/by-path");
    const auto positions = links_in(paths.dev + "/dwl");
    list.probers = running_probers(paths.proc);

    for (const std::string& name : entries_of(paths.tty_class)) {
        std::string dir = paths.tty_class + "/" + name;
        // Virtual terminals, ptmx and the console alias have no device.
        if (!exists(dir + "/device")) continue;
        std::string type = first_word(dir + "/type");
        // A USB port has no type file, so its type is "" and not "0", and it stays in the list.
        if (type == "0") {
            ++list.without_uart;
            continue;
        }
        SerialDeviceInfo d;
        d.name = name;
        d.device = paths.dev + "/" + name;
        if (!type.empty()) d.uart = uart_type_name(std::atoi(type.c_str()));
        std::string port = first_word(dir + "/port");
        // Base 16 accepts the 0x prefix: "0x3F8" gives 1016.
        if (!port.empty()) d.io_address = static_cast<u32>(std::strtoul(port.c_str(), nullptr, 16));
        unsigned dev_major = 0, dev_minor = 0;
        if (sscanf(first_word(dir + "/dev").c_str(), "%u:%u", &dev_major, &dev_minor) == 2)
            d.driver = sys.driver_name(makedev(dev_major, dev_minor));
        d.console = consoles.include_tty(name) || consoles.include(d.device);
        std::string target = resolved(d.device);
        d.by_id = names_of(by_id, target);
        d.by_path = names_of(by_path, target);
        d.positions = names_of(positions, target);
        note_place(dir, d);
        struct stat st;
        d.node = ::stat(d.device.c_str(), &st) == 0;
        if (!d.node) {
            d.access = "no device file " + d.device;
        } else {
            d.group = group_of(st.st_gid);
            d.may_open = may_open(st, user);
            if (!d.may_open) d.access = permission_advice(d.device);
            // The lock table is asked first because it is one file and also shows other users'
            // locks; the walk through every process's descriptors runs only when it names no
            // holder.
            d.held = locked_by(paths.proc, st);
            if (d.held.empty()) d.held = opened_by(paths.proc, d.device);
        }
        list.devices.push_back(d);
    }
    std::sort(list.devices.begin(), list.devices.end(), by_name);
    return list;
}

}  // namespace linux_serial
}  // namespace platform
