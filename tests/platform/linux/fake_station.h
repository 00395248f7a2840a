// A station's sysfs, /dev and /proc laid out by a test: ttys with their
// kernel files (port, type, dev) where sysfs has them (class/tty/NAME a
// link to devices/.../tty/NAME, whose device link is the tty's parent), a
// device with its driver link, device files with an owner group and mode,
// stable names under serial/by-id and serial/by-path, the consoles, and
// programs running or holding a device (proc/PID/comm, proc/locks,
// proc/PID/fd).
// Nothing in it is a real device; the list of its devices opens none.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/linux/port_discovery.h"
#include "platform/linux/serial_sys.h"
#include "tests/support/scratch_dir.h"

struct FakeTty {
    std::string name;                 // "ttyS0"
    const char* port = nullptr;       // the port file ("0x3F8"); nullptr: none (USB)
    const char* type = nullptr;       // the type file ("4"); nullptr: none
    const char* number = nullptr;     // the dev file ("4:64")
    const char* driver = nullptr;     // the device's driver; nullptr: no device at all
    mode_t mode = 0660;               // of the device file
    gid_t gid = 20;                   // its group (dialout on Debian)
    const char* by_id = nullptr;      // a stable name under dev/serial/by-id
    const char* by_path = nullptr;    // a name under dev/serial/by-path
    // The parent device's place under sys/devices ("pci0000:00/.../1-1.2:1.0/ttyUSB0");
    // nullptr: sys/devices/NAME.
    const char* place = nullptr;
    const char* port_number = nullptr;  // the parent's port_number file
};

class FakeStation {
public:
    FakeStation() {
        paths.tty_class = dir.file("sys/class/tty");
        paths.dev = dir.file("dev");
        paths.proc = dir.file("proc");
        for (const char* d : {"sys", "sys/class", "sys/class/tty", "sys/dev", "sys/dev/char",
                              "sys/devices", "sys/devices/virtual", "sys/devices/virtual/tty",
                              "sys/bus", "dev", "dev/serial", "dev/serial/by-id",
                              "dev/serial/by-path", "proc"})
            mkdir(dir.file(d).c_str(), 0755);
    }

    // sysfs as the machine's calls see it (the driver names).
    std::string sys_root() const { return dir.file("sys"); }
    std::string device(const std::string& name) const { return paths.dev + "/" + name; }

    void add(const FakeTty& t) {
        // The tty's own folder: under its parent device, or a virtual one.
        std::string parent = dir.file("sys/devices/") + (t.place ? t.place : t.name);
        std::string d = t.driver ? parent + "/tty/" + t.name
                                 : dir.file("sys/devices/virtual/tty/") + t.name;
        make_dirs(d);
        (void)!symlink(d.c_str(), (paths.tty_class + "/" + t.name).c_str());
        if (t.port) std::ofstream(d + "/port") << t.port << "\n";
        if (t.type) std::ofstream(d + "/type") << t.type << "\n";
        if (t.number) {
            std::ofstream(d + "/dev") << t.number << "\n";
            (void)!symlink(d.c_str(), (dir.file("sys/dev/char/") + t.number).c_str());
        }
        if (t.driver) {
            std::string drv_dir = dir.file("sys/bus/") + t.driver;
            mkdir(drv_dir.c_str(), 0755);
            (void)!symlink(drv_dir.c_str(), (parent + "/driver").c_str());
            (void)!symlink(parent.c_str(), (d + "/device").c_str());
            if (t.port_number) std::ofstream(parent + "/port_number") << t.port_number << "\n";
        }
        std::string node = device(t.name);
        std::ofstream(node).flush();
        (void)!chown(node.c_str(), 0, t.gid);
        chmod(node.c_str(), t.mode);
        if (t.by_id)
            (void)!symlink(node.c_str(), (paths.dev + "/serial/by-id/" + t.by_id).c_str());
        if (t.by_path)
            (void)!symlink(node.c_str(), (paths.dev + "/serial/by-path/" + t.by_path).c_str());
    }

    // A link under dev/ to a device, as a udev rule's SYMLINK+= makes it
    // ("dwl/1" -> ../ttyUSB0).
    void link(const std::string& name, const std::string& to) {
        std::string at = paths.dev + "/" + name;
        make_dirs(at.substr(0, at.rfind('/')));
        (void)!symlink(device(to).c_str(), at.c_str());
    }

    // A program running, seen by its name only.
    void running(const char* pid, const char* comm) { program(pid, comm); }

    void consoles(const char* active, const char* proc_consoles) {
        mkdir((paths.tty_class + "/console").c_str(), 0755);
        std::ofstream(paths.tty_class + "/console/active") << active << "\n";
        std::ofstream(paths.proc + "/consoles") << proc_consoles;
    }

    // A program that holds the device by a lock (as dwl's flock shows in
    // proc/locks) or by an open descriptor.
    void locked(const std::string& name, const char* pid, const char* comm) {
        struct stat st;
        stat(device(name).c_str(), &st);
        char line[160];
        snprintf(line, sizeof line, "1: FLOCK  ADVISORY  WRITE %s %02x:%02x:%llu 0 EOF\n", pid,
                 major(st.st_dev), minor(st.st_dev), static_cast<unsigned long long>(st.st_ino));
        std::ofstream(paths.proc + "/locks", std::ios::app) << line;
        program(pid, comm);
    }
    void opened(const std::string& name, const char* pid, const char* comm) {
        program(pid, comm);
        std::string fd = paths.proc + "/" + pid + "/fd";
        mkdir(fd.c_str(), 0755);
        (void)!symlink(device(name).c_str(), (fd + "/3").c_str());
    }

    testsupport::TempDir dir;
    platform::linux_serial::DiscoveryPaths paths;

private:
    static void make_dirs(const std::string& path) {
        for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
            mkdir(path.substr(0, at).c_str(), 0755);
        mkdir(path.c_str(), 0755);
    }
    void program(const char* pid, const char* comm) {
        std::string p = paths.proc + "/" + pid;
        mkdir(p.c_str(), 0755);
        std::ofstream(p + "/comm") << comm << "\n";
    }
};

// The machine's calls on the station's sysfs, counting every device open:
// the list must make none.
class OpenCountingSys : public platform::linux_serial::PosixSerialSys {
public:
    explicit OpenCountingSys(const std::string& sys_root) : PosixSerialSys(sys_root) {}
    int open(const char* path, int flags) override {
        ++opens;
        return PosixSerialSys::open(path, flags);
    }
    int opens = 0;
};
