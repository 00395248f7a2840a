// The machine's serial devices from sysfs, /dev and /proc, none opened: on
// a station laid out by the test (a console, a multi-port card, USB
// adapters, a device this user may not open, one without I/O address).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/linux/port_list.h"
#include "tests/platform/linux/fake_station.h"
#include "tests/support/scratch_dir.h"

namespace ls = platform::linux_serial;

namespace {

// Given to the station as the group of its device files. Access is decided by this number, which
// outsider() lacks and the member in a later test has.
constexpr gid_t kDialout = 20;

// uid 1000 in group 100 only: not in the devices' group.
ls::UserIdentity outsider() {
    // A default UserIdentity counts as root, as a later test uses it, so the uid has to be set for
    // this user to be refused anything.
    ls::UserIdentity u;
    u.uid = 1000;
    u.groups = {100};
    return u;
}

class Station : public ::testing::Test {
protected:
    // Each device is there for one difference: ttyS1 has type 0 and is left out, ttyS4 and ttyAMA0
    // are open to everyone by mode 0666, ttyUSB1 only to its group, and tty0 has no driver and is
    // no serial device. The holders' pids and names come back word for word in the expected texts.
    void SetUp() override {
        station.add({"ttyS0", "0x3F8", "4", "4:64", "serial"});
        station.add({"ttyS1", "0x2F8", "0", "4:65", "serial"});  // no UART behind it
        station.add({"ttyS4", "0xE000", "4", "4:68", "exar_serial", 0666});
        station.add({"ttyUSB0", nullptr, nullptr, "188:0", "ftdi_sio", 0666, kDialout,
                     "usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"});
        station.add({"ttyUSB1", nullptr, nullptr, "188:1", "pl2303", 0660, kDialout});
        station.add({"ttyAMA0", "0x0", "1", "204:64", "uart-pl011", 0666});
        station.add({"tty0", nullptr, nullptr, "4:0", nullptr});  // a virtual terminal
        station.consoles("tty0 ttyS0", "ttyS0                -W- (EC p a)    4:64\n");
        station.locked("ttyUSB0", "4242", "dwl");
        station.opened("ttyS4", "4343", "minicom");
    }

    // Returns a reference into the list, so the list must outlive it. A missing name fails the
    // test but still yields an empty record, static so that the reference stays valid, and the
    // caller's other checks can run.
    const ls::SerialDeviceInfo& find(const ls::SerialDeviceList& list, const std::string& name) {
        for (const ls::SerialDeviceInfo& d : list.devices)
            if (d.name == name) return d;
        static ls::SerialDeviceInfo none;
        ADD_FAILURE() << name << " is not listed";
        return none;
    }

    FakeStation station;
};

TEST_F(Station, ListsEachSerialDeviceWithWhatTheKernelSaysOfItAndOpensNone) {
    OpenCountingSys sys(station.sys_root());
    ls::SerialDeviceList list = ls::list_serial_devices(sys, station.paths, outsider());
    EXPECT_EQ(sys.opens, 0);

    std::vector<std::string> names;
    for (const ls::SerialDeviceInfo& d : list.devices) names.push_back(d.name);
    // Sorted by name, not in the order added: ttyAMA0 was added after the USB adapters and comes
    // first. tty0 is missing without being counted below, while ttyS1 is missing and counted.
    EXPECT_EQ(names, (std::vector<std::string>{"ttyAMA0", "ttyS0", "ttyS4", "ttyUSB0", "ttyUSB1"}));
    EXPECT_EQ(list.without_uart, 1);  // ttyS1

    // What the test derives from SetUp: type "4" reads as 16550A, type "1" as 8250 and none as an
    // empty name. The address "0x0" of ttyAMA0 and the missing one of the USB adapters both come
    // out as 0.
    struct Expected {
        const char* name;
        const char* driver;
        u32 address;
        const char* uart;
        bool console, may_open;
    };
    for (const Expected& e : {Expected{"ttyS0", "serial", 0x3F8, "16550A", true, false},
                              Expected{"ttyS4", "exar_serial", 0xE000, "16550A", false, true},
                              Expected{"ttyUSB0", "ftdi_sio", 0, "", false, true},
                              Expected{"ttyUSB1", "pl2303", 0, "", false, false},
                              Expected{"ttyAMA0", "uart-pl011", 0, "8250", false, true}}) {
        SCOPED_TRACE(e.name);
        const ls::SerialDeviceInfo& d = find(list, e.name);
        EXPECT_EQ(d.device, station.device(e.name));
        EXPECT_EQ(d.driver, e.driver);
        EXPECT_EQ(d.io_address, e.address);
        EXPECT_EQ(d.uart, e.uart);
        EXPECT_EQ(d.console, e.console);
        EXPECT_EQ(d.may_open, e.may_open);
        EXPECT_TRUE(d.node);
    }
    // The links are given as full paths under the station's own dev folder, not as bare names.
    EXPECT_EQ(find(list, "ttyUSB0").by_id,
              (std::vector<std::string>{station.paths.dev +
                                        "/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"}));
    EXPECT_TRUE(find(list, "ttyS4").by_id.empty());
}

TEST_F(Station, SaysWhichGroupGrantsADeviceTheUserMayNotOpen) {
    OpenCountingSys sys(station.sys_root());
    ls::SerialDeviceList list = ls::list_serial_devices(sys, station.paths, outsider());
    const ls::SerialDeviceInfo& d = find(list, "ttyUSB1");
    // Only the start of the command is compared; the group's name that follows it is not checked.
    EXPECT_NE(d.access.find("mode 0660"), std::string::npos) << d.access;
    EXPECT_NE(d.access.find("sudo usermod -a -G"), std::string::npos) << d.access;
    // The same device for root, or for a member of its group.
    ls::UserIdentity member = outsider();
    member.groups.push_back(kDialout);
    // Same station, same device, another user: only the identity changes, so it alone turns
    // may_open to true. The member still has uid 1000 and gets in by group 20; the default
    // identity is root.
    for (const ls::UserIdentity& u : {member, ls::UserIdentity{}}) {
        ls::SerialDeviceList again = ls::list_serial_devices(sys, station.paths, u);
        EXPECT_TRUE(find(again, "ttyUSB1").may_open);
    }
    EXPECT_EQ(sys.opens, 0);
}

TEST_F(Station, NamesTheProgramThatHoldsADeviceByALockOrAnOpenDescriptor) {
    OpenCountingSys sys(station.sys_root());
    ls::SerialDeviceList list = ls::list_serial_devices(sys, station.paths, outsider());
    // The two ways of holding a device are worded differently, "locked by" and "open in", and a
    // device nobody holds has an empty text, not a missing entry.
    EXPECT_EQ(find(list, "ttyUSB0").held, "locked by dwl (pid 4242)");
    EXPECT_EQ(find(list, "ttyS4").held, "open in minicom (pid 4343)");
    EXPECT_EQ(find(list, "ttyUSB1").held, "");
    EXPECT_EQ(sys.opens, 0);
}

// ModemManager and brltty open serial devices of their own accord: named
// when they run, whoever runs them; one holding a device is named there too.
TEST_F(Station, NamesTheProgramsThatOpenSerialDevicesOfTheirOwnAccord) {
    // brltty merely runs and holds nothing, ModemManager has ttyUSB1 open, and bash is there to be
    // passed over. brltty is added first but expected second, so the order of the result is not
    // that of these lines.
    station.running("900", "brltty");
    station.opened("ttyUSB1", "812", "ModemManager");
    station.running("77", "bash");
    OpenCountingSys sys(station.sys_root());
    ls::SerialDeviceList list = ls::list_serial_devices(sys, station.paths, outsider());
    // ASSERT, since both entries are indexed below.
    ASSERT_EQ(list.probers.size(), 2u);
    EXPECT_STREQ(list.probers[0].kind->comm, "ModemManager");
    EXPECT_EQ(list.probers[0].pid, "812");
    EXPECT_STREQ(list.probers[1].kind->comm, "brltty");
    EXPECT_EQ(list.probers[1].pid, "900");
    EXPECT_NE(std::string(list.probers[0].kind->remedy).find("ENV{ID_MM_DEVICE_IGNORE}=\"1\""),
              std::string::npos);
    EXPECT_NE(std::string(list.probers[1].kind->remedy).find("apt remove brltty"),
              std::string::npos);
    EXPECT_EQ(find(list, "ttyUSB1").held, "open in ModemManager (pid 812)");
    EXPECT_EQ(sys.opens, 0);
    // dwl, minicom and bash above are not such programs; nor is a name that
    // only begins like one.
    FakeStation other;
    // A fresh station, so that the real ModemManager added above cannot fill the list. The longer
    // name must not match, so the comparison has to cover the whole name.
    other.running("812", "ModemManagerX");
    EXPECT_TRUE(ls::list_serial_devices(sys, other.paths, outsider()).probers.empty());
}

// Where each device is plugged in: its by-path name, the USB interface it
// hangs off (and a multi-port adapter's port number), its device path.
TEST(StationPlaces, EachDeviceIsListedWithItsPlaceInSysfs) {
    FakeStation station;
    // For ttyUSB0 the interface 1-1.2:1.0 is the parent of a further ttyUSB0 folder; for ttyACM0
    // below, the interface is the last folder itself. The interface can therefore not be taken
    // from a fixed depth of the path.
    const char* usb = "pci0000:00/0000:00:14.0/usb1/1-1/1-1.2/1-1.2:1.0/ttyUSB0";
    station.add({"ttyUSB0", nullptr, nullptr, "188:0", "ftdi_sio", 0660, kDialout, nullptr,
                 "pci-0000:00:14.0-usb-0:1.2:1.0-port0", usb, "0"});
    station.add({"ttyACM0", nullptr, nullptr, "166:0", "cdc_acm", 0660, kDialout, nullptr,
                 "pci-0000:00:14.0-usb-0:1.3.4:1.2", "pci0000:00/0000:00:14.0/usb1/1-1/1-1.3/1-1.3.4/1-1.3.4:1.2"});
    station.add({"ttyS4", "0xE000", "4", "4:68", "exar_serial", 0660, kDialout, nullptr, nullptr,
                 "pci0000:00/0000:00:1c.0/0000:03:00.0"});
    station.add({"ttyS0", "0x3F8", "4", "4:64", "serial"});
    // A link of this kind under dev/dwl is what the list returns as a position; only ttyUSB0 has
    // one here.
    station.link("dwl/1", "ttyUSB0");
    OpenCountingSys sys(station.sys_root());
    ls::SerialDeviceList list = ls::list_serial_devices(sys, station.paths, outsider());
    ASSERT_EQ(list.devices.size(), 4u);
    struct Expected {
        const char* name;
        const char* by_path;  // "" none
        const char* usb_interface;
        const char* port_number;
        const char* devpath;
    };
    // devpath is the place in sysfs followed by /tty/ and the name. ttyS0 was added without a
    // place and gets /devices/ttyS0, and ttyS4 sits on a PCI card, so neither has a USB interface.
    for (const Expected& e :
         {Expected{"ttyACM0", "pci-0000:00:14.0-usb-0:1.3.4:1.2", "1-1.3.4:1.2", "",
                   "/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.3/1-1.3.4/1-1.3.4:1.2/tty/ttyACM0"},
          Expected{"ttyS0", "", "", "", "/devices/ttyS0/tty/ttyS0"},
          Expected{"ttyS4", "", "", "", "/devices/pci0000:00/0000:00:1c.0/0000:03:00.0/tty/ttyS4"},
          Expected{"ttyUSB0", "pci-0000:00:14.0-usb-0:1.2:1.0-port0", "1-1.2:1.0", "0",
                   "/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.2/1-1.2:1.0/ttyUSB0/tty/ttyUSB0"}}) {
        SCOPED_TRACE(e.name);
        // Starts empty for each case, so a device that is not found shows up as a wrong devpath
        // instead of keeping the values of the one before.
        ls::SerialDeviceInfo d;
        for (const ls::SerialDeviceInfo& l : list.devices)
            if (l.name == e.name) d = l;
        std::vector<std::string> by_path;
        // No by-path name means an empty vector, not a vector holding an empty string.
        if (*e.by_path) by_path.push_back(station.paths.dev + "/serial/by-path/" + e.by_path);
        EXPECT_EQ(d.by_path, by_path);
        EXPECT_EQ(d.usb_interface, e.usb_interface);
        EXPECT_EQ(d.usb_port_number, e.port_number);
        EXPECT_EQ(d.devpath, e.devpath);
        EXPECT_EQ(d.positions, std::string(e.name) == "ttyUSB0"
                                   ? std::vector<std::string>{station.paths.dev + "/dwl/1"}
                                   : std::vector<std::string>{});
    }
    EXPECT_EQ(sys.opens, 0);
}

TEST(StationList, AMissingDeviceFileIsSaidAndAnEmptyMachineListsNothing) {
    FakeStation station;
    OpenCountingSys sys(station.sys_root());
    EXPECT_TRUE(ls::list_serial_devices(sys, station.paths, outsider()).devices.empty());
    station.add({"ttyUSB3", nullptr, nullptr, "188:3", "ch341"});
    // The sysfs entry stays while the node goes, so the device is still listed, with node and
    // may_open false and the reason in access.
    unlink(station.device("ttyUSB3").c_str());  // unplugged between sysfs and /dev
    ls::SerialDeviceList list = ls::list_serial_devices(sys, station.paths, outsider());
    ASSERT_EQ(list.devices.size(), 1u);
    EXPECT_FALSE(list.devices[0].node);
    EXPECT_FALSE(list.devices[0].may_open);
    EXPECT_EQ(list.devices[0].access, "no device file " + station.device("ttyUSB3"));
}

// The by-path name of a device on a laid-out /dev: the link under
// dev/serial/by-path that leads to the same file.
std::string by_path_name_in(const std::string& dev, const std::string& device) {
    ls::DiscoveryPaths paths;
    paths.dev = dev;
    return ls::by_path_name(paths, device);
}

// "../../ttyUSB0" climbs from by-path over serial to dev, and so means dev/ttyUSB0.
struct Link {
    const char* name;    // under dev/serial/by-path
    const char* target;  // relative to dev/serial/by-path, as udev makes them
};

struct ByPathCase {
    const char* what;
    bool folder;  // dev/serial/by-path exists
    std::vector<Link> links;
    const char* device;    // asked for, under dev
    const char* expected;  // the link's name, or "" for none
};

// The descriptions contain spaces and so cannot be test names; they are printed when a case fails,
// and the tests themselves are numbered.
void PrintTo(const ByPathCase& c, std::ostream* os) { *os << c.what; }

class ByPathName : public ::testing::TestWithParam<ByPathCase> {};

TEST_P(ByPathName, IsTheLinkThatLeadsToTheDevice) {
    const ByPathCase& c = GetParam();
    testsupport::TempDir dir;
    const std::string dev = dir.file("dev");
    mkdir(dev.c_str(), 0755);
    // Plain empty files are enough: the lookup asks whether two paths lead to the same file, not
    // whether it is a device.
    testsupport::write_file(dev + "/ttyUSB0", "");
    testsupport::write_file(dev + "/ttyUSB1", "");
    // An alias outside by-path: asked for by this name, the device must be followed to ttyUSB1
    // before it is compared with the links.
    ASSERT_EQ(0, symlink("ttyUSB1", (dev + "/ttyACM-alias").c_str()));
    if (c.folder) {
        mkdir((dev + "/serial").c_str(), 0755);
        mkdir((dev + "/serial/by-path").c_str(), 0755);
    }
    for (const Link& l : c.links)
        ASSERT_EQ(0, symlink(l.target, (dev + "/serial/by-path/" + l.name).c_str()));
    const std::string found = by_path_name_in(dev, dev + "/" + c.device);
    // The result is the full path of the link, or an empty string when none leads there.
    EXPECT_EQ(found, *c.expected ? dev + "/serial/by-path/" + c.expected : "");
}

// With two links, pci-b is created first and pci-a is expected, so the name decides and not the
// order of creation. In the last case the link and the question both name ttyUSB9, which does not
// exist: comparing the paths as text would match, but the answer must be empty.
INSTANTIATE_TEST_SUITE_P(
    ByPathName, ByPathName,
    ::testing::Values(
        ByPathCase{"its own link", true,
                   {{"pci-0:1.0-port0", "../../ttyUSB0"}, {"pci-0:2.0-port0", "../../ttyUSB1"}},
                   "ttyUSB1", "pci-0:2.0-port0"},
        ByPathCase{"asked for by another link to it", true,
                   {{"pci-0:2.0-port0", "../../ttyUSB1"}}, "ttyACM-alias", "pci-0:2.0-port0"},
        ByPathCase{"two links: the first by name", true,
                   {{"pci-b", "../../ttyUSB0"}, {"pci-a", "../../ttyUSB0"}}, "ttyUSB0", "pci-a"},
        ByPathCase{"no link to it", true, {{"pci-0:1.0-port0", "../../ttyUSB0"}}, "ttyUSB1", ""},
        ByPathCase{"a dangling link beside", true,
                   {{"pci-gone", "../../ttyUSB9"}, {"pci-0:1.0-port0", "../../ttyUSB0"}},
                   "ttyUSB0", "pci-0:1.0-port0"},
        ByPathCase{"no by-path folder", false, {}, "ttyUSB0", ""},
        ByPathCase{"a device that does not exist", true, {{"pci-gone", "../../ttyUSB9"}},
                   "ttyUSB9", ""}));

}  // namespace
