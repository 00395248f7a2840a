// dwl_main's before-the-run hook: called once the command line is accepted
// with the ports the run names (the bases of "COM.CNF" or the defaults, the
// count of -C), never for a refused command line; a refusal from it ends
// the run as a refused command line does.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dwl/pc_dwl.h"
#include "platform/sim/sim.h"
#include "tests/support/argv.h"
#include "tests/support/scratch_dir.h"

namespace {

using testsupport::Argv;
using testsupport::file_exists;
using testsupport::ScratchDir;
using testsupport::write_file;

struct HookCase {
    const char* name;
    const char* com_cnf;  // nullptr: none in the folder
    std::vector<std::string> args;
    bool called;
    std::vector<u16> bases;  // what the hook is given
};

const HookCase kHookCases[] = {
    {"the default ports", nullptr, {"dwl", "-RAM", "prog.bin"}, true, {0x3F8}},
    {"-C with COM.CNF", "100\n108\n110\n", {"dwl", "-C", "3", "-RAM", "prog.bin"}, true,
     {0x100, 0x108, 0x110}},
    {"-C 0", "100\n", {"dwl", "-C", "0", "-RAM", "prog.bin"}, true, {}},
    {"a refused command line", nullptr, {"dwl", "-RAM"}, false, {}},
    {"more ports than a run has", nullptr, {"dwl", "-C", "17", "-RAM", "prog.bin"}, false, {}},
};

void PrintTo(const HookCase& c, std::ostream* os) { *os << c.name; }

class BeforeRunHook : public ::testing::TestWithParam<HookCase> {};

// The hook refuses, so that nothing runs: what it was given is the check.
TEST_P(BeforeRunHook, GetsTheRunsPortsAndItsRefusalEndsTheRunWithStatusZero) {
    const HookCase& c = GetParam();
    ScratchDir dir;
    sim::SimMachine machine;
    machine.install();
    write_file("prog.bin", std::string(40, '\x5A'));
    if (c.com_cnf) write_file("COM.CNF", c.com_cnf);
    write_file("Exit.trc", "5");

    bool called = false;
    std::vector<u16> given;
    auto hook = [&](const RunPorts& ports) {
        called = true;
        given.assign(ports.bases, ports.bases + ports.count);
        return std::string("ports refused");
    };
    Argv argv(c.args);
    std::string refusal;
    EXPECT_EQ(dwl_main(argv.argc(), argv.argv(), hook, &refusal), 0);
    EXPECT_EQ(called, c.called);
    EXPECT_EQ(given, c.bases);
    EXPECT_EQ(refusal, c.called ? "ports refused" : "");
    EXPECT_FALSE(file_exists("Exit.trc"));
    EXPECT_FALSE(file_exists("dwl.trc"));
}

INSTANTIATE_TEST_SUITE_P(DwlMain, BeforeRunHook, ::testing::ValuesIn(kHookCases));

}  // namespace
