// Hexadecimal values on the command line and in "COM.CNF": one optional 0x
// prefix, then digits up to the first character that is not one. A second
// "0x" is such a character, so the value ends at its "0".
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dwl/pc_dwl.h"
#include "platform/platform.h"
#include "tests/support/scratch_dir.h"

namespace {

struct TextScreen : platform::Screen {
    std::string text;
    void clear() override {}
    void gotoxy(int, int) override {}
    void write(const char* t) override { text += t; }
};

struct StillClock : platform::Clock {
    s32 ticks() override { return 0; }
    s32 calendar_seconds() override { return 0; }
};

class HexArguments : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::write_file("prog.bin", "p");  // a RAM job: the shortest accepted command line

        platform::Platform p;
        p.screen = &screen_;
        p.clock = &clock_;
        previous_ = platform::install(p);
        reset_run_config();
    }
    void TearDown() override {
        platform::install(previous_);
        reset_run_config();
    }

    CmdLine parse(std::vector<std::string> args) {
        args.insert(args.begin(), "dwl");
        args.push_back("-RAM");
        args.push_back("prog.bin");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        MainLocals m;
        return ReadCommandLine(static_cast<int>(args.size()), argv.data(), m);
    }

    TextScreen screen_;
    StillClock clock_;
    platform::Platform previous_;
    testsupport::ScratchDir dir_;  // the current directory while the test runs
};

TEST_F(HexArguments, OnePrefixThenDigitsUpToTheFirstOtherCharacter) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::function<u32()> value;
        u32 expected;
    };
    auto memory = [] { return run.MemoryCnf; };
    auto gpio = [] { return static_cast<u32>(run.GPIO); };
    auto locate = [] { return run.LocateAddress; };
    const Case cases[] = {
        {"-M with its prefix", {"-M", "0x1F"}, memory, 0x1F},
        {"-M, a second prefix ends the number", {"-M", "0x0x1F"}, memory, 0},
        {"-GPIO, a second prefix in capitals", {"-GPIO", "0X0X5"}, gpio, 0},
        {"-GPIO without prefix", {"-GPIO", "a5"}, gpio, 0xA5},
        {"-L, a second prefix", {"-L", "0x0x10000"}, locate, 0},
        // 0x18000 would be refused: the value is the 0 before the second x.
        {"-L, a second prefix before a refused address", {"-L", "0x0x18000"}, locate, 0},
        {"-L with its prefix", {"-L", "0x20000"}, locate, 0x20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_run_config();
        screen_.text.clear();
        EXPECT_EQ(parse(c.args), CmdLine::Run) << screen_.text;
        EXPECT_EQ(screen_.text, "");
        EXPECT_EQ(c.value(), c.expected);
    }
}

TEST_F(HexArguments, PortFileEntryWithASecondPrefix) {
    testsupport::write_file("COM.CNF", "0x0x2F8\n0x3E8\n");
    ASSERT_EQ(parse({"-C", "2"}), CmdLine::Run) << screen_.text;
    EXPECT_EQ(run.ComBase[0], 0);
    EXPECT_EQ(run.ComBase[1], 0x3E8);
}

}  // namespace
