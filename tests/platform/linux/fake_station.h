// A station's sysfs, /dev and /proc laid out by a test: ttys with their
// kernel files (port, type, dev), a device with its driver link, device
// files with an owner group and mode, stable names under serial/by-id,
// the consoles, and programs holding a device (proc/locks, proc/PID/fd).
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
};

class FakeStation {
public:
    FakeStation() {
        paths.tty_class = dir.file("sys/class/tty");
        paths.dev = dir.file("dev");
        paths.proc = dir.file("proc");
        for (const char* d : {"sys", "sys/class", "sys/class/tty", "sys/dev", "sys/dev/char",
                              "sys/devices", "sys/bus", "dev", "dev/serial", "dev/serial/by-id",
                              "proc"})
            mkdir(dir.file(d).c_str(), 0755);
    }

    // sysfs as the machine's calls see it (the driver names).
    std::string sys_root() const { return dir.file("sys"); }
    std::string device(const std::string& name) const { return paths.dev + "/" + name; }

    void add(const FakeTty& t) {
        std::string d = paths.tty_class + "/" + t.name;
        mkdir(d.c_str(), 0755);
        if (t.port) std::ofstream(d + "/port") << t.port << "\n";
        if (t.type) std::ofstream(d + "/type") << t.type << "\n";
        if (t.number) {
            std::ofstream(d + "/dev") << t.number << "\n";
            (void)!symlink(d.c_str(), (dir.file("sys/dev/char/") + t.number).c_str());
        }
        if (t.driver) {
            std::string dev_dir = dir.file("sys/devices/") + t.name;
            std::string drv_dir = dir.file("sys/bus/") + t.driver;
            mkdir(dev_dir.c_str(), 0755);
            mkdir(drv_dir.c_str(), 0755);
            (void)!symlink(drv_dir.c_str(), (dev_dir + "/driver").c_str());
            (void)!symlink(dev_dir.c_str(), (d + "/device").c_str());
        }
        std::string node = device(t.name);
        std::ofstream(node).flush();
        (void)!chown(node.c_str(), 0, t.gid);
        chmod(node.c_str(), t.mode);
        if (t.by_id)
            (void)!symlink(node.c_str(), (paths.dev + "/serial/by-id/" + t.by_id).c_str());
    }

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
