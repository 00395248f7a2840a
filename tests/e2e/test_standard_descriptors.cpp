// Both programs started with a standard descriptor closed (`dwl >&-`): the
// missing descriptor is /dev/null while the run goes on, so the trace, the
// image and the serial devices never take its number.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/platform/linux/pty_pair.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

namespace {

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// What descriptor fd of process pid is open on ("" when it is not open).
std::string open_on(pid_t pid, int fd) {
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/%d/fd/%d", static_cast<int>(pid), fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return "";
    return std::string(target, static_cast<size_t>(n));
}

bool holds_open(pid_t pid, const std::string& path) {
    for (int fd = 0; fd < 64; ++fd)
        if (open_on(pid, fd) == path) return true;
    return false;
}

enum class Program { Real, Simulated };

struct ClosedCase {
    const char* name;
    Program program;
    int closed_fd;
};

void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.name; }

class ClosedDescriptor : public ::testing::TestWithParam<ClosedCase> {};

// The module never answers the configuration record, so the run waits a
// second for it with every file open: the trace, the image, the device.
TEST_P(ClosedDescriptor, IsDevNullWhileTheRunHasItsFilesOpen) {
    const ClosedCase& c = GetParam();
    TempDir dir;
    PtyPair pty;
    write_file(dir.file("prog.bin"), std::string(100, '\x5A'));
    std::vector<std::string> args;
    testsupport::Environment env;
    if (c.program == Program::Real) {
        args = {DWL_BINARY, "-RAM", "prog.bin"};
        env = {{"DWL_PORTS", pty.slave_path()}};
    } else {
        write_file(dir.file("silent.txt"), "fault conf silent\n");
        args = {DWL_SIM_BINARY, "--realtime", "--scenario", "silent.txt", "-RAM", "prog.bin"};
    }
    pid_t child =
        testsupport::start_in_dir(dir.path(), args, "out.txt", "err.txt", env, c.closed_fd);
    ASSERT_GT(child, 0);

    const std::string trace = dir.file("dwl.trc");
    bool seen = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!seen && std::chrono::steady_clock::now() < deadline) {
        seen = holds_open(child, trace);
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::string standard[3];
    for (int fd = 0; fd < 3; ++fd) standard[fd] = open_on(child, fd);
    testsupport::ChildEnd end = testsupport::wait_child(child, 30);

    ASSERT_TRUE(seen) << "the run never had its trace open";
    EXPECT_EQ("/dev/null", standard[c.closed_fd]);
    EXPECT_TRUE(end.exited(1)) << end << "\n" << read_file(dir.file("err.txt"));
    std::string written = read_file(trace);
    EXPECT_NE(std::string::npos, written.find("Exit Code: 1")) << written;
    EXPECT_EQ(std::string::npos, written.find("Press Esc or Ctrl-C"))
        << "the screen went into the trace";
}

INSTANTIATE_TEST_SUITE_P(Programs, ClosedDescriptor,
                         ::testing::Values(ClosedCase{"dwl_input", Program::Real, 0},
                                           ClosedCase{"dwl_output", Program::Real, 1},
                                           ClosedCase{"dwl_errors", Program::Real, 2},
                                           ClosedCase{"dwl_sim_input", Program::Simulated, 0},
                                           ClosedCase{"dwl_sim_output", Program::Simulated, 1},
                                           ClosedCase{"dwl_sim_errors", Program::Simulated, 2}),
                         [](const ::testing::TestParamInfo<ClosedCase>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace
