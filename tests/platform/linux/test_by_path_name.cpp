// The by-path name of a device: the link under dev/serial/by-path that leads
// to the same file, found on a laid-out /dev.
#include "platform/linux/by_path_name.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace {

using testsupport::TempDir;
using testsupport::write_file;

// A relative target is resolved from the folder that holds the link: from dev/serial/by-path,
// "../../ttyUSB0" climbs two levels to dev/ttyUSB0.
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

// gtest finds this by argument-dependent lookup and prints the case's words when it fails.
void PrintTo(const ByPathCase& c, std::ostream* os) { *os << c.what; }

class ByPathName : public ::testing::TestWithParam<ByPathCase> {};

TEST_P(ByPathName, IsTheLinkThatLeadsToTheDevice) {
    const ByPathCase& c = GetParam();
    TempDir dir;
    const std::string dev = dir.file("dev");
    mkdir(dev.c_str(), 0755);
    // Empty plain files stand in for the device nodes; ttyUSB9 is not made, so a link to it
    // dangles.
    write_file(dev + "/ttyUSB0", "");
    write_file(dev + "/ttyUSB1", "");
    ASSERT_EQ(0, symlink("ttyUSB1", (dev + "/ttyACM-alias").c_str()));
    if (c.folder) {
        // mkdir makes one level at a time, so the parent has to come first.
        mkdir((dev + "/serial").c_str(), 0755);
        mkdir((dev + "/serial/by-path").c_str(), 0755);
    }
    // A case without the folder must list no links, as symlink would fail there. "pci-b" is made
    // before "pci-a", so creation order cannot pass for order by name.
    for (const Link& l : c.links)
        ASSERT_EQ(0, symlink(l.target, (dev + "/serial/by-path/" + l.name).c_str()));
    const std::string found = platform::linux_serial::by_path_name(dev, dev + "/" + c.device);
    // An empty expected name stands for an empty result, not for the folder's path with nothing
    // after it.
    EXPECT_EQ(found, *c.expected ? dev + "/serial/by-path/" + c.expected : "");
}

// Without a name generator gtest numbers the cases from 0; their words hold spaces, which test
// names may not.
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
