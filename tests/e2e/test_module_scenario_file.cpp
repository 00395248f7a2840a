// A scenario path that opens but cannot be read (a directory) is an error,
// not an empty scenario that silently sets nothing.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "platform/sim/module/scenario.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

namespace {

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// Either name must give the same message, though they fail differently: a directory can be opened
// for reading on Linux and fails only at the read, while "missing" is never created.
TEST(ModuleScenarioFile, ReadErrorsAndMissingFilesAreRefused) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("adir").c_str(), 0755), 0);
    for (const char* name : {"adir", "missing"}) {
        // Fresh for each name, so the second pass cannot succeed on the message left by the first.
        modsim::Scenario s;
        std::string error;
        EXPECT_FALSE(modsim::load_scenario(dir.file(name), &s, &error)) << name;
        EXPECT_EQ(error, dir.file(name) + ": cannot be read");
    }
}

TEST(ModuleScenarioFile, ContentsOfAReadableFileAreParsed) {
    TempDir dir;
    write_file(dir.file("ok.txt"), "module 2\nflash-type 2\n");
    write_file(dir.file("empty.txt"), "");
    write_file(dir.file("bad.txt"), "\nerase x\n");
    modsim::Scenario s;
    std::string error;
    ASSERT_TRUE(modsim::load_scenario(dir.file("ok.txt"), &s, &error)) << error;
    // The file numbers modules from 1, so "module 2" lands in module[1]; module[0] keeps 4,
    // untouched by the flash-type line.
    EXPECT_EQ(s.module[1].flash_type, 2);
    EXPECT_EQ(s.module[0].flash_type, 4);
    EXPECT_TRUE(modsim::load_scenario(dir.file("empty.txt"), &s, &error)) << error;
    EXPECT_FALSE(modsim::load_scenario(dir.file("bad.txt"), &s, &error));
    EXPECT_EQ(error, dir.file("bad.txt") + ": line 2: \"x\" is not a time in seconds (0 to 100000)");
}

TEST(ModuleScenarioFile, DwlSimStopsOnADirectoryGivenAsScenario) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("faults").c_str(), 0755), 0);
    write_file(dir.file("dwltgt.bin"), std::string(40, 'd'));
    write_file(dir.file("img.bin"), std::string(300, 'i'));
    pid_t pid = testsupport::start_in_dir(
        dir.path(), {DWL_SIM_BINARY, "--scenario", "faults", "-BIN", "img.bin"}, "out.txt",
        "err.txt");
    // Checked before waiting: waitpid given -1 would wait for any child.
    ASSERT_GT(pid, 0);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 64);
    EXPECT_EQ(read_file(dir.file("err.txt")), "dwl-sim: scenario faults: cannot be read\n");
    // No trace file means the run was refused before the download began its log.
    EXPECT_FALSE(file_exists(dir.file("dwl.trc")));
}

}  // namespace
