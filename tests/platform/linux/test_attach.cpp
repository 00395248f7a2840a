// Attaching the run's ports: each port that cannot be used is reported
// once with its reason and left out, and the others still complete.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <fstream>
#include <memory>

#include "common/config/run_config.h"
#include "dwl/pc_dwl.h"
#include "platform/linux/linux_serial.h"
#include "platform/real_clock.h"
#include "platform/uart_regs.h"
#include "tests/platform/linux/fake_serial_sys.h"
#include "tests/platform/linux/pty_pair.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/strict_serial_sys.h"
#include "uart/abort_key/pc_kbhdl.h"
#include "uart/pc_uart.h"

namespace ls = platform::linux_serial;

namespace {

using testsupport::TempDir;

// The bus and clock installed as the platform, and the run's ports.
class AttachRig {
public:
    AttachRig() {
        reset_all_state();
        platform::Platform p;
        p.bus = &bus;
        p.clock = &clock;
        previous_ = platform::install(p);
        options.report = report.stream();
    }
    ~AttachRig() {
        ports.release();
        platform::install(previous_);
    }
    // The reason the ports were refused, or "".
    std::string attach(std::vector<u16> bases, const std::string& dwl_ports) {
        options.ports = dwl_ports;
        return attach_by_address(std::move(bases));
    }
    std::string attach_by_address(std::vector<u16> bases) {
        run.NumberCom = static_cast<s8>(bases.size());
        for (size_t k = 0; k < bases.size(); ++k) run.ComBase[k] = bases[k];
        return ports.attach(bus, run.ComBase, run.NumberCom, options);
    }
    bool reads_as_absent(u16 base) {
        return bus.in(base + uart_regs::kLsr) == 0xFF && bus.in(base + uart_regs::kMsr) == 0xFF;
    }

    platform::IoBus bus;
    platform::RealClock clock;
    ReportCapture report;
    ls::AttachOptions options;
    ls::LinuxSerialPorts ports;

private:
    platform::Platform previous_;
};

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

int lines_naming(const std::string& text, const std::string& who) {
    int n = 0;
    for (size_t at = text.find(who); at != std::string::npos; at = text.find(who, at + 1))
        if (at == 0 || text[at - 1] == '\n') ++n;
    return n;
}

TEST(Attach, UnusablePortsAreReportedOnceAndTheOthersComplete) {
    PtyPair good, held;
    TempDir dir;
    std::string missing = dir.file("ttyUSB9");
    // Another program holds the third device: the lock every run takes.
    int other = ::open(held.slave_path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(0, flock(other, LOCK_EX | LOCK_NB));

    AttachRig rig;
    rig.attach({0x3F8, 0x2F8, 0x3E8}, good.slave_path() + "," + missing + "," + held.slave_path());
    std::string report = rig.report.text();
    EXPECT_TRUE(has(report, "serial 2: " + missing +
                                " cannot be opened: No such file or directory; it is left out of "
                                "this run.\n"))
        << report;
    EXPECT_TRUE(has(report, "serial 3: " + held.slave_path() + " is in use by another program"))
        << report;
    EXPECT_EQ(1, lines_naming(report, "serial 2:"));
    EXPECT_EQ(1, lines_naming(report, "serial 3:"));
    ASSERT_NE(nullptr, rig.ports.port(0));
    EXPECT_EQ(nullptr, rig.ports.port(1));
    EXPECT_TRUE(rig.reads_as_absent(0x2F8));
    EXPECT_TRUE(rig.reads_as_absent(0x3E8));

    // A stage's exchange: the first module answers, the left-out ports
    // fail with the link's own messages.
    init_COM(7);
    std::vector<u8> record = {0x01, 0x42, 0x43};
    send_msg(record.data(), static_cast<s16>(record.size()));
    EXPECT_EQ(record, good.receive(record.size()));
    good.send({0x06});
    ASSERT_TRUE(good.wait_queued(1));
    receive_ACK(1);
    EXPECT_EQ(0x6, run.IOError);
    ::close(other);
}

// `count` pseudo-terminals as the run's ports, at 0x100, 0x108, ...
struct PtyPorts {
    explicit PtyPorts(int count) {
        for (int k = 0; k < count; ++k) {
            ptys.push_back(std::make_unique<PtyPair>());
            list += (k ? "," : "") + ptys.back()->slave_path();
            bases.push_back(static_cast<u16>(0x100 + 8 * k));
        }
    }
    std::vector<std::unique_ptr<PtyPair>> ptys;
    std::string list;  // DWL_PORTS
    std::vector<u16> bases;
};

// The machine's drivers (of ptys), slow to take a byte.
class SlowDrivers : public testsys::ForwardingSerialSys {
public:
    explicit SlowDrivers(int delay_us)
        : ForwardingSerialSys(ls::posix_serial_sys()), delay_us_(delay_us) {}
    std::atomic<int> taken{0};
    ssize_t write(int fd, const void* buf, size_t n) override {
        ::usleep(static_cast<useconds_t>(delay_us_));
        ssize_t r = ForwardingSerialSys::write(fd, buf, n);
        if (r > 0) taken += static_cast<int>(r);
        return r;
    }

private:
    int delay_us_;
};

// The machine's drivers (of ptys) on a clock of the test's own: a write
// call costs cost_us of it, every look at it 1 us, so that the weight of
// the write calls is what the case says, however loaded the machine is.
class CostlyDrivers : public testsys::ForwardingSerialSys {
public:
    explicit CostlyDrivers(int cost_us)
        : ForwardingSerialSys(ls::posix_serial_sys()), cost_ns_(cost_us * 1000LL) {}
    ssize_t write(int fd, const void* buf, size_t n) override {
        ssize_t r = ForwardingSerialSys::write(fd, buf, n);
        now_ns_ += cost_ns_;
        return r;
    }
    long long monotonic_ns() override { return now_ns_ += 1000; }
    long long monotonic_us() override { return monotonic_ns() / 1000; }

private:
    long long cost_ns_;
    std::atomic<long long> now_ns_{1000000000};
};

// The ports' bytes reach the devices from the loop, or from the
// write-behind threads once the loop's write calls weigh too much (here:
// drivers that take a millisecond of their clock a byte); either way each
// module gets its record whole, the bytes before the hand-over and after it
// in order.
struct HandOverCase {
    const char* name;
    int ports;
    ls::WriteBehindUse use;
    int driver_delay_us;  // what every write call costs (0: nothing)
    bool behind;
};

void PrintTo(const HandOverCase& c, std::ostream* os) { *os << c.name; }

class ManyPorts : public ::testing::TestWithParam<HandOverCase> {};

TEST_P(ManyPorts, TheLoopHandsItsWritesOverWhenTheyWeighTooMuchAndEachDeviceGetsItsRecord) {
    const HandOverCase& c = GetParam();
    PtyPorts lines(c.ports);
    CostlyDrivers drivers(c.driver_delay_us);
    AttachRig rig;
    rig.options.sys = &drivers;
    rig.options.write_behind = c.use;
    ASSERT_EQ("", rig.attach(lines.bases, lines.list));
    init_COM(7);
    std::vector<u8> record(2 * ls::kLoadSampleWrites, 0x5A);
    for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<u8>(i * 7);
    send_msg(record.data(), static_cast<s16>(record.size()));
    for (int k = 0; k < c.ports; ++k) {
        ASSERT_NE(nullptr, rig.ports.port(k));
        EXPECT_EQ(c.behind, rig.ports.port(k)->writes_behind()) << k;
        EXPECT_EQ(record, lines.ptys[static_cast<size_t>(k)]->receive(record.size())) << k;
    }
    EXPECT_EQ(0, run.IOError);
}

// A write call costs 1 us beyond the drivers' own: 2 ports at the rate of
// init_COM(7) would need calls of more than 40 us to weigh too much.
INSTANTIATE_TEST_SUITE_P(
    Attach, ManyPorts,
    ::testing::Values(
        HandOverCase{"quick_drivers_stay_with_the_loop", 2, ls::WriteBehindUse::WhenLoaded, 0,
                     false},
        HandOverCase{"slow_drivers_hand_over", 4, ls::WriteBehindUse::WhenLoaded, 1000, true},
        HandOverCase{"one_port_never_hands_over", 1, ls::WriteBehindUse::WhenLoaded, 1000, false}),
    [](const ::testing::TestParamInfo<HandOverCase>& i) { return std::string(i.param.name); });

// The exit path's drain: every byte queued behind is with its driver
// before the lines are put back, however slowly the drivers take them.
TEST(Attach, TheDrainOfTheExitPathHandsEveryQueuedByteToItsDriver) {
    PtyPorts lines(ls::kWriteBehindPorts);
    auto& ptys = lines.ptys;
    SlowDrivers slow(20000);
    AttachRig rig;
    rig.options.sys = &slow;
    rig.options.write_behind = ls::WriteBehindUse::Always;
    ASSERT_EQ("", rig.attach(lines.bases, lines.list));
    init_COM(7);
    std::vector<u8> record = {0x02, 0x11, 0x22, 0x33};
    send_msg(record.data(), static_cast<s16>(record.size()));
    rig.ports.drain_writes();
    EXPECT_EQ(static_cast<int>(record.size()) * ls::kWriteBehindPorts, slow.taken.load());
    for (size_t k = 0; k < ptys.size(); ++k)
        EXPECT_EQ(record, ptys[k]->receive(record.size())) << k;
}

TEST(Attach, ADeviceHeldForExclusiveUseIsInUse) {
    PtyPair pty;
    ASSERT_EQ(0, ioctl(pty.probe(), TIOCEXCL));
    AttachRig rig;
    rig.attach({0x3F8}, pty.slave_path());
    EXPECT_TRUE(has(rig.report.text(), "is in use by another program (held for exclusive use)"))
        << rig.report.text();
    EXPECT_EQ(nullptr, rig.ports.port(0));
    ioctl(pty.probe(), TIOCNXCL);
}

TEST(Attach, TwoRunsNeverShareAPort) {
    PtyPair pty;
    AttachRig first;
    first.attach({0x3F8}, pty.slave_path());
    ASSERT_NE(nullptr, first.ports.port(0));
    {
        ls::LinuxSerialPorts second;
        ReportCapture report;
        ls::AttachOptions o = first.options;
        o.report = report.stream();
        platform::IoBus bus;
        second.attach(bus, run.ComBase, 1, o);
        EXPECT_EQ(nullptr, second.port(0));
        EXPECT_TRUE(has(report.text(), "is in use by another program")) << report.text();
    }
    // The port goes with the run that holds it.
    first.ports.release();
    AttachRig third;
    third.attach({0x3F8}, pty.slave_path());
    EXPECT_NE(nullptr, third.ports.port(0));
}

TEST(Attach, ThePortsOfOneRunNeedDevicesOfTheirOwn) {
    PtyPair a, b;
    AttachRig rig;
    EXPECT_EQ("", rig.attach({0x100, 0x200, 0x300},
                             a.slave_path() + "," + a.slave_path() + "," + b.slave_path()));
    std::string report = rig.report.text();
    EXPECT_TRUE(has(report, "serial 2: " + a.slave_path() + " is the device of serial 1"))
        << report;
    EXPECT_NE(nullptr, rig.ports.port(0));
    EXPECT_EQ(nullptr, rig.ports.port(1));
    EXPECT_NE(nullptr, rig.ports.port(2));
}

// A port whose registers are not its own refuses the whole run, before any
// device is opened: the line keeps the settings it had.
struct WindowCase {
    const char* name;
    std::vector<u16> bases;
    const char* refusal;
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class PortWindows : public ::testing::TestWithParam<WindowCase> {};

TEST_P(PortWindows, PortsWithoutRegistersOfTheirOwnAreRefusedBeforeAnyDeviceOpens) {
    const WindowCase& c = GetParam();
    PtyPair a, b, d;
    struct termios before = a.settings();
    before.c_lflag |= ICANON | ECHO;  // an attach makes the line raw
    ASSERT_EQ(0, tcsetattr(a.probe(), TCSANOW, &before));
    AttachRig rig;
    EXPECT_EQ(c.refusal,
              rig.attach(c.bases, a.slave_path() + "," + b.slave_path() + "," + d.slave_path()));
    EXPECT_EQ("", rig.report.text());
    for (int k = 0; k < 3; ++k) EXPECT_EQ(nullptr, rig.ports.port(k));
    EXPECT_TRUE(rig.reads_as_absent(0x100));
    struct termios after = a.settings();
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    EXPECT_EQ(before.c_cflag, after.c_cflag);
    EXPECT_EQ(before.c_iflag, after.c_iflag);
}

INSTANTIATE_TEST_SUITE_P(
    Attach, PortWindows,
    ::testing::Values(WindowCase{"overlapping",
                                 {0x100, 0x200, 0x104},
                                 "ports 1 and 3 at 0x100 and 0x104: their UART registers overlap"},
                      WindowCase{"same_address",
                                 {0x100, 0x100, 0x200},
                                 "ports 1 and 2 at 0x100 and 0x100: their UART registers overlap"},
                      WindowCase{"past_0xFFFF",
                                 {0x100, 0xFFFC, 0x200},
                                 "port 2 at 0xFFFC: its UART registers run past 0xFFFF"}),
    [](const ::testing::TestParamInfo<WindowCase>& p) { return std::string(p.param.name); });

TEST(Attach, AFileThatIsNotATerminalIsNotASerialDevice) {
    TempDir dir;
    std::string path = dir.file("notatty");
    std::ofstream(path) << "x";
    AttachRig rig;
    rig.attach({0x3F8}, path);
    EXPECT_TRUE(
        has(rig.report.text(), "serial 1: " + path + " is not a serial device; it is left out"))
        << rig.report.text();
}

// Runs the attach of one port in a child process as an unprivileged user
// (root passes every file mode) and returns its report, or "" when the
// child cannot become that user.
std::string attach_as_nobody(const std::string& device) {
    int out[2];
    if (pipe(out) != 0) return "";
    pid_t child = testsupport::start_child([&]() -> int {
        close(out[0]);
        if (!testsupport::become_unprivileged()) _exit(1);
        ReportCapture report;
        platform::IoBus bus;
        ls::LinuxSerialPorts ports;
        ls::AttachOptions o;
        o.ports = device;
        o.report = report.stream();
        u16 base = 0x3F8;
        ports.attach(bus, &base, 1, o);
        std::string text = report.text();
        if (write(out[1], text.data(), text.size()) < 0) _exit(2);
        _exit(0);
    });
    close(out[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; child > 0 && (n = read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    testsupport::wait_child(child, 30);
    return text;
}

TEST(Attach, ADeviceWithoutPermissionNamesTheGroupThatGrantsIt) {
    TempDir dir;
    std::string path = dir.file("ttyLOCKED");
    std::ofstream(path) << "";
    // Readable and writable by its group only. Run as root, the check runs
    // as the unprivileged user nobody, who is not in that group; run as a
    // user, the file is that user's own with no owner rights.
    gid_t gid = getegid();
    if (geteuid() == 0) {
        struct group* dialout = getgrnam("dialout");
        gid = dialout ? dialout->gr_gid : 0;
    }
    ASSERT_EQ(0, chown(path.c_str(), static_cast<uid_t>(-1), gid));
    ASSERT_EQ(0, chmod(path.c_str(), 0060));
    struct group* g = getgrgid(gid);
    ASSERT_NE(nullptr, g);
    std::string group = g->gr_name;

    std::string report = attach_as_nobody(path);
    if (report.empty()) GTEST_SKIP() << "cannot switch to an unprivileged user here";
    EXPECT_TRUE(has(report, "serial 1: " + path +
                                " cannot be opened: Permission denied; access is granted by the "
                                "group \"" +
                                group +
                                "\" (mode 0060): add the user to it (sudo "
                                "usermod -a -G " +
                                group))
        << report;
    EXPECT_TRUE(has(report, "it is left out of this run.")) << report;
}

TEST(Attach, WithoutDwlPortsThePortIsTheTtyAtItsAddress) {
    PtyPair pty;
    TempDir dir;
    AttachRig rig;
    rig.options.paths.tty_class = dir.file("class");
    rig.options.paths.dev = dir.file("dev");
    mkdir(rig.options.paths.tty_class.c_str(), 0755);
    mkdir(rig.options.paths.dev.c_str(), 0755);
    mkdir((rig.options.paths.tty_class + "/ttyS1").c_str(), 0755);
    std::ofstream(rig.options.paths.tty_class + "/ttyS1/port") << "0x2F8\n";
    ASSERT_EQ(0, symlink(pty.slave_path().c_str(), (rig.options.paths.dev + "/ttyS1").c_str()));
    rig.options.ports.reset();
    rig.attach_by_address({0x2F8, 0x3F8});
    EXPECT_NE(nullptr, rig.ports.port(0));
    EXPECT_TRUE(has(rig.report.text(), "serial 2: no serial device has the address 0x3F8"))
        << rig.report.text();
    init_COM(1);
    EXPECT_EQ(B2400, pty.out_speed());
}

// The report names each port's device file and the by-path link that
// leads to it: the fixture's position, whatever name DWL_PORTS gave.
TEST(Attach, EachPortIsNamedByItsDeviceFileAndItsPlace) {
    PtyPair first, second;
    TempDir dir;
    AttachRig rig;
    rig.options.paths.dev = dir.file("dev");
    const std::string by_path = rig.options.paths.dev + "/serial/by-path";
    for (const std::string& d : {rig.options.paths.dev, rig.options.paths.dev + "/serial", by_path,
                                 rig.options.paths.dev + "/serial/by-id"})
        mkdir(d.c_str(), 0755);
    const std::string place = by_path + "/pci-0000:00:14.0-usb-0:2:1.0-port0";
    const std::string stable = rig.options.paths.dev + "/serial/by-id/usb-FTDI_A-if00-port0";
    ASSERT_EQ(0, symlink(first.slave_path().c_str(), place.c_str()));
    ASSERT_EQ(0, symlink(first.slave_path().c_str(), stable.c_str()));
    rig.attach({0x3F8, 0x2F8}, stable + "," + second.slave_path());
    ASSERT_NE(nullptr, rig.ports.port(1)) << rig.report.text();
    EXPECT_EQ(platform::port_device_names(0x3F8).device, first.slave_path());
    EXPECT_EQ(platform::port_device_names(0x3F8).by_path, place);
    EXPECT_EQ(platform::port_device_names(0x2F8).device, second.slave_path());
    EXPECT_EQ(platform::port_device_names(0x2F8).by_path, "") << "a pty has no place";
    EXPECT_EQ(platform::port_device_names(0x3E8).device, "") << "no port there";
}

struct PacingCase {
    const char* name;
    const char* driver;
    bool lines;
    const char* warning;     // nullptr: none
    bool paced_job = false;  // a flash or parameter job
    bool left_out = false;   // the port is not attached
};

void PrintTo(const PacingCase& c, std::ostream* os) { *os << c.name; }

class PacingWarning : public ::testing::TestWithParam<PacingCase> {};

// A job that CTS paces leaves out a port where CTS reads as off.
TEST_P(PacingWarning, UsersAreToldWhenADeviceCannotPace) {
    const PacingCase& c = GetParam();
    PtyPair pty;
    FakeSerialSys sys;
    sys.driver = c.driver;
    sys.lines_supported = c.lines;
    AttachRig rig;
    rig.options.sys = &sys;
    rig.options.paced_job = c.paced_job;
    rig.attach({0x3F8}, pty.slave_path());
    EXPECT_EQ(c.left_out, rig.ports.port(0) == nullptr);
    EXPECT_EQ(c.left_out, rig.reads_as_absent(0x3F8));
    std::string report = rig.report.text();
    if (c.warning) {
        EXPECT_TRUE(has(report, "serial 1: ")) << report;
        EXPECT_TRUE(has(report, pty.slave_path() + c.warning)) << report;
    } else {
        EXPECT_EQ("", report);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Attach, PacingWarning,
    ::testing::Values(
        PacingCase{"cdc_acm", "cdc_acm", true,
                   " is a USB CDC-ACM device (driver cdc_acm), which always reports CTS as on, so "
                   "the module cannot pace the download: a RAM job works, a flash or parameter "
                   "job fails with \"Time out while waiting CTS change\".\n"},
        PacingCase{"ftdi_sio_without_lines", "ftdi_sio", false, " does not report the modem lines"},
        PacingCase{"ftdi_sio", "ftdi_sio", true, nullptr},
        PacingCase{"serial", "serial", true, nullptr},
        PacingCase{"flash_job_without_lines", "ftdi_sio", false,
                   " does not report the modem lines: CTS reads as off, and a flash or parameter "
                   "job needs CTS to pace it; it is left out of this run.\n",
                   true, true},
        PacingCase{"flash_job_cdc_acm", "cdc_acm", true, " is a USB CDC-ACM device", true, false},
        PacingCase{"flash_job_ftdi_sio", "ftdi_sio", true, nullptr, true, false}),
    [](const ::testing::TestParamInfo<PacingCase>& p) { return std::string(p.param.name); });

// Found by its address, the system console is not opened: it is reported
// once and its module fails as an absent port's does. Named in DWL_PORTS it
// is used, with a warning.
TEST(Attach, TheConsoleIsUsedOnlyWhenDwlPortsNamesIt) {
    PtyPair pty;
    TempDir dir;
    ls::DiscoveryPaths paths;
    paths.tty_class = dir.file("class");
    paths.dev = dir.file("dev");
    paths.proc = dir.file("proc");
    for (const char* d : {"class", "class/ttyS0", "class/console", "dev", "proc"})
        mkdir(dir.file(d).c_str(), 0755);
    // ttyS0 is the pty: its address, its device number, its node.
    struct stat st;
    ASSERT_EQ(0, stat(pty.slave_path().c_str(), &st));
    std::ofstream(paths.tty_class + "/ttyS0/port") << "0x3F8\n";
    std::ofstream(paths.tty_class + "/ttyS0/dev") << major(st.st_rdev) << ":" << minor(st.st_rdev);
    std::ofstream(paths.tty_class + "/console/active") << "tty0 ttyS0\n";
    const std::string console = paths.dev + "/ttyS0";
    ASSERT_EQ(0, symlink(pty.slave_path().c_str(), console.c_str()));
    const speed_t speed = pty.out_speed();
    {
        AttachRig rig;
        rig.options.paths = paths;
        rig.options.ports.reset();
        rig.attach_by_address({0x3F8});
        std::string report = rig.report.text();
        EXPECT_EQ(1, lines_naming(report, "serial 1:")) << report;
        EXPECT_TRUE(has(report, "serial 1: " + console +
                                    " (address 0x3F8) is the system console, which is not taken "
                                    "by its address; to download through it all the same, name "
                                    "it in DWL_PORTS (DWL_PORTS=" +
                                    console + "); it is left out of this run.\n"))
            << report;
        EXPECT_EQ(nullptr, rig.ports.port(0));
        EXPECT_TRUE(rig.reads_as_absent(0x3F8));
        init_COM(7);
        std::vector<u8> record = {0x01, 0x42, 0x43};
        send_msg(record.data(), static_cast<s16>(record.size()));
        receive_ACK(1);
        EXPECT_EQ(0x1, run.IOError);
        EXPECT_TRUE(pty.receive(1, 50).empty());
        EXPECT_EQ(speed, pty.out_speed()) << "the console's line was changed";
    }
    AttachRig rig;
    rig.options.paths = paths;
    rig.attach({0x3F8}, console);
    EXPECT_NE(nullptr, rig.ports.port(0));
    EXPECT_TRUE(has(rig.report.text(), "serial 1: " + console +
                                           " is the system console, used because DWL_PORTS "
                                           "names it"))
        << rig.report.text();
}

}  // namespace
