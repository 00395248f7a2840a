// The built dwl program, run as a script would run it (output into a pipe)
// and as an operator would (on a terminal).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dwl/pc_dwl.h"
#include "platform/folder_lock.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

namespace {

using testsupport::file_exists;
using testsupport::lay_file;
using testsupport::ScratchDir;

// The help text as the downloader prints it.
const std::string kHelpText = HelpText();

struct Outcome {
    int status = -1;  // exit status, as testsupport::ChildEnd::code gives it
    std::string out;
};

// dwl with these arguments, its standard output as the streams say (a pipe,
// with standard error elsewhere, or a pseudo-terminal for all three).
Outcome run_dwl(std::vector<std::string> args, testsupport::Streams streams) {
    args.insert(args.begin(), "dwl");
    testsupport::ProgramSetup setup;
    setup.program = DWL_BINARY;
    setup.streams = streams;
    testsupport::ProgramEnd end = testsupport::run_program(args, setup, 20);
    return {end.end.code(), end.output};
}

Outcome run_into_pipe(std::vector<std::string> args) {
    return run_dwl(std::move(args), testsupport::Streams::Pipe);
}

Outcome run_on_terminal(std::vector<std::string> args) {
    return run_dwl(std::move(args), testsupport::Streams::Terminal);
}

// The text a terminal shows: control sequences and carriage returns out.
std::string visible_text(const std::string& raw) {
    std::string s;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
            i += 2;
            while (i < raw.size() && !(raw[i] >= '@' && raw[i] <= '~')) ++i;
        } else if (raw[i] != '\r') {
            s += raw[i];
        }
    }
    return s;
}

class Program : public ::testing::Test {
protected:
    ScratchDir dir_;
};

TEST_F(Program, NoArgumentsIntoAPipe) {
    lay_file("Exit.trc", "4");
    Outcome o = run_into_pipe({});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, kHelpText + "\nNo command to execute!\n");
    EXPECT_EQ(o.out.find('\x1b'), std::string::npos);
    // A calling script finds no stale result.
    EXPECT_FALSE(file_exists("Exit.trc"));
    EXPECT_FALSE(file_exists("dwl.trc"));
}

TEST_F(Program, RefusalsIntoAPipe) {
    struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-r"}, "Download aborted : no speed specified\n"},
        {{"-C", "5"}, "File COM.CNF not found.\n"},
        {{"-X"}, kHelpText + "Download aborted : unknown argument -X\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Outcome o = run_into_pipe(c.args);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, c.out);
    }
}

// "--version" from the programs: the name and the project's version.
struct VersionRow {
    const char* program;
    std::vector<std::string> args;  // argv[0] first
    std::string out;
    bool untouched;  // asked first: neither the folder nor "Exit.trc" touched
};

const VersionRow kVersionRows[] = {
    {DWL_BINARY, {"dwl", "--version"}, std::string("dwl ") + DWL_VERSION + "\n", true},
    {DWL_SIM_BINARY, {"dwl-sim", "--version"}, std::string("dwl-sim ") + DWL_VERSION + "\n", true},
    {DWL_SIM_BINARY, {"/usr/bin/dwl-sim", "--realtime", "--version"},
     std::string("dwl-sim ") + DWL_VERSION + "\n", true},
    {DWL_PORTS_BINARY, {"dwl-ports", "--version"}, std::string("dwl-ports ") + DWL_VERSION + "\n",
     true},
    // Later on the line it ends the reading as "-?" does, the folder's
    // result already removed as for any command line.
    {DWL_BINARY, {"dwl", "-CHK", "--version", "-X"}, std::string("dwl ") + DWL_VERSION + "\n",
     false},
};

class Version : public ::testing::TestWithParam<VersionRow> {
protected:
    ScratchDir dir_;
};

TEST_P(Version, PrintsTheNameAndVersionAndEndsWithStatus0) {
    const VersionRow& row = GetParam();
    lay_file("Exit.trc", "4");
    // Another run holds the folder: a first "--version" does not wait for it.
    platform::FolderLock other;
    if (row.untouched) {
        ASSERT_EQ(other.acquire("."), platform::FolderLock::Result::Held);
    }
    testsupport::ProgramSetup setup;
    setup.program = row.program;
    setup.streams = testsupport::Streams::Pipe;
    testsupport::ProgramEnd end = testsupport::run_program(row.args, setup, 20);
    EXPECT_TRUE(end.end.exited(0)) << end.end;
    EXPECT_EQ(end.output, row.out);
    EXPECT_EQ(file_exists("Exit.trc"), row.untouched);
    EXPECT_FALSE(file_exists("dwl.trc"));
}

INSTANTIATE_TEST_SUITE_P(Programs, Version, ::testing::ValuesIn(kVersionRows));

TEST_F(Program, NoArgumentsOnATerminal) {
    Outcome o = run_on_terminal({});
    EXPECT_EQ(o.status, 0);
    // The help text clears the screen first.
    EXPECT_EQ(o.out.rfind("\x1b[H\x1b[2J", 0), 0u) << o.out;
    EXPECT_EQ(visible_text(o.out), kHelpText + "\nNo command to execute!\n");
}

}  // namespace
