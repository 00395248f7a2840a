// The machine's calls that need more than a system call: the driver's name
// from sysfs, and a blocking call ended by a timer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>

#include "platform/linux/serial_sys.h"
#include "tests/platform/linux/pty_pair.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

namespace ls = platform::linux_serial;

namespace {

using testsupport::TempDir;

// A sysfs of the test's own, with the device chains the kernel builds for
// a PC's UART (below the serial-base "port" and "ctrl" devices), a USB
// adapter and a CDC-ACM modem.
class FakeSysfs {
public:
    // Parents come before children in this list because mkdir makes one level at a time; the empty
    // entry makes root itself. The chains go in before the nodes, which link to the tty paths that
    // chain() returns.
    FakeSysfs() : root(dir.file("sys")) {
        for (const char* d : {"", "/dev", "/dev/char", "/bus", "/devices"}) make(root + d);
        // The tty lands in devices/pnp0/00:00/00:00:0/00:00:0.0/tty/ttyS0. Walking up from it
        // meets "port", then "ctrl", then "serial", so a lookup that stops at the nearest driver
        // gives the wrong name.
        uart_tty_ = chain("devices/pnp0/00:00",
                          {{"", "serial"}, {"/00:00:0", "ctrl"}, {"/00:00:0/00:00:0.0", "port"}},
                          "/00:00:0/00:00:0.0", "ttyS0");
        usb_tty_ = chain("devices/usb1/1-1/1-1:1.0", {{"", "ftdi_sio"}, {"/ttyUSB0", "ftdi_sio"}},
                         "/ttyUSB0", "ttyUSB0");
        acm_tty_ = chain("devices/usb1/1-2/1-2:1.0", {{"", "cdc_acm"}}, "", "ttyACM0");
        // The numbers must match the makedev() calls in the tests, which find a tty only through
        // these links.
        node(4, 64, uart_tty_);
        node(188, 0, usb_tty_);
        node(166, 0, acm_tty_);
    }
    // The 8250 driver's receive trigger file in the UART's tty directory.
    std::string add_rx_trigger(const char* value) {
        std::string path = root + "/" + uart_tty_ + "/rx_trig_bytes";
        FILE* f = fopen(path.c_str(), "w");
        if (!f) return "";
        fputs(value, f);
        fclose(f);
        return path;
    }
    // Must stay declared before root: members are initialised in declaration order, and root is
    // built from dir.
    TempDir dir;
    std::string root;

private:
    // The result is ignored because the chains share parents such as devices/usb1, so an existing
    // directory is normal. A directory that is really missing shows up when link() fails inside
    // it.
    static void make(const std::string& d) { mkdir(d.c_str(), 0755); }
    static void link(const std::string& target, const std::string& at) {
        if (symlink(target.c_str(), at.c_str()) != 0) ADD_FAILURE() << "symlink " << at;
    }
    // Makes each level of rel in turn: "bus/x/drivers/serial" gives bus, bus/x, bus/x/drivers and
    // then the last one.
    void make_all(const std::string& rel) {
        std::string path = root;
        size_t start = 0;
        while (start < rel.size()) {
            size_t slash = rel.find('/', start);
            path += "/" + rel.substr(start, slash == std::string::npos ? std::string::npos
                                                                       : slash - start);
            make(path);
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
    }
    // Devices below base, each with its driver; the tty hangs below the
    // device at tty_parent. Returns the tty's directory, relative to root.
    std::string chain(const std::string& base,
                      std::vector<std::pair<std::string, std::string>> drivers,
                      const std::string& tty_parent, const std::string& name) {
        for (auto& [sub, driver] : drivers) {
            make_all(base + sub);
            make_all("bus/x/drivers/" + driver);
            // The driver's name appears only as the last part of the link's target, as in sysfs.
            link(root + "/bus/x/drivers/" + driver, root + "/" + base + sub + "/driver");
        }
        std::string tty = base + tty_parent + "/tty/" + name;
        make_all(tty);
        // A relative target is resolved from the directory holding the link, so two levels up from
        // <parent>/tty/<name> is the parent device.
        link("../..", root + "/" + tty + "/device");
        return tty;
    }
    void node(unsigned major, unsigned minor, const std::string& tty) {
        link(root + "/" + tty,
             root + "/dev/char/" + std::to_string(major) + ":" + std::to_string(minor));
    }
    std::string uart_tty_, usb_tty_, acm_tty_;
};

TEST(DriverName, IsTheFirstDriverAboveTheTtyPastTheSerialBaseDevices) {
    FakeSysfs sysfs;
    ls::PosixSerialSys sys(sysfs.root);
    EXPECT_EQ("serial", sys.driver_name(makedev(4, 64)));
    EXPECT_EQ("ftdi_sio", sys.driver_name(makedev(188, 0)));
    EXPECT_EQ("cdc_acm", sys.driver_name(makedev(166, 0)));
    EXPECT_EQ("", sys.driver_name(makedev(136, 3)));  // a pty has no device
}

// A file that can't be opened gives "?", which keeps it apart from an empty one.
std::string contents(const std::string& path) {
    std::string text;
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return "?";
    // c is an int so that a 0xFF byte is not taken for EOF.
    for (int c; (c = fgetc(f)) != EOF;) text += static_cast<char>(c);
    fclose(f);
    return text;
}

TEST(RxTriggerFile, IsFoundInTheTtysDirectoryReadAndWritten) {
    FakeSysfs sysfs;
    ls::PosixSerialSys sys(sysfs.root);
    // Asked before add_rx_trigger() creates the file, so the same device covers both answers.
    EXPECT_EQ("", sys.rx_trigger_path(makedev(4, 64)));  // not every UART has one
    std::string file = sysfs.add_rx_trigger("8\n");
    ASSERT_FALSE(file.empty());
    std::string path = sys.rx_trigger_path(makedev(4, 64));
    EXPECT_NE("", path);
    EXPECT_EQ("", sys.rx_trigger_path(makedev(188, 0)));
    EXPECT_EQ(8, sys.read_rx_trigger(path.c_str()));
    EXPECT_EQ(0, sys.write_rx_trigger(path.c_str(), 14));
    EXPECT_EQ("14", contents(file));
    EXPECT_EQ(14, sys.read_rx_trigger(path.c_str()));
    chmod(file.c_str(), 0444);
    // Root may write despite mode 0444, so the refusal can only be checked as another user.
    if (geteuid() != 0) {
        EXPECT_EQ(-1, sys.write_rx_trigger(path.c_str(), 1));
        EXPECT_EQ(EACCES, errno);
    }
}

// Blocks while the pipe is empty and its write end is open; gives 1 for a byte, or -1 with errno
// set when a signal interrupts it.
int read_a_pipe(void* arg) {
    char c;
    return static_cast<int>(read(*static_cast<int*>(arg), &c, 1));
}

TEST(TimeLimit, EndsABlockingCallAndPutsTheSignalBack) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    auto start = std::chrono::steady_clock::now();
    errno = 0;
    int r = ls::call_with_time_limit(read_a_pipe, &fds[0], 1000);
    // Saved at once, since the calls and checks that follow may change errno.
    int error = errno;
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(-1, r);
    EXPECT_EQ(EINTR, error);
    EXPECT_LT(took, std::chrono::seconds(1));
    struct sigaction now = {};
    // With a null new action this only queries the current one, to show that no handler is left on
    // SIGURG.
    sigaction(SIGURG, nullptr, &now);
    EXPECT_EQ(SIG_DFL, now.sa_handler);
    close(fds[0]);
    close(fds[1]);
}

TEST(TimeLimit, ACallThatReturnsAtOnceIsNotDisturbed) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    // The byte is waiting before the call, so the read has no reason to block and its own result,
    // 1, must come through.
    ASSERT_EQ(1, write(fds[1], "x", 1));
    EXPECT_EQ(1, ls::call_with_time_limit(read_a_pipe, &fds[0], 1000));
    close(fds[0]);
    close(fds[1]);
}

// A pty has no modem lines: the wait returns (in a child with a time limit,
// so that a wait that never ends fails the case instead of hanging it),
// and the timer's signal is put back as it was.
TEST(RearmModemCounting, ReturnsOnADeviceWithoutModemLines) {
    PtyPair pty;
    testsupport::ChildEnd end = testsupport::run_in_child(
        [&] {
            ls::posix_serial_sys().rearm_modem_counting(pty.probe());
            struct sigaction now = {};
            sigaction(SIGURG, nullptr, &now);
            return now.sa_handler == SIG_DFL ? 0 : 1;
        },
        10);
    EXPECT_TRUE(end.exited(0)) << end;
}

}  // namespace
