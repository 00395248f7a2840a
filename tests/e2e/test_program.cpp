// The built dwl program, run as a script would run it (output into a pipe)
// and as an operator would (on a terminal).
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/argv.h"
#include "tests/support/child_process.h"
#include "tests/support/help_text.h"
#include "tests/support/scratch_dir.h"

namespace {

using testsupport::file_exists;
using testsupport::kHelpText;
using testsupport::lay_file;
using testsupport::ScratchDir;

struct Outcome {
    int status = -1;  // exit status, as testsupport::wait_with_limit gives it
    std::string out;
};

std::string read_until_closed(int fd) {
    std::string s;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            s.append(buf, n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // end of the pipe, or EIO once the terminal's other side is gone
        }
    }
    return s;
}

// Standard output into a pipe, standard error elsewhere.
Outcome run_into_pipe(std::vector<std::string> args) {
    args.insert(args.begin(), "dwl");
    testsupport::Argv argv(args);
    testsupport::ChildEnvironment env(DWL_BINARY, {});
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        execve(DWL_BINARY, argv.argv(), env.envp());
        _exit(127);
    }
    close(fds[1]);
    Outcome o;
    o.out = read_until_closed(fds[0]);
    close(fds[0]);
    o.status = testsupport::wait_with_limit(pid, 20);
    return o;
}

// Standard input, output and error on a pseudo-terminal.
Outcome run_on_terminal(std::vector<std::string> args) {
    args.insert(args.begin(), "dwl");
    testsupport::Argv argv(args);
    testsupport::ChildEnvironment env(DWL_BINARY, {});
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return {};
    if (pid == 0) {
        execve(DWL_BINARY, argv.argv(), env.envp());
        _exit(127);
    }
    Outcome o;
    o.out = read_until_closed(master);
    close(master);
    o.status = testsupport::wait_with_limit(pid, 20);
    return o;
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

TEST_F(Program, NoArgumentsOnATerminal) {
    Outcome o = run_on_terminal({});
    EXPECT_EQ(o.status, 0);
    // The help text clears the screen first.
    EXPECT_EQ(o.out.rfind("\x1b[H\x1b[2J", 0), 0u) << o.out;
    EXPECT_EQ(visible_text(o.out), kHelpText + "\nNo command to execute!\n");
}

}  // namespace
