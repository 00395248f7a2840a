// dwl-ports's command line, list and check as the program runs them, on a
// station laid out by the test, pseudo-terminals and the seam: the list's
// matching of DWL_PORTS and COM.CNF and its DWL_PORTS line, the exit
// status, wrong use, and the JSON of each mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "apps/dwl-ports/ports_main.h"
#include "tests/platform/linux/fake_serial_sys.h"
#include "tests/platform/linux/fake_station.h"
#include "tests/platform/linux/pty_pair.h"
#include "tests/support/argv.h"
#include "tests/support/child_process.h"
#include "tests/support/json_value.h"
#include "tests/support/line_model.h"

namespace ls = platform::linux_serial;
using testsupport::Json;
using testsupport::parsed;

namespace {

// What one run of the program leaves behind: the value ports_main returned, and the texts it wrote
// to its two streams, kept apart so that a test can tell a report from an error message.
struct Outcome {
    int status;
    std::string out, err;
};

// Calls ports_main in this process with the given arguments and collects what it writes. The
// program's name is put in front as argv[0], so tests pass only what a user would type after it.
// env comes by value: the two streams are set in the copy, and a test can use its own env for
// several runs.
Outcome run(std::vector<std::string> args, PortsEnvironment env) {
    ReportCapture out, err;
    env.out = out.stream();
    env.err = err.stream();
    args.insert(args.begin(), "dwl-ports");
    testsupport::Argv argv(args);
    int status = ports_main(argv.argc(), argv.argv(), env);
    return {status, out.text(), err.text()};
}

// One command line that must be refused. says is the whole message between "dwl-ports: " and the
// line feed before the usage, not just a part of it.
struct WrongUse {
    std::vector<std::string> args;
    const char* says;
};

// GoogleTest finds this function by its name and argument type and uses it to show the parameter,
// so that a failing case is listed by its command line instead of its raw bytes.
void PrintTo(const WrongUse& w, std::ostream* os) {
    for (const std::string& a : w.args) *os << a << ' ';
}

class WrongUseOf : public ::testing::TestWithParam<WrongUse> {};

TEST_P(WrongUseOf, IsRefusedWithStatus2AndTheUsageAndDoesNothing) {
    // Counts the opens, so the test can show that a refused command line ends before a device is
    // touched.
    OpenCountingSys sys("/nonexistent");
    PortsEnvironment env;
    env.sys = &sys;
    Outcome o = run(GetParam().args, env);
    EXPECT_EQ(o.status, kExitWrongUse);
    EXPECT_EQ(o.out, "");
    // rfind with position 0 can match only at the very start, so this asks whether the error text
    // begins with the message and then the usage.
    EXPECT_EQ(o.err.rfind(std::string("dwl-ports: ") + GetParam().says + "\nusage: dwl-ports", 0),
              0u)
        << o.err;
    EXPECT_EQ(sys.opens, 0);
}

// Where two modes are given, the message names the one that comes second: "--udev-rules --check"
// blames --check, "--check --loopback" blames --loopback. The values for -C cover a missing
// number, one just above the range (17) and a number with a letter behind it (2x).
INSTANTIATE_TEST_SUITE_P(
    Args, WrongUseOf,
    ::testing::Values(
        WrongUse{{"--bogus"}, "unknown option --bogus"},
        WrongUse{{"--check"}, "--check needs the devices to look at"},
        WrongUse{{"--loopback", "--json"}, "--loopback needs the devices to look at"},
        WrongUse{{"/dev/ttyUSB0"},
                 "a device (/dev/ttyUSB0) is named only with --check, --loopback "
                 "or --identify"},
        WrongUse{{"--udev-rules", "/dev/ttyUSB0"},
                 "a device (/dev/ttyUSB0) is named only with --check, --loopback "
                 "or --identify"},
        WrongUse{{"--identify"}, "--identify takes one device"},
        WrongUse{{"--identify", "/dev/ttyUSB0", "/dev/ttyUSB1"}, "--identify takes one device"},
        WrongUse{{"--identify", "/dev/ttyUSB0", "-C", "2"}, "-C goes with the list only"},
        WrongUse{{"--udev-rules", "--json"}, "--json goes with the list, --check and --loopback"},
        WrongUse{{"--udev-rules", "--check", "/dev/ttyUSB0"}, "--check goes with no other mode"},
        WrongUse{{"--check", "--loopback", "/dev/ttyUSB0"}, "--loopback goes with no other mode"},
        WrongUse{{"-C"}, "-C takes a number of ports from 1 to 16"},
        WrongUse{{"-C", "17"}, "-C takes a number of ports from 1 to 16"},
        WrongUse{{"-C", "2x"}, "-C takes a number of ports from 1 to 16"},
        WrongUse{{"--check", "/dev/ttyUSB0", "-C", "2"}, "-C goes with the list only"}));

// The usage shows every option the command line takes, and takes every
// word the usage shows.
TEST(PortsMain, TheUsageNamesEveryOptionWord) {
    const std::string usage = PortsUsage();
    // First direction: each word of the option table must stand in the usage.
    for (const char* w : PortsOptionWords()) {
        SCOPED_TRACE(w);
        const size_t at = usage.find(w);
        ASSERT_NE(at, std::string::npos);
        // find also hits a word that is only the start of a longer one, so the character behind
        // the hit must end the word. At the very end of the string this reads the terminating
        // zero, which counts as a failure.
        const char after = usage[at + std::strlen(w)];
        EXPECT_TRUE(after == ' ' || after == ']' || after == '\n') << "only as part of a word";
    }
    // Other direction: the usage is split at white space, and whatever looks like an option must
    // be in the table.
    std::istringstream words(usage);
    for (std::string w; words >> w;) {
        size_t start = w.find('-');
        // An option starts with its dash, or has one bracket before it, so the dash is at 0 or 1.
        // "dwl-ports" has its dash at 3 and is passed over. A word without a dash gives npos,
        // which is greater than 1, so start + 2 is not reached with it. A lone dash is too short.
        if (start > 1 || w.size() < start + 2) continue;
        // Cuts off the bracket or bar behind the option: in "[--json]" start is 1 and the "]" is
        // at 7, which leaves the 6 characters "--json". With neither behind it, the count is huge
        // and substr stops at the end of the word.
        std::string option = w.substr(start, w.find_first_of("]|", start) - start);
        const std::vector<const char*> table = PortsOptionWords();
        // Comparing a std::string with a table entry compares the characters, not the pointers.
        EXPECT_TRUE(std::any_of(table.begin(), table.end(),
                                [&](const char* t) { return option == t; }))
            << option << " is in the usage but not taken";
    }
}

// Both answers belong on the output stream, not the error stream. The version line is compared
// whole, the help only by its start.
TEST(PortsMain, VersionAndHelpEndWithStatus0) {
    PortsEnvironment env;
    Outcome v = run({"--version"}, env);
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, std::string("dwl-ports ") + DWL_VERSION + "\n");
    Outcome h = run({"--help"}, env);
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.out.rfind("usage: dwl-ports", 0), 0u);
}

// A fake station whose console is ttyS0, read by the program through env;
// each fixture adds its ports in add_ports().
class FakeStationTest : public ::testing::Test {
protected:
    // Called from SetUp and not from a constructor, since a virtual call in the base's constructor
    // would not reach the derived fixture.
    virtual void add_ports() = 0;
    void SetUp() override {
        add_ports();
        // The number 4:64 in the console's line is the one that each fixture below gives its
        // ttyS0.
        station.consoles("ttyS0", "ttyS0                -W- (EC p a)    4:64\n");
        env.sys = &sys;
        env.paths = station.paths;
    }
    std::string dev(const char* name) const { return station.device(name); }

    FakeStation station;
    // Built from station, so it must stay declared after it: members are initialised in the order
    // of their declaration.
    OpenCountingSys sys{station.sys_root()};
    PortsEnvironment env;
    testsupport::ScratchDir folder;  // the current folder, for COM.CNF
};

// A console at 0x3F8, a card's port at 0xE000, two FTDI adapters.
class StationList : public FakeStationTest {
protected:
    // Only the two ttyS ports have an I/O address, so only they can be matched by COM.CNF or a
    // default address. Of the adapters, ttyUSB0 has a by-id name and ttyUSB1 has none, which the
    // test of stable names needs.
    void add_ports() override {
        station.add({"ttyS0", "0x3F8", "4", "4:64", "serial"});
        station.add({"ttyS4", "0xE000", "4", "4:68", "exar_serial", 0666});
        station.add({"ttyUSB0", nullptr, nullptr, "188:0", "ftdi_sio", 0666, 20,
                     "usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"});
        station.add({"ttyUSB1", nullptr, nullptr, "188:1", "ftdi_sio", 0666});
    }
};

TEST_F(StationList, PortsFoundByTheirAddressesOfComCnfGiveTheDwlPortsLine) {
    std::ofstream(folder.file("COM.CNF")) << "E000\n2F8\n";
    Outcome o = run({"-C", "2"}, env);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("  serial 1: " + dev("ttyS4") + " (address 0xE000)\n"), std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("  serial 2: no serial device has the address 0x2F8"), std::string::npos);
    // The line feeds on both sides pin the whole line: port 2, last and without a device, leaves
    // no comma behind.
    EXPECT_NE(o.out.find("\nDWL_PORTS=" + dev("ttyS4") + "\n"), std::string::npos);
    EXPECT_NE(o.out.find("the system console: never to be used"), std::string::npos);
    // The list must get its facts without opening a device, since an open alone can disturb what
    // is connected, for example by raising DTR.
    EXPECT_EQ(sys.opens, 0);
}

TEST_F(StationList, TheConsoleAtTheDefaultAddressIsNotTaken) {
    // No COM.CNF: without -C dwl reads none.
    Outcome o = run({"--json"}, env);
    EXPECT_EQ(o.status, 0);
    Json j = parsed(o.out);
    const Json& ports = j["ports"];
    // Without -C the count is 1, and port 1 has the default address 0x3F8, which here belongs to
    // the console. The port is reported with a problem and no device, and as no port is left with
    // one, dwl_ports is null.
    EXPECT_EQ(ports["source"].text, "addresses");
    EXPECT_EQ(ports["count"].integer(), 1);
    ASSERT_EQ(ports["ports"].items.size(), 1u);
    EXPECT_EQ(ports["ports"][0]["address"].text, "0x3F8") << "as the run report gives it";
    EXPECT_TRUE(ports["ports"][0]["device"].is_null());
    EXPECT_NE(ports["ports"][0]["problem"].text.find("is the system console"), std::string::npos);
    EXPECT_TRUE(ports["dwl_ports"].is_null());
    // The devices, each as the list found it.
    ASSERT_EQ(j["devices"].items.size(), 4u);
    const Json& console = j["devices"][0];
    EXPECT_EQ(console["device"].text, dev("ttyS0"));
    EXPECT_TRUE(console["console"].boolean);
    EXPECT_EQ(console["io_address"].text, "0x3F8");
    EXPECT_EQ(console["uart"].text, "16550A");
    // Index 2 is ttyUSB0, after ttyS0 and ttyS4. A USB adapter has no I/O address, so the field is
    // null rather than an empty text.
    const Json& ftdi = j["devices"][2];
    EXPECT_EQ(ftdi["driver"].text, "ftdi_sio");
    EXPECT_TRUE(ftdi["io_address"].is_null());
    ASSERT_EQ(ftdi["by_id"].items.size(), 1u);
    EXPECT_EQ(sys.opens, 0);
}

TEST_F(StationList, DwlPortsIsShownByStableNamesWhereTheDevicesHaveThem) {
    // Four positions: a device with a by-id name, one without, an empty one, and the console. The
    // blank after the first comma must not become part of a name.
    env.dwl_ports = dev("ttyUSB0") + ", " + dev("ttyUSB1") + ",," + dev("ttyS0");
    Outcome o = run({"-C", "4", "--json"}, env);
    EXPECT_EQ(o.status, 0);
    Json j = parsed(o.out);
    const Json& ports = j["ports"];
    EXPECT_EQ(ports["source"].text, "DWL_PORTS");
    EXPECT_TRUE(ports["ports"][0]["address"].is_null());
    EXPECT_EQ(ports["ports"][2]["problem"].text, "DWL_PORTS names no device for it");
    // Naming the console in DWL_PORTS takes it, with a warning. Found by its address alone, it is
    // not taken and the port gets a problem instead.
    EXPECT_NE(ports["ports"][3]["warning"].text.find("is the system console, used because"),
              std::string::npos);
    // The empty third position keeps its comma, or the console would move up from port 4 to port
    // 3. ttyUSB1 has no stable name and stays as it was given.
    EXPECT_EQ(ports["dwl_ports"].text, station.paths.dev +
                                           "/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-"
                                           "port0," +
                                           dev("ttyUSB1") + ",," + dev("ttyS0"));
    EXPECT_EQ(sys.opens, 0);
}

// Whatever dwl refuses here, dwl-ports refuses with the same reason, in
// one line, and suggests no DWL_PORTS line: COM.CNF, and ports whose
// registers overlap (also when DWL_PORTS names their devices).
TEST_F(StationList, PortsThatDwlRefusesAreSaidWithStatus1AndNoDwlPortsLine) {
    struct Case {
        const char* com_cnf;  // nullptr: none
        int count;
        bool dwl_ports;  // DWL_PORTS names two devices
        // The reason expected word for word, or nullptr for a row that must be accepted.
        const char* says;
    };
    // The accepted row, "0x100" and four blanks, is exactly nine characters; "0x000003F8" has ten
    // and is refused. A UART takes eight addresses: a port at 0x100 reaches 0x107 and so overlaps
    // one at 0x104, and a port at 0xFFFC would reach 0x10003. The row with 3F8 twice has another
    // port between them, so neighbours alone are not enough to compare. The escape character must
    // come out as the text \x1B, not as a raw byte that a terminal would obey.
    const Case cases[] = {
        {"3F8\nXYZ\n", 2, false, "line 2, \"XYZ\", is not a hexadecimal address"},
        {"3F8\nzz\n", 2, true, "line 2, \"zz\", is not a hexadecimal address"},
        {"3F8\n\x1b[2J\n", 2, false, "line 2, \"\\x1B[2J\", is not a hexadecimal address"},
        {"0x100    \n", 1, false, nullptr},
        {"0x000003F8\n2F8\n", 2, false, "line 1, \"0x000003F8\", goes on past the ninth character"},
        {"100\n104\n", 2, false, "ports 1 and 2 at 0x100 and 0x104: their UART registers overlap"},
        {"100\n104\n", 2, true, "ports 1 and 2 at 0x100 and 0x104: their UART registers overlap"},
        {"3F8\nE000\n3F8\n", 3, false,
         "ports 1 and 3 at 0x3F8 and 0x3F8: their UART registers overlap"},
        {"FFFC\n", 1, false, "port 1 at 0xFFFC: its UART registers run past 0xFFFF"},
        {nullptr, 5, false, "COM.CNF is missing, and only ports 1 to 4 have default addresses"},
        {nullptr, 5, true, "COM.CNF is missing, and only ports 1 to 4 have default addresses"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.com_cnf ? c.com_cnf : "no COM.CNF");
        // A new folder for each row, so that the rows without a COM.CNF don't find the file of an
        // earlier row.
        testsupport::ScratchDir here;
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the program reads it.
        if (c.com_cnf) std::ofstream(here.file("COM.CNF")) << c.com_cnf;
        // A copy for each row, so that one row's DWL_PORTS doesn't stay set for the next.
        PortsEnvironment with = env;
        if (c.dwl_ports) with.dwl_ports = dev("ttyUSB0") + "," + dev("ttyUSB1");
        const std::vector<std::string> args = {"-C", std::to_string(c.count)};
        Outcome o = run(args, with);
        std::vector<std::string> json_args = args;
        json_args.push_back("--json");
        Json j = parsed(run(json_args, with).out);
        if (!c.says) {
            EXPECT_EQ(o.status, 0) << o.out;
            EXPECT_TRUE(j["ports"]["refusal"].is_null());
            continue;
        }
        EXPECT_EQ(o.status, kExitOneCannot);
        // The reason must fill its line up to the line feed, so nothing may be added to it or
        // split off.
        EXPECT_NE(o.out.find(std::string("\n  dwl refuses these ports: ") + c.says + "\n"),
                  std::string::npos)
            << o.out;
        EXPECT_EQ(o.out.find("DWL_PORTS="), std::string::npos) << o.out;
        EXPECT_EQ(j["ports"]["refusal"].text, c.says);
        EXPECT_TRUE(j["ports"]["dwl_ports"].is_null());
        // A refusal concerns the ports as a set, so the JSON lists none of them, not even those
        // that would be fine alone.
        EXPECT_EQ(j["ports"]["ports"].items.size(), 0u);
        // The same ports asked for as rules: the output stays empty, so a rules file made by
        // redirecting it gets no content, and the reason goes to the error stream.
        std::vector<std::string> rules_args = args;
        rules_args.push_back("--udev-rules");
        Outcome rules = run(rules_args, with);
        EXPECT_EQ(rules.status, kExitOneCannot);
        EXPECT_EQ(rules.out, "") << "no rules for ports that dwl refuses";
        EXPECT_EQ(rules.err,
                  std::string("dwl-ports: no rules: dwl refuses these ports: ") + c.says + "\n");
    }
}

// The station's fixture: two USB adapters (one of a multi-port adapter's
// ports), a card's UART, the console, each where it is plugged in.
class Fixture : public FakeStationTest {
protected:
    // The ports differ in how a rule can tell them apart. ttyUSB0 has a USB interface and a port
    // number "1", ttyACM0 has an interface and no port number, and ttyS4 has only its place on the
    // PCI bus.
    void add_ports() override {
        station.add({"ttyS0", "0x3F8", "4", "4:64", "serial"});
        station.add({"ttyS4", "0xE000", "4", "4:68", "exar_serial", 0660, 0, nullptr, nullptr,
                     "pci0000:00/0000:00:1c.0/0000:03:00.0"});
        station.add({"ttyUSB0", nullptr, nullptr, "188:0", "ftdi_sio", 0660, 20,
                     "usb-FTDI_FT4232H_FT1X2Y3Z-if01-port0", "pci-0000:00:14.0-usb-0:1.2:1.1-port0",
                     "pci0000:00/0000:00:14.0/usb1/1-1/1-1.2/1-1.2:1.1/ttyUSB0", "1"});
        station.add({"ttyACM0", nullptr, nullptr, "166:0", "cdc_acm", 0660, 20, nullptr,
                     "pci-0000:00:14.0-usb-0:1.3:1.0",
                     "pci0000:00/0000:00:14.0/usb1/1-1/1-1.3/1-1.3:1.0"});
    }
};

// Each line of a rules file is a comment, blank, or keys as udev reads
// them: matches with ==, assignments with = or +=, every value quoted.
void expect_udev_syntax(const std::string& rules) {
    // The groups are the key's name, an optional name in braces, the operator and the value. The
    // raw string needs its own delimiter, re, because the pattern itself contains a closing
    // parenthesis followed by a quote, which would end a plain one.
    static const std::regex key(R"re(^([A-Z_]+)(\{[A-Za-z_]+\})?(==|\+=|=)"([^"]*)"$)re");
    std::istringstream lines(rules);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        SCOPED_TRACE(line);
        size_t start = 0;
        for (;;) {
            // Items are split at a comma and a blank, and the last one runs to the end of the
            // line. A value holding that pair would be cut in two, and its halves would fail the
            // pattern.
            size_t comma = line.find(", ", start);
            std::string item =
                line.substr(start, comma == std::string::npos ? comma : comma - start);
            std::smatch m;
            // A failed ASSERT leaves only this function, and the calling test goes on.
            ASSERT_TRUE(std::regex_match(item, m, key)) << item;
            const std::string name = m[1], op = m[3];
            const bool match =
                name == "SUBSYSTEM" || name == "DEVPATH" || name == "KERNEL" || name == "ATTRS";
            // Checked in both directions: the four matching keys must have ==, and any other key
            // must not. With a single = a match would not be a condition, and with == an
            // assignment would set nothing.
            EXPECT_EQ(match, op == "==") << item;
            if (comma == std::string::npos) break;
            start = comma + 2;
        }
    }
}

TEST_F(Fixture, UdevRulesNameEachPositionByWhereItIsPluggedIn) {
    // Six positions: port 1 by its by-id link, which the rule's comment must show as ttyUSB0, then
    // ttyACM0, none, ttyS4, the console, and ttyACM0 a second time.
    env.dwl_ports = station.paths.dev + "/serial/by-id/usb-FTDI_FT4232H_FT1X2Y3Z-if01-port0," +
                    dev("ttyACM0") + ",," + dev("ttyS4") + "," + dev("ttyS0") + "," +
                    dev("ttyACM0");
    // dwl -C 6 needs a COM.CNF, whatever DWL_PORTS names.
    std::ofstream(folder.file("COM.CNF")) << "100\n108\n110\n118\n120\n128\n";
    Outcome o = run({"-C", "6", "--udev-rules"}, env);
    // A port without a rule sets the status, but the rules of ports 1, 2 and 4 are still written.
    EXPECT_EQ(o.status, kExitOneCannot) << "ports 3, 5 and 6 have no rule";
    EXPECT_EQ(sys.opens, 0);
    // The same end for each rule. Its line feed makes sure that nothing follows on the line.
    const std::string tail = ", GROUP=\"dialout\", MODE=\"0660\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n";
    // ttyUSB0 is matched by its interface and its port number, ttyACM0 by its interface alone,
    // ttyS4 by its whole device path. A repeated device keeps its first position, so port 6 gets
    // no rule. In the closing DWL_PORTS line the gap of port 3 stays as an empty position, while
    // ports 5 and 6 at the end are left out.
    for (const std::string& line : std::vector<std::string>{
             "SUBSYSTEM==\"tty\", DEVPATH==\"*/1-1.2:1.1/*\", ATTRS{port_number}==\"1\", "
             "SYMLINK+=\"dwl/1\"" +
                 tail,
             "SUBSYSTEM==\"tty\", DEVPATH==\"*/1-1.3:1.0/*\", SYMLINK+=\"dwl/2\"" + tail,
             "\n# serial 3: no rule: DWL_PORTS names no device for it\n",
             "SUBSYSTEM==\"tty\", DEVPATH==\"/devices/pci0000:00/0000:00:1c.0/0000:03:00.0/tty/"
             "ttyS4\", SYMLINK+=\"dwl/4\"" +
                 tail,
             "\n# serial 5: no rule: " + dev("ttyS0") + " is the system console\n",
             "\n# serial 6: no rule: " + dev("ttyACM0") + " is an earlier port's device\n",
             std::string("\n# DWL_PORTS=/dev/dwl/1,/dev/dwl/2,,/dev/dwl/4\n"),
         }) {
        EXPECT_NE(o.out.find(line), std::string::npos) << line << "\nin:\n" << o.out;
    }
    // The comment above each rule says which device it is now.
    EXPECT_NE(
        o.out.find("# serial 1: " + dev("ttyUSB0") + ", driver ftdi_sio, " + station.paths.dev +
                   "/serial/by-path/pci-0000:00:14.0-usb-0:1.2:1.1-port0, USB interface "
                   "1-1.2:1.1\n"),
        std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("sudo cp THIS-FILE /etc/udev/rules.d/70-dwl-ports.rules"),
              std::string::npos);
    expect_udev_syntax(o.out);

    // Every port with a rule: status 0.
    env.dwl_ports = dev("ttyUSB0");
    EXPECT_EQ(run({"--udev-rules"}, env).status, 0);
}

// Checked by udev itself where the machine's udevadm can (systemd 253 and later).
TEST_F(Fixture, UdevRulesPassUdevadmVerify) {
    env.dwl_ports = dev("ttyUSB0") + "," + dev("ttyACM0") + "," + dev("ttyS4");
    Outcome o = run({"-C", "3", "--udev-rules"}, env);
    // All three ports have a rule here, so status 0 is needed before the output is worth
    // verifying.
    ASSERT_EQ(o.status, 0) << o.out;
    testsupport::write_file(folder.file("70-dwl-ports.rules"), o.out);
    const char* udevadm = nullptr;
    // The loop doesn't stop at a hit, so the last path that can be executed is used.
    for (const char* path : {"/usr/bin/udevadm", "/bin/udevadm", "/sbin/udevadm"})
        if (access(path, X_OK) == 0) udevadm = path;
    if (!udevadm) GTEST_SKIP() << "no udevadm on this machine to verify the rules";
    testsupport::ProgramSetup setup;
    setup.program = udevadm;
    setup.streams = testsupport::Streams::Pipe;
    // Asks for the help of verify first: a udevadm without that command fails here, and the test
    // is skipped instead of blaming the rules.
    testsupport::ProgramEnd help =
        testsupport::run_program({"udevadm", "verify", "--help"}, setup, 20);
    if (!help.end.exited(0))
        GTEST_SKIP() << "this udevadm has no verify (systemd 253 and later have it)";
    testsupport::ProgramEnd verify = testsupport::run_program(
        {"udevadm", "verify", folder.file("70-dwl-ports.rules")}, setup, 20);
    EXPECT_TRUE(verify.end.exited(0)) << verify.end << verify.output;
}

// Once the rules are in place, the list names the devices by position.
TEST_F(Fixture, TheListShowsEachDevicesPlaceAndNamesPositionsInDwlPorts) {
    // These links stand for the ones the rules' SYMLINK keys would make, so the test needs no
    // running udev.
    station.link("dwl/1", "ttyUSB0");
    station.link("dwl/2", "ttyACM0");
    station.running("812", "ModemManager");
    env.dwl_ports = dev("ttyUSB0") + "," + dev("ttyACM0");
    Outcome o = run({"-C", "2"}, env);
    EXPECT_EQ(o.status, 0);
    // The names of a device are joined with " = ". ttyACM0 has no by-id name, so its by-path name
    // comes straight after the device.
    EXPECT_NE(o.out.find("  " + dev("ttyACM0") + " = " + station.paths.dev +
                         "/serial/by-path/pci-0000:00:14.0-usb-0:1.3:1.0 = " + station.paths.dev +
                         "/dwl/2: driver cdc_acm"),
              std::string::npos)
        << o.out;
    // ttyUSB0 also has a by-id name, but the name by position goes before it.
    EXPECT_NE(
        o.out.find("\nDWL_PORTS=" + station.paths.dev + "/dwl/1," + station.paths.dev + "/dwl/2\n"),
        std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("\nWarning: ModemManager runs (pid 812): it opens new serial devices"),
              std::string::npos)
        << o.out;
    Json j = parsed(run({"-C", "2", "--json"}, env).out);
    EXPECT_EQ(j["programs"][0]["name"].text, "ModemManager");
    EXPECT_EQ(j["programs"][0]["pid"].integer(), 812);
    // ttyACM0 comes first although the fixture adds it last, so the list doesn't follow the order
    // of adding.
    const Json& acm = j["devices"][0];
    EXPECT_EQ(acm["device"].text, dev("ttyACM0"));
    ASSERT_EQ(acm["by_path"].items.size(), 1u);
    ASSERT_EQ(acm["positions"].items.size(), 1u);
    EXPECT_EQ(acm["positions"][0].text, station.paths.dev + "/dwl/2");
    EXPECT_EQ(sys.opens, 0);
}

// --identify through the command line: the warning first, then what was
// done; a device without modem lines ends with 1.
TEST(PortsIdentify, WarnsFirstThenTogglesOrSaysWhyNot) {
    PtyPair pty;
    FakeSerialSys ftdi;
    ftdi.driver = "ftdi_sio";
    // DTR on and RTS off at the start: two different states, so the closing message shows that
    // each line went back to its own.
    ftdi.bits = TIOCM_DTR;
    testsupport::TempDir dir;  // no console listed
    PortsEnvironment env;
    env.sys = &ftdi;
    // Both paths lead into the test's own empty folder, so the result doesn't depend on the
    // consoles of the machine that runs the test.
    env.paths.tty_class = dir.file("class");
    env.paths.proc = dir.path();
    // The count must come back in the message as "4 times", and the short interval keeps the test
    // quick.
    env.identify.toggles = 4;
    env.identify.interval_us = 1000;
    Outcome done = run({"--identify", pty.slave_path()}, env);
    EXPECT_EQ(done.status, 0) << done.out << done.err;
    EXPECT_EQ(done.out.rfind("Toggling DTR and RTS on " + pty.slave_path(), 0), 0u) << done.out;
    EXPECT_NE(done.out.find("\n" + pty.slave_path() +
                            ": DTR and RTS toggled 4 times, put back as found (DTR on, RTS off)\n"),
              std::string::npos)
        << done.out;
    // Identifying moves the modem lines only; no byte may go out to whatever is connected.
    EXPECT_EQ(ftdi.written, 0);

    // The same device, now without modem lines. The announcement still comes first, because it is
    // printed before the lines are tried.
    ftdi.lines_supported = false;
    Outcome refused = run({"--identify", pty.slave_path()}, env);
    EXPECT_EQ(refused.status, kExitOneCannot);
    EXPECT_EQ(refused.out.rfind("Toggling DTR and RTS", 0), 0u) << refused.out;
    EXPECT_NE(refused.out.find(pty.slave_path() + ": not identified: " + pty.slave_path() +
                               ": the driver does not report the modem lines"),
              std::string::npos)
        << refused.out;
}

TEST(PortsCheck, ExitStatusIs0OnlyWhenEveryNamedDeviceCanPace) {
    PtyPair paced_pty, plain_pty;
    FakeSerialSys ftdi;  // modem lines and a change counter, on both ptys
    ftdi.driver = "ftdi_sio";
    ftdi.counter_supported = true;
    PortsEnvironment env;
    env.sys = &ftdi;
    Outcome one = run({"--check", paced_pty.slave_path()}, env);
    EXPECT_EQ(one.status, 0) << one.out;
    EXPECT_NE(one.out.find(paced_pty.slave_path() + ": can pace a flash or parameter job"),
              std::string::npos)
        << one.out;

    // The machine's own calls: a pty has no modem lines.
    PortsEnvironment machine;
    // One device that opens but has no modem lines, and one that doesn't exist. Both must be in
    // the JSON, each with its own verdict, under a single exit status.
    Outcome two = run({"--check", plain_pty.slave_path(), "/nonexistent/ttyUSB7", "--json"}, machine);
    EXPECT_EQ(two.status, kExitOneCannot);
    Json j = parsed(two.out);
    ASSERT_EQ(j["devices"].items.size(), 2u);
    EXPECT_EQ(j["devices"][0]["verdict"].text, "ram-only");
    EXPECT_FALSE(j["devices"][0]["modem_lines"].boolean);
    // The rates are listed even for a device that cannot pace.
    EXPECT_EQ(j["devices"][0]["rates"].items.size(), 9u);
    EXPECT_EQ(j["devices"][1]["verdict"].text, "unusable");
    EXPECT_EQ(j["devices"][1]["problem"].text,
              "/nonexistent/ttyUSB7 cannot be opened: No such file or directory");
    // The JSON repeats the status the program returns, as a plain number.
    EXPECT_EQ(j["exit_status"].integer(), 1);
}

TEST(PortsCheck, LoopbackOnAPtyWithoutPlugSaysSo) {
    PtyPair pty;
    PortsEnvironment env;
    // No byte will come back from this pty, so the wait for one is cut to 20 ms.
    env.loopback.give_up_us = 20000;
    Outcome o = run({"--loopback", pty.slave_path()}, env);
    EXPECT_EQ(o.status, kExitOneCannot);
    EXPECT_NE(o.out.find("loopback: no plug: no byte came back: no plug wires TX to RX; the driver "
                         "does not report the modem lines; nothing measured"),
              std::string::npos)
        << o.out;
}

// With the line model wired as a plug: the device can pace, and the
// measurement's figures are in the JSON, the 1 MiB estimate above the
// wire minimum at each rate.
TEST(PortsCheck, LoopbackWithAPlugGivesItsFiguresInJson) {
    linemodel::LineModel model(linemodel::Time::Virtual);
    linemodel::PortOptions o;
    o.loopback_plug = true;
    const std::string path = model.add_port(o);
    testsupport::TempDir dir;  // no console listed
    PortsEnvironment env;
    // The model takes the place of the system calls, so the program runs its usual loopback code
    // against it.
    env.sys = &model;
    env.paths.tty_class = dir.file("class");
    env.paths.proc = dir.path();
    // Must come back below as the number of samples, one for each toggle.
    env.loopback.toggles = 20;
    Outcome out = run({"--loopback", "--json", path}, env);
    EXPECT_EQ(out.status, 0) << out.out;
    Json j = parsed(out.out);
    const Json& d = j["devices"][0];
    EXPECT_EQ(d["verdict"].text, "can-pace");
    const Json& l = d["loopback"];
    EXPECT_TRUE(l["plug"].boolean);
    EXPECT_TRUE(l["complete"].boolean);
    EXPECT_EQ(l["cts_after_rts"]["samples"].integer(), 20);
    EXPECT_EQ(l["bytes_intact"].integer(), l["bytes_sent"].integer());
    // An ASSERT, since the loop below indexes both entries.
    ASSERT_EQ(l["rates"].items.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        const Json& r = l["rates"][k];
        const u32 baud = ls::kLoopbackRates[k];
        SCOPED_TRACE(baud);
        EXPECT_EQ(r["baud"].integer(), baud);
        // flash_job_seconds gives seconds, hence the factor 1000. The estimate must be strictly
        // greater because the measured reaction, checked next to be above 0, is added to the time
        // on the wire.
        EXPECT_GT(r["mib_flash_job_ms"].integer(), 1000 * ls::flash_job_seconds(baud, 0));
        EXPECT_GT(r["reaction_per_pair_ns"].integer(), 0);
    }
}

}  // namespace
