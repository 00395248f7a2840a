// One run per folder: a second run started while another holds the folder
// refuses at once, before it deletes or writes anything there, in both
// programs, whichever users run them; a run that was killed leaves nothing
// that blocks the next. In a folder shared by users, a trace that belongs
// to another user is said for what it is, and no run without a terminal
// waits for a key.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "platform/file_access.h"
#include "platform/folder_lock.h"
#include "tests/support/sim_run.h"

using namespace e2e;
using platform::FolderLock;

namespace {

const char kBusy[] = "another run is using the folder ";

// Whether the slow run holds the folder. It is asked once the run is under
// way (its screen shows the downloader stage), so that the question never
// takes the folder from a run that is still starting.
bool held_by_slow_run(const SimRun& r) {
    bool running = r.wait_for_text("first.out", "Flash Programmer Download");
    FolderLock probe;
    return running && probe.acquire(r.dir().c_str()) == FolderLock::Result::Busy;
}

void lay_flash_job(SimRun& r) {
    r.file("dwltgt.bin", pattern(40, 9));
    r.file("img.bin", pattern(3000));
}

// A first run in real time, holding the folder: its erasure alone lasts 2 s.
class WhileARunHoldsTheFolder : public ::testing::Test {
protected:
    void SetUp() override {
        lay_flash_job(r);
        first =
            r.start({DWL_SIM_BINARY, "--realtime", "-BIN", "img.bin"}, "first.out", "first.err");
        ASSERT_GT(first, 0);
        ASSERT_TRUE(held_by_slow_run(r));
    }
    void TearDown() override {
        if (first > 0 && kill(first, 0) == 0) {
            kill(first, SIGKILL);
            wait_exit(first);
        }
    }
    SimRun r;
    pid_t first = -1;
};

TEST_F(WhileARunHoldsTheFolder, ASecondRunRefuses) {
    EXPECT_EQ(r.exec({DWL_SIM_BINARY, "-BIN", "img.bin"}), 255);
    EXPECT_NE(r.stderr_text().find(std::string("dwl-sim: ") + kBusy + r.dir()), std::string::npos)
        << r.stderr_text();
    EXPECT_EQ(r.stdout_text(), "") << "nothing on the screen";

    EXPECT_EQ(wait_exit(first), 0) << read_file(r.path("first.err"));
    first = -1;
    EXPECT_EQ(r.exit_trc(), "0") << "the first run's result";
    const std::string trace = r.trace();
    EXPECT_EQ(trace.find("Download from"), trace.rfind("Download from")) << "one run traced";
}

struct LockedFolderCase {
    const char* program;
    const char* name;
};
const LockedFolderCase kLockedFolderRows[] = {{DWL_SIM_BINARY, "dwl-sim"}, {DWL_BINARY, "dwl"}};

void PrintTo(const LockedFolderCase& c, std::ostream* os) { *os << c.name; }

class LockedFolder : public ::testing::TestWithParam<LockedFolderCase> {};

TEST_P(LockedFolder, BothProgramsRefuseBeforeTouchingTheFolder) {
    const LockedFolderCase& c = GetParam();
    SimRun r;
    lay_flash_job(r);
    r.file("Exit.trc", "5");
    r.env("DWL_PORTS", "/nonexistent/serial-port");  // never the machine's own ports
    FolderLock other;
    ASSERT_EQ(other.acquire(r.dir().c_str()), FolderLock::Result::Held);
    EXPECT_EQ(r.exec({c.program, "-BIN", "img.bin"}), 255);
    EXPECT_EQ(r.stderr_text().find(std::string(c.name) + ": " + kBusy), 0u) << r.stderr_text();
    EXPECT_EQ(r.exit_trc(), "5") << "the other run's Exit.trc is left alone";
    EXPECT_FALSE(file_exists(r.path("dwl.trc")));
}

INSTANTIATE_TEST_SUITE_P(E2eFolderLock, LockedFolder, ::testing::ValuesIn(kLockedFolderRows));

TEST_F(WhileARunHoldsTheFolder, AKilledRunDoesNotBlockTheNext) {
    kill(first, SIGKILL);
    EXPECT_EQ(wait_exit(first), 128 + SIGKILL);
    first = -1;

    EXPECT_EQ(r.exec({DWL_SIM_BINARY, "-BIN", "img.bin"}), 0) << r.stderr_text();
    EXPECT_EQ(r.exit_trc(), "0");
}

// Two users' runs in a folder that one of them cannot read (mode 0733 of
// root: nobody may write and search it, not read it). While the first run
// holds the folder (in real time: its erasure alone lasts 2 s) the second
// user's run refuses, so the Exit.trc left is the first run's mask; run
// afterwards, the second leaves its own (module 1 fails: 1). The two used
// to take different locks there and ran at once, and Exit.trc read 0 after
// a run whose status was 1.
struct TwoUsersRun {
    const char* name;
    uid_t first, second;
};
const TwoUsersRun kTwoUsersRuns[] = {
    {"nobody_then_root", testsupport::kNobody, 0},
    {"root_then_nobody", 0, testsupport::kNobody},
};

void PrintTo(const TwoUsersRun& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> as(uid_t uid, const std::vector<std::string>& args) {
    return uid == 0 ? args : testsupport::run_as(uid, args);
}

class TwoUsersInOneFolder : public ::testing::TestWithParam<TwoUsersRun> {};

TEST_P(TwoUsersInOneFolder, TheirRunsExcludeEachOtherAndExitTrcIsThisRunsMask) {
    if (!testsupport::can_run_as_other_users())
        GTEST_SKIP() << "two users' runs need root and " << testsupport::kSetpriv;
    const TwoUsersRun& c = GetParam();
    SimRun r;
    lay_flash_job(r);
    r.file("scenario.txt", "module 1\nfault conf silent\n");
    r.file("dwl.trc", "");
    ASSERT_EQ(chmod(r.path("dwl.trc").c_str(), 0666), 0) << "a trace both users may write";
    ASSERT_EQ(chmod(r.dir().c_str(), 0733), 0);
    const std::vector<std::string> failing = {DWL_SIM_BINARY, "--scenario", "scenario.txt", "-BIN",
                                              "img.bin"};
    pid_t first = r.start(as(c.first, {DWL_SIM_BINARY, "--realtime", "-BIN", "img.bin"}),
                          "first.out", "first.err");
    ASSERT_GT(first, 0);
    const bool running = r.wait_for_text("first.out", "Flash Programmer Download");
    const int second = r.exec(as(c.second, failing));
    const std::string second_err = r.stderr_text();
    const int first_status = wait_exit(first);
    ASSERT_TRUE(running) << read_file(r.path("first.err"));
    EXPECT_EQ(second, 255) << second_err;
    EXPECT_NE(second_err.find(std::string("dwl-sim: ") + kBusy + r.dir()), std::string::npos)
        << second_err;
    EXPECT_EQ(first_status, 0) << read_file(r.path("first.err"));
    EXPECT_EQ(r.exit_trc(), "0") << "the first run's result";
    std::string trace = r.trace();
    EXPECT_EQ(trace.find("Download from"), trace.rfind("Download from")) << "one run traced";

    EXPECT_EQ(r.exec(as(c.second, failing)), 1) << r.stderr_text();
    EXPECT_EQ(r.exit_trc(), "1") << "this run's mask";
    chmod(r.dir().c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(E2eFolderLock, TwoUsersInOneFolder, ::testing::ValuesIn(kTwoUsersRuns),
                         [](const ::testing::TestParamInfo<TwoUsersRun>& p) {
                             return std::string(p.param.name);
                         });

// A shared folder (mode 1777) whose dwl.trc belongs to another user: the
// screen keeps the downloader's warning, standard error says which file,
// whose, and the error (the folder is not read only), and the run, whose
// standard input is no terminal, goes on without waiting for a key.
struct SharedFolderCase {
    const char* name;
    const char* program;
    int status;  // dwl's one port does not exist: its module fails
};
const SharedFolderCase kSharedFolderRows[] = {{"dwl-sim", DWL_SIM_BINARY, 0},
                                              {"dwl", DWL_BINARY, 1}};

void PrintTo(const SharedFolderCase& c, std::ostream* os) { *os << c.name; }

// The folder, with "old" in a dwl.trc of another user.
void share_folder_with_a_trace_of_another_user(SimRun& r) {
    lay_flash_job(r);
    r.file("dwl.trc", "old\n");
    ASSERT_EQ(chown(r.path("dwl.trc").c_str(), testsupport::kOtherUser, testsupport::kOtherUser),
              0);
    ASSERT_EQ(chmod(r.path("dwl.trc").c_str(), 0644), 0);
    ASSERT_EQ(chmod(r.dir().c_str(), 01777), 0);
}

std::string trace_of_another_user(const SimRun& r, const char* program) {
    return std::string(program) + ": this run keeps no trace: " + r.path("dwl.trc") +
           " belongs to " + platform::user_name(testsupport::kOtherUser) +
           " (mode 0644) and cannot be written by this user, " +
           platform::user_name(testsupport::kNobody) + " (Permission denied)\n";
}

const char kNoTraceWarning[] =
    "WARNING : NO DWL.TRC FILE WILL BE CREATED BECAUSE THE DIRECTORY IS READ ONLY !";

class SharedFolder : public ::testing::TestWithParam<SharedFolderCase> {};

TEST_P(SharedFolder, AnotherUsersTraceIsSaidOnStandardErrorAndNoKeyIsAwaited) {
    if (!testsupport::can_run_as_other_users())
        GTEST_SKIP() << "another user's trace needs root and " << testsupport::kSetpriv;
    const SharedFolderCase& c = GetParam();
    SimRun r;
    ASSERT_NO_FATAL_FAILURE(share_folder_with_a_trace_of_another_user(r));
    r.env("DWL_PORTS", testsupport::kNoPorts);
    EXPECT_EQ(r.exec(testsupport::run_as(testsupport::kNobody, {c.program, "-BIN", "img.bin"})),
              c.status)
        << r.stderr_text();
    chmod(r.dir().c_str(), 0755);
    EXPECT_NE(r.stderr_text().find(trace_of_another_user(r, c.name)), std::string::npos)
        << r.stderr_text();
    EXPECT_NE(r.stdout_text().find(kNoTraceWarning), std::string::npos) << r.stdout_text();
    EXPECT_EQ(r.stdout_text().find("this run keeps no trace"), std::string::npos)
        << "the reason is on standard error, not on the screen";
    EXPECT_EQ(r.trace(), "old\n");
    EXPECT_EQ(r.exit_trc(), std::to_string(c.status));
}

INSTANTIATE_TEST_SUITE_P(E2eFolderLock, SharedFolder, ::testing::ValuesIn(kSharedFolderRows),
                         [](const ::testing::TestParamInfo<SharedFolderCase>& p) {
                             return std::string(p.param.name == std::string("dwl") ? "dwl"
                                                                                   : "dwl_sim");
                         });

// The same with the screen on a terminal and standard input elsewhere: the
// run does not wait for a key that nobody can press there.
TEST(E2eSharedFolder, AScreenOnATerminalWithoutItsKeyboardAwaitsNoKey) {
    if (!testsupport::can_run_as_other_users())
        GTEST_SKIP() << "another user's trace needs root and " << testsupport::kSetpriv;
    SimRun r;
    ASSERT_NO_FATAL_FAILURE(share_folder_with_a_trace_of_another_user(r));
    testsupport::ProgramSetup setup;
    setup.dir = r.dir();
    setup.streams = testsupport::Streams::TerminalOutput;
    testsupport::ProgramEnd end = testsupport::run_program(
        testsupport::run_as(testsupport::kNobody, {DWL_SIM_BINARY, "-BIN", "img.bin"}), setup, 20);
    chmod(r.dir().c_str(), 0755);
    EXPECT_TRUE(end.end.exited(0)) << end.end << "\n" << end.output;
    EXPECT_NE(end.output.find(kNoTraceWarning), std::string::npos) << end.output;
    EXPECT_NE(end.output.find("dwl-sim: this run keeps no trace: " + r.path("dwl.trc")),
              std::string::npos)
        << end.output;
    EXPECT_EQ(r.exit_trc(), "0");
}

}  // namespace
