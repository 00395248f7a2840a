// Which device is port k: DWL_PORTS, or the kernel's I/O address of each tty.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>

#include "platform/linux/port_discovery.h"
#include "tests/platform/linux/pty_pair.h"
#include "tests/support/scratch_dir.h"

namespace ls = platform::linux_serial;

namespace {

using testsupport::TempDir;

// A list as the user writes it and the entries it must yield, in order, with empty ones included.
struct ListCase {
    const char* value;
    std::vector<std::string> entries;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << '"' << c.value << '"'; }

class PortList : public ::testing::TestWithParam<ListCase> {};

TEST_P(PortList, SplitsAtCommasAndTrimsBlanks) {
    EXPECT_EQ(GetParam().entries, ls::parse_port_list(GetParam().value));
}

// Empty entries are kept because an entry's position is its port number: in "/dev/a,,/dev/c" the
// second device belongs to port 2, and dropping the gap would move it to port 1. A trailing comma
// likewise yields a last, empty entry.
INSTANTIATE_TEST_SUITE_P(Values, PortList,
                         ::testing::Values(ListCase{"/dev/ttyUSB0", {"/dev/ttyUSB0"}},
                                           ListCase{"/dev/ttyUSB0,/dev/ttyUSB1",
                                                    {"/dev/ttyUSB0", "/dev/ttyUSB1"}},
                                           ListCase{" /dev/a , /dev/b\t", {"/dev/a", "/dev/b"}},
                                           ListCase{"/dev/a,,/dev/c", {"/dev/a", "", "/dev/c"}},
                                           ListCase{"/dev/a,", {"/dev/a", ""}}));

// A /sys/class/tty, /dev and /proc of the test's own.
class FakeTtyClass {
public:
    // The three directories must exist before add() and consoles() write below them, since opening
    // an output file does not create its parent directory.
    FakeTtyClass() {
        paths.tty_class = dir.file("class");
        paths.dev = dir.file("dev");
        paths.proc = dir.file("proc");
        for (const std::string& d : {paths.tty_class, paths.dev, paths.proc})
            mkdir(d.c_str(), 0755);
    }
    // Makes the tty's class directory and, for each text that is not null, a file in it:
    // add("ttyS1", "0x2F8\n") writes class/ttyS1/port. Nothing appears under `dev`, so a test that
    // needs a device node there has to create it itself.
    void add(const std::string& name, const char* port_text, const char* dev_text = nullptr) {
        std::string d = paths.tty_class + "/" + name;
        mkdir(d.c_str(), 0755);
        if (port_text) std::ofstream(d + "/port") << port_text;
        if (dev_text) std::ofstream(d + "/dev") << dev_text;
    }
    // The kernel's lists of its consoles; nullptr leaves a list out.
    void consoles(const char* active, const char* proc_consoles) {
        // The active list is a file inside the console's own class directory, so add() has to
        // create that directory first.
        if (active) {
            add("console", nullptr, "5:1\n");
            std::ofstream(paths.tty_class + "/console/active") << active;
        }
        if (proc_consoles) std::ofstream(paths.proc + "/consoles") << proc_consoles;
    }
    TempDir dir;
    ls::DiscoveryPaths paths;
};

// The match is by number and not by text: "0x3e8" in lower case is found for 0x3E8. Address 0
// finds nothing although ttyS2 holds "0x0", because that value means the port has no address.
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
    for (Case c : {Case{0x3F8, sys.paths.dev + "/ttyS0"}, Case{0x2F8, sys.paths.dev + "/ttyS1"},
                   Case{0x3E8, sys.paths.dev + "/ttyS10"}, Case{0x2E8, ""}, Case{0x0, ""}}) {
        EXPECT_EQ(c.device, ls::device_at_address(sys.paths, c.address)) << std::hex << c.address;
    }
}

TEST(ChooseDevices, WithoutDwlPortsEachPortIsFoundByItsAddress) {
    FakeTtyClass sys;
    sys.add("ttyS0", "0x3F8\n");
    const u16 bases[3] = {0x3F8, 0x2F8, 0};
    // An empty or blank value must act just like an unset variable, not like a list with one empty
    // entry. The cast gives the null pointer the same type as the strings, without which the
    // loop's list would have no single type.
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

// Two names for three ports: the third port gets a problem and is not looked up by address, so
// setting the variable turns the lookup off for all ports. Names are kept as written, and `where`
// carries no address.
TEST(ChooseDevices, DwlPortsNamesTheDevicesInPortOrder) {
    FakeTtyClass sys;
    sys.add("ttyS0", "0x3F8\n");  // not looked at when DWL_PORTS is set
    const u16 bases[3] = {0x3F8, 0x2F8, 0x3E8};
    auto c = ls::choose_devices(bases, 3, "/dev/serial/by-id/usb-A,/dev/ttyUSB1", sys.paths);
    ASSERT_EQ(3u, c.size());
    EXPECT_EQ("/dev/serial/by-id/usb-A", c[0].device);
    EXPECT_EQ("/dev/ttyUSB1", c[1].device);
    EXPECT_EQ("/dev/ttyUSB1", c[1].where);
    EXPECT_TRUE(c[2].device.empty());
    EXPECT_EQ("DWL_PORTS names no device for it", c[2].problem);
}

// `names` and `devices` are separate lists and need not match in length, because a console can be
// listed without a device number.
struct ConsoleListCase {
    const char* name;
    const char* active;
    const char* proc_consoles;
    std::vector<std::string> names;
    std::vector<dev_t> devices;
};

void PrintTo(const ConsoleListCase& c, std::ostream* os) { *os << c.name; }

class ConsoleList : public ::testing::TestWithParam<ConsoleListCase> {};

// Only ttyS0 has a dev file in the class directory, so it is the only name in the active list
// whose device number can be found there.
TEST_P(ConsoleList, NamesEveryConsoleOfEitherList) {
    FakeTtyClass sys;
    sys.add("ttyS0", "0x3F8\n", "4:64\n");
    sys.consoles(GetParam().active, GetParam().proc_consoles);
    ls::Consoles c = ls::read_consoles(sys.paths);
    EXPECT_EQ(GetParam().names, c.names);
    EXPECT_EQ(GetParam().devices, c.devices);
}

// The flags in brackets contain blanks themselves, so the number is not at a fixed word position,
// and the netcon0 line has none at all.
const char* const kProcConsoles =
    "ttyS0                -W- (EC  p a)    4:64\n"
    "netcon0              -W- (E     a)\n"
    "ttyUSB1              -W- (E   p  )  188:1\n";

// In "both", the names of the active list come first and ttyS0, present in each list, appears
// once, as does 4:64. In "active_only" that number can come only from the class directory's dev
// file, as the active list holds names alone.
INSTANTIATE_TEST_SUITE_P(
    Lists, ConsoleList,
    ::testing::Values(ConsoleListCase{"both",
                                      "tty0 ttyS0\n",
                                      kProcConsoles,
                                      {"tty0", "ttyS0", "netcon0", "ttyUSB1"},
                                      {makedev(4, 64), makedev(188, 1)}},
                      ConsoleListCase{
                          "active_only", "ttyS0\n", nullptr, {"ttyS0"}, {makedev(4, 64)}},
                      ConsoleListCase{"proc_only",
                                      nullptr,
                                      kProcConsoles,
                                      {"ttyS0", "netcon0", "ttyUSB1"},
                                      {makedev(4, 64), makedev(188, 1)}},
                      ConsoleListCase{"neither", nullptr, nullptr, {}, {}}),
    [](const ::testing::TestParamInfo<ConsoleListCase>& p) { return std::string(p.param.name); });

// Either list alone must be enough to keep ttyS0 from being taken, so each is tried without the
// other. The ports after it are still resolved: port 2 gets ttyS1.
TEST(ChooseDevices, TheConsoleIsNotTakenByItsAddress) {
    for (bool from_proc : {false, true}) {
        SCOPED_TRACE(from_proc ? "/proc/consoles" : "console/active");
        FakeTtyClass sys;
        sys.add("ttyS0", "0x3F8\n");
        sys.add("ttyS1", "0x2F8\n");
        if (from_proc)
            sys.consoles(nullptr, kProcConsoles);
        else
            sys.consoles("tty0 ttyS0\n", nullptr);
        const u16 bases[3] = {0x3F8, 0x2E8, 0x2F8};
        auto c = ls::choose_devices(bases, 3, nullptr, sys.paths);
        ASSERT_EQ(3u, c.size());
        EXPECT_EQ("", c[0].device);
        // The suggested value can be used as it stands: port 1, at 0x2E8, has no device and
        // becomes the empty entry between the two commas, so ttyS1 remains port 2.
        EXPECT_EQ(sys.paths.dev +
                      "/ttyS0 (address 0x3F8) is the system console, which is not "
                      "taken by its address; to download through it all the same, "
                      "name it in DWL_PORTS (DWL_PORTS=" +
                      sys.paths.dev + "/ttyS0,," + sys.paths.dev + "/ttyS1)",
                  c[0].problem);
        EXPECT_EQ(sys.paths.dev + "/ttyS1", c[2].device);
        EXPECT_EQ("", c[2].problem);
        // A warning goes with a console that is used; one that was passed over has a problem
        // instead.
        for (const ls::DeviceChoice& d : c) EXPECT_EQ("", d.warning);
    }
}

TEST(ChooseDevices, AConsoleNamedInDwlPortsIsUsedWithAWarning) {
    FakeTtyClass sys;
    sys.consoles("ttyS0\n", nullptr);
    // Plain files are enough as devices here: the links below need something to resolve to, and
    // these two are told apart by path.
    std::ofstream(sys.paths.dev + "/ttyS0") << "";
    std::ofstream(sys.paths.dev + "/ttyS1") << "";
    std::string by_id = sys.dir.file("usb-console");
    ASSERT_EQ(0, symlink((sys.paths.dev + "/ttyS0").c_str(), by_id.c_str()));
    // A console known only by its device number: the pty's own.
    PtyPair pty;
    struct stat st;
    ASSERT_EQ(0, stat(pty.slave_path().c_str(), &st));
    // The list calls this console hvc0, which is not the pty's name, so only the device number can
    // connect the two.
    std::ofstream(sys.paths.proc + "/consoles")
        << "hvc0 -W- (EC p  ) " << major(st.st_rdev) << ":" << minor(st.st_rdev) << "\n";

    // Named like the console, but a link to another device.
    std::string lookalike = sys.dir.file("ttyS0");
    ASSERT_EQ(0, symlink((sys.paths.dev + "/ttyS1").c_str(), lookalike.c_str()));

    // One address for each entry of the list below, so that no port is left without a name.
    const u16 bases[5] = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x100};
    std::string list = sys.paths.dev + "/ttyS0," + by_id + "," + pty.slave_path() + "," +
                       sys.paths.dev + "/ttyS1," + lookalike;
    auto c = ls::choose_devices(bases, 5, list.c_str(), sys.paths);
    ASSERT_EQ(5u, c.size());
    // The first three entries are the console reached in three ways: by its own path, by a link to
    // it, and by its device number. In each case the device stays the path as named, and there is
    // a warning but no problem.
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(c[k].where, c[k].device);
        EXPECT_EQ("", c[k].problem);
        EXPECT_EQ(c[k].device +
                      " is the system console, used because DWL_PORTS names it: what "
                      "the kernel and the console's programs write there reaches the "
                      "module too.",
                  c[k].warning);
    }
    // Neither ttyS1 itself nor the link called ttyS0 that leads to it is a console: what a path
    // resolves to decides, not its last component.
    EXPECT_EQ("", c[3].warning);
    EXPECT_EQ("", c[4].warning);
}

}  // namespace
