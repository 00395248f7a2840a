// The machine's serial devices from sysfs, /dev and /proc, none opened: on
// a station laid out by the test (a console, a multi-port card, USB
// adapters, a device this user may not open, one without I/O address).
#include <gtest/gtest.h>

#include "platform/linux/port_list.h"
#include "tests/platform/linux/fake_station.h"

namespace ls = platform::linux_serial;

namespace {

// The group of both USB adapters. outsider() does not belong to it, so that user gets in only by
// the mode bits for others.
constexpr gid_t kDialout = 20;

// uid 1000 in group 100 only: not in the devices' group.
ls::UserIdentity outsider() {
    ls::UserIdentity u;
    u.uid = 1000;
    u.groups = {100};
    return u;
}

class Station : public ::testing::Test {
protected:
    // The rows differ in what decides a result: address, UART type, driver, mode, group and by-id
    // link, with nullptr where a device has no such entry.
    void SetUp() override {
        station.add({"ttyS0", "0x3F8", "4", "4:64", "serial"});
        station.add({"ttyS1", "0x2F8", "0", "4:65", "serial"});  // no UART behind it
        station.add({"ttyS4", "0xE000", "4", "4:68", "exar_serial", 0666});
        station.add({"ttyUSB0", nullptr, nullptr, "188:0", "ftdi_sio", 0666, kDialout,
                     "usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"});
        // Mode 0660 gives others nothing, so outsider() is refused here, while ttyUSB0 in the same
        // group has 0666 and may be opened.
        station.add({"ttyUSB1", nullptr, nullptr, "188:1", "pl2303", 0660, kDialout});
        // Address 0x0 must not drop the port: its type is 1, not 0, so it stays listed with
        // io_address 0.
        station.add({"ttyAMA0", "0x0", "1", "204:64", "uart-pl011", 0666});
        station.add({"tty0", nullptr, nullptr, "4:0", nullptr});  // a virtual terminal
        station.consoles("tty0 ttyS0", "ttyS0                -W- (EC p a)    4:64\n");
        station.locked("ttyUSB0", "4242", "dwl");
        station.opened("ttyS4", "4343", "minicom");
    }

    // The result refers into list.devices, so the list has to be a named object that outlives it,
    // not a temporary.
    const ls::SerialDeviceInfo& find(const ls::SerialDeviceList& list, const std::string& name) {
        for (const ls::SerialDeviceInfo& d : list.devices)
            if (d.name == name) return d;
        // Static, so that the reference stays valid after a miss: the failure is recorded and the
        // caller goes on with an entry that names no device.
        static ls::SerialDeviceInfo none;
        ADD_FAILURE() << name << " is not listed";
        return none;
    }

    FakeStation station;
};

TEST_F(Station, ListsEachSerialDeviceWithWhatTheKernelSaysOfItAndOpensNone) {
    OpenCountingSys sys(station.sys_root());
    ls::SerialDeviceList list = ls::list_serial_devices(sys, station.paths, outsider());
    // Opening a tty can raise DTR and RTS and disturb what is connected, so the whole list has to
    // come without one open.
    EXPECT_EQ(sys.opens, 0);

    std::vector<std::string> names;
    for (const ls::SerialDeviceInfo& d : list.devices) names.push_back(d.name);
    // The order is by name, not the order of the add() calls: ttyAMA0 was added after the USB
    // adapters and comes first.
    EXPECT_EQ(names, (std::vector<std::string>{"ttyAMA0", "ttyS0", "ttyS4", "ttyUSB0", "ttyUSB1"}));
    // A port of type 0 is counted instead of listed. The count of 1 also shows that tty0 is left
    // out without being counted.
    EXPECT_EQ(list.without_uart, 1);  // ttyS1

    struct Expected {
        const char* name;
        const char* driver;
        u32 address;
        const char* uart;
        bool console, may_open;
    };
    // The UART name follows from the type: 4 gives 16550A, 1 gives 8250, and a USB adapter without
    // a type gives an empty name but is still listed.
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
    // The link comes back as a full path under the station's dev directory, not as the bare name
    // given to add().
    EXPECT_EQ(find(list, "ttyUSB0").by_id,
              (std::vector<std::string>{station.paths.dev +
                                        "/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"}));
    EXPECT_TRUE(find(list, "ttyS4").by_id.empty());
}

TEST_F(Station, SaysWhichGroupGrantsADeviceTheUserMayNotOpen) {
    OpenCountingSys sys(station.sys_root());
    ls::SerialDeviceList list = ls::list_serial_devices(sys, station.paths, outsider());
    const ls::SerialDeviceInfo& d = find(list, "ttyUSB1");
    EXPECT_NE(d.access.find("mode 0660"), std::string::npos) << d.access;
    EXPECT_NE(d.access.find("sudo usermod -a -G"), std::string::npos) << d.access;
    // The same device for root, or for a member of its group.
    ls::UserIdentity member = outsider();
    member.groups.push_back(kDialout);
    // The device stays as it was and only the identity changes: the group bits of 0660 admit the
    // member, and the default identity stands for root.
    for (const ls::UserIdentity& u : {member, ls::UserIdentity{}}) {
        ls::SerialDeviceList again = ls::list_serial_devices(sys, station.paths, u);
        EXPECT_TRUE(find(again, "ttyUSB1").may_open);
    }
    EXPECT_EQ(sys.opens, 0);
}

TEST_F(Station, NamesTheProgramThatHoldsADeviceByALockOrAnOpenDescriptor) {
    OpenCountingSys sys(station.sys_root());
    ls::SerialDeviceList list = ls::list_serial_devices(sys, station.paths, outsider());
    EXPECT_EQ(find(list, "ttyUSB0").held, "locked by dwl (pid 4242)");
    EXPECT_EQ(find(list, "ttyS4").held, "open in minicom (pid 4343)");
    EXPECT_EQ(find(list, "ttyUSB1").held, "");
    EXPECT_EQ(sys.opens, 0);
}

TEST(StationList, AMissingDeviceFileIsSaidAndAnEmptyMachineListsNothing) {
    FakeStation station;
    OpenCountingSys sys(station.sys_root());
    EXPECT_TRUE(ls::list_serial_devices(sys, station.paths, outsider()).devices.empty());
    station.add({"ttyUSB3", nullptr, nullptr, "188:3", "ch341"});
    // The sysfs entry stays, so the device must still be listed, with node false.
    unlink(station.device("ttyUSB3").c_str());  // unplugged between sysfs and /dev
    ls::SerialDeviceList list = ls::list_serial_devices(sys, station.paths, outsider());
    // ASSERT, since the lines below index devices[0] and would read past an empty vector.
    ASSERT_EQ(list.devices.size(), 1u);
    EXPECT_FALSE(list.devices[0].node);
    EXPECT_FALSE(list.devices[0].may_open);
    EXPECT_EQ(list.devices[0].access, "no device file " + station.device("ttyUSB3"));
}

}  // namespace
