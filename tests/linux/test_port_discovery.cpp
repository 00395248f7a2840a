// Which device is port k: DWL_PORTS, or the kernel's I/O address of each tty.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/linux/port_discovery.h"
#include "tests/support/scratch_dir.h"

namespace ls = platform::linux_serial;

namespace {

using testsupport::TempDir;

// Checks how serial ports are matched to devices: by a comma-separated list when one is given,
// otherwise by the I/O address in each tty's port file. The list parser is tested alone, on
// ListCase values. The lookup tests first build a FakeTtyClass and add ttys to it, then pass its
// paths to the lookup in place of the real directories.
struct ListCase {
    const char* value;
    std::vector<std::string> entries;
};

// googletest finds this through the argument's type; without it a failing case would be shown as
// raw bytes.
void PrintTo(const ListCase& c, std::ostream* os) { *os << '"' << c.value << '"'; }

class PortList : public ::testing::TestWithParam<ListCase> {};

// Empty entries must survive, because an entry's place is its port's index: "/dev/a,,/dev/c" keeps
// /dev/c at index 2.
TEST_P(PortList, SplitsAtCommasAndTrimsBlanks) {
    EXPECT_EQ(GetParam().entries, ls::parse_port_list(GetParam().value));
}

INSTANTIATE_TEST_SUITE_P(
    Values, PortList,
    ::testing::Values(ListCase{"/dev/ttyUSB0", {"/dev/ttyUSB0"}},
                      ListCase{"/dev/ttyUSB0,/dev/ttyUSB1", {"/dev/ttyUSB0", "/dev/ttyUSB1"}},
                      ListCase{" /dev/a , /dev/b\t", {"/dev/a", "/dev/b"}},
                      ListCase{"/dev/a,,/dev/c", {"/dev/a", "", "/dev/c"}},
                      ListCase{"/dev/a,", {"/dev/a", ""}}));

// A /sys/class/tty of the test's own.
class FakeTtyClass {
public:
    FakeTtyClass() {
        paths.tty_class = dir.file("class");
        paths.dev = dir.file("dev");
        mkdir(paths.tty_class.c_str(), 0755);
        mkdir(paths.dev.c_str(), 0755);
    }
    void add(const std::string& name, const char* port_text) {
        std::string d = paths.tty_class + "/" + name;
        mkdir(d.c_str(), 0755);
        // A null text leaves out the port file while the tty's directory still exists. The
        // temporary stream closes at the end of the statement, so the text is written out before a
        // lookup reads it.
        if (port_text) std::ofstream(d + "/port") << port_text;
    }
    TempDir dir;
    ls::DiscoveryPaths paths;
};

TEST(AddressLookup, FindsTheTtyWhosePortFileHoldsTheAddress) {
    FakeTtyClass sys;
    sys.add("ttyS0", "0x3F8\n");
    sys.add("ttyS1", "0x2F8\n");
    sys.add("ttyS2", "0x0\n");  // a port without I/O address
    sys.add("ttyS10", "0x3e8\n");
    sys.add("ttyUSB0", nullptr);  // USB ttys have no port file
    struct Case {
        u16 address;
        std::string device;
    };
    // Nothing is created under paths.dev, so the expected path rests on the tty's name alone.
    // Address 0 must find nothing although ttyS2 holds 0x0, and 0x3E8 must match the lower-case
    // text.
    for (Case c : {Case{0x3F8, sys.paths.dev + "/ttyS0"}, Case{0x2F8, sys.paths.dev + "/ttyS1"},
                   Case{0x3E8, sys.paths.dev + "/ttyS10"}, Case{0x2E8, ""}, Case{0x0, ""}}) {
        EXPECT_EQ(c.device, ls::device_at_address(sys.paths, c.address)) << std::hex << c.address;
    }
}

TEST(ChooseDevices, WithoutDwlPortsEachPortIsFoundByItsAddress) {
    FakeTtyClass sys;
    sys.add("ttyS0", "0x3F8\n");
    const u16 bases[3] = {0x3F8, 0x2F8, 0};
    // Unset, empty and blank values must each lead to the lookup by address.
    for (const char* env : {static_cast<const char*>(nullptr), "", "  "}) {
        auto c = ls::choose_devices(bases, 3, env, sys.paths);
        ASSERT_EQ(3u, c.size());
        EXPECT_EQ(sys.paths.dev + "/ttyS0", c[0].device);
        EXPECT_EQ(sys.paths.dev + "/ttyS0 (address 0x3F8)", c[0].where);
        EXPECT_TRUE(c[0].problem.empty());
        EXPECT_TRUE(c[1].device.empty());
        EXPECT_NE(std::string::npos, c[1].problem.find("no serial device has the address 0x2F8"));
        EXPECT_NE(std::string::npos, c[2].problem.find("no serial device has the address 0x0"));
    }
}

TEST(ChooseDevices, DwlPortsNamesTheDevicesInPortOrder) {
    FakeTtyClass sys;
    sys.add("ttyS0", "0x3F8\n");  // not looked at when DWL_PORTS is set
    const u16 bases[3] = {0x3F8, 0x2F8, 0x3E8};
    // Two names for three ports: the last one stays without a device, and its problem speaks of
    // DWL_PORTS, not of the address 0x3E8.
    auto c = ls::choose_devices(bases, 3, "/dev/serial/by-id/usb-A,/dev/ttyUSB1", sys.paths);
    ASSERT_EQ(3u, c.size());
    EXPECT_EQ("/dev/serial/by-id/usb-A", c[0].device);
    EXPECT_EQ("/dev/ttyUSB1", c[1].device);
    EXPECT_EQ("/dev/ttyUSB1", c[1].where);
    EXPECT_TRUE(c[2].device.empty());
    EXPECT_EQ("DWL_PORTS names no device for it", c[2].problem);
}

}  // namespace
