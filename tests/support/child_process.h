// Child processes for the tests, always with a time limit: a function run
// in a forked child (run_in_child), and a built program started as a script
// or an operator would start it (run_program), its output into files, a
// pipe or a pseudo-terminal. A child that overruns its limit is killed by
// its pid, never by name, and reported as such.
#pragma once
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/argv.h"

extern char** environ;

namespace testsupport {

using Environment = std::vector<std::pair<std::string, std::string>>;

// The port list a test gives `dwl` when it names none: a path that does not
// exist, so that a test never opens this machine's own serial ports.
inline const char kNoPorts[] = "/nonexistent/dwl-test-port";

// The user a test runs a child as where file modes must hold (root passes
// them all): nobody.
constexpr uid_t kNobody = 65534;

// A second unprivileged user, for the tests where two users share a
// folder: an id the system need not know (its group has the same number).
constexpr uid_t kOtherUser = 65533;

// In a child of root: becomes that user (and its group), with no other
// groups. False when it cannot.
inline bool become_user(uid_t uid) {
    return setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0;
}

// In a child: becomes nobody when this process is root, and stays the user
// it is otherwise. False when it cannot.
inline bool become_unprivileged() { return geteuid() != 0 || become_user(kNobody); }

// A program started as another user (root only): through setpriv, which
// sets the user, its group and no other groups before the program runs.
inline const char kSetpriv[] = "/usr/bin/setpriv";
inline bool can_run_as_other_users() { return geteuid() == 0 && access(kSetpriv, X_OK) == 0; }
inline std::vector<std::string> run_as(uid_t uid, const std::vector<std::string>& args) {
    std::vector<std::string> wrapped = {kSetpriv, "--reuid=" + std::to_string(uid),
                                        "--regid=" + std::to_string(uid), "--clear-groups"};
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    return wrapped;
}

// How a child ended.
struct ChildEnd {
    enum class How { Exited, Signalled, Overran, NoChild };
    How how = How::NoChild;
    int value = 0;  // the exit status, or the signal that ended it

    bool exited(int status) const { return how == How::Exited && value == status; }
    bool killed_by(int sig) const { return how == How::Signalled && value == sig; }
    // As a shell gives it: the exit status, or 128 + the signal; -1 for a
    // child that overran its limit (it was killed), -2 when there was none.
    int code() const {
        switch (how) {
            case How::Exited: return value;
            case How::Signalled: return 128 + value;
            case How::Overran: return -1;
            case How::NoChild: break;
        }
        return -2;
    }
};

inline std::ostream& operator<<(std::ostream& os, const ChildEnd& e) {
    switch (e.how) {
        case ChildEnd::How::Exited: return os << "exit status " << e.value;
        case ChildEnd::How::Signalled: return os << "signal " << strsignal(e.value);
        case ChildEnd::How::Overran: return os << "overran its time limit (killed)";
        case ChildEnd::How::NoChild: break;
    }
    return os << "no child";
}

// Waits up to limit_s seconds for the child pid; between two looks it calls
// `between` (by default a 10 ms sleep; a test may drain the child's terminal
// there). A child still running at the limit is killed and reaped.
inline ChildEnd wait_child(pid_t pid, int limit_s, const std::function<void()>& between = {}) {
    ChildEnd end;
    if (pid <= 0) return end;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            end.how = ChildEnd::How::Overran;
            return end;
        }
        if (between)
            between();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done < 0) return end;
    if (WIFEXITED(status)) {
        end.how = ChildEnd::How::Exited;
        end.value = WEXITSTATUS(status);
    } else {
        end.how = ChildEnd::How::Signalled;
        end.value = WTERMSIG(status);
    }
    return end;
}

// wait_child's end as a shell gives it (ChildEnd::code).
inline int wait_with_limit(pid_t pid, int limit_s) { return wait_child(pid, limit_s).code(); }

// Forks a child that runs body and ends with its result through exit(), so
// that exit handlers run (a body may _exit itself to skip them). This
// process's buffered output is written first, so that the child does not
// write it a second time. Returns the child's pid, -1 when there is none.
inline pid_t start_child(const std::function<int()>& body) {
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) exit(body());
    return pid;
}

// Runs body in a forked child (see start_child) and waits up to limit_s
// seconds for its end.
inline ChildEnd run_in_child(const std::function<int()>& body, int limit_s) {
    return wait_child(start_child(body), limit_s);
}

// Forks a child whose controlling terminal, standard input, output and
// error are the pseudo-terminal whose sides are master and slave; the
// child runs body as start_child does. The caller keeps both sides.
inline pid_t start_child_on_terminal(int master, int slave, const std::function<int()>& body) {
    return start_child([&]() -> int {
        close(master);
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        if (slave > 2) close(slave);
        return body();
    });
}

// This process's environment with the variables of `env` put in (replacing
// any of the same name) and those named in `unset` left out, as strings the
// object owns and an envp for execve.
// When the program is `dwl` and `env` sets no DWL_PORTS, DWL_PORTS is
// kNoPorts, whatever this process's environment says.
class ChildEnvironment {
public:
    ChildEnvironment(const std::string& program, Environment env,
                     const std::vector<std::string>& unset = {}) {
        size_t slash = program.rfind('/');
        std::string name = slash == std::string::npos ? program : program.substr(slash + 1);
        bool ports_given = false;
        for (const auto& v : env) ports_given = ports_given || v.first == "DWL_PORTS";
        if (name == "dwl" && !ports_given) env.emplace_back("DWL_PORTS", kNoPorts);
        for (char** e = environ; *e; ++e) {
            auto named = [e](const std::string& var) {
                return strncmp(*e, var.c_str(), var.size()) == 0 && (*e)[var.size()] == '=';
            };
            bool replaced = false;
            for (const auto& v : env) replaced = replaced || named(v.first);
            for (const auto& var : unset) replaced = replaced || named(var);
            if (!replaced) strings_.push_back(*e);
        }
        for (const auto& v : env) strings_.push_back(v.first + "=" + v.second);
        for (std::string& s : strings_) envp_.push_back(&s[0]);
        envp_.push_back(nullptr);
    }
    char** envp() { return envp_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<char*> envp_;
};

// Where a started program's standard streams go.
enum class Streams {
    Files,           // input /dev/null, output and errors into the named files
    Pipe,            // input /dev/null, output into a pipe to the test, errors to /dev/null
    Terminal,        // all three on a pseudo-terminal of its own (its controlling terminal)
    TerminalOutput,  // input /dev/null, output and errors as Terminal
};

struct ProgramSetup {
    std::string program;  // the file run; "" for args[0] (argv[0] is args[0] either way)
    std::string dir;      // the folder it runs in; "" for this process's
    Environment env;      // added to this process's (see ChildEnvironment)
    std::vector<std::string> unset;  // taken out of this process's
    Streams streams = Streams::Files;
    std::string out = "stdout.txt";  // Streams::Files: relative to dir
    std::string err = "stderr.txt";
    int closed_fd = -1;  // 0, 1 or 2 started closed, as `>&-` would leave it
    // Streams::Terminal: the window's size; 0 leaves it unset.
    unsigned short rows = 0, columns = 0;
};

// A started program: its pid, and for a pipe or a terminal the test's side
// of it. A program still running when the object goes is killed by its pid.
class StartedProgram {
public:
    StartedProgram(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
    StartedProgram(StartedProgram&& o) noexcept : pid_(o.pid_), fd_(o.fd_), output_(o.output_) {
        o.pid_ = -1;
        o.fd_ = -1;
    }
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;
    StartedProgram& operator=(StartedProgram&&) = delete;
    ~StartedProgram() {
        if (pid_ > 0) wait_child(pid_, 0);
        if (fd_ >= 0) close(fd_);
    }

    pid_t pid() const { return pid_; }
    // The pid, given up: the caller waits for the program itself.
    pid_t release() { return std::exchange(pid_, -1); }
    // What the program wrote to its pipe or terminal so far.
    const std::string& output() const { return output_; }
    // Gives the program these bytes as typed on its terminal.
    bool type(const std::string& keys) {
        return fd_ >= 0 && write(fd_, keys.data(), keys.size()) == ssize_t(keys.size());
    }
    // Reads what comes within timeout_ms into output(); false once the other
    // side is closed (the end of a pipe, EIO once a terminal's program is gone).
    bool read_some(int timeout_ms) {
        if (fd_ < 0) return false;
        struct pollfd p = {fd_, POLLIN, 0};
        int ready = poll(&p, 1, timeout_ms);
        if (ready < 0) return errno == EINTR;
        if (ready == 0) return true;
        char buf[4096];
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) return true;
        if (n <= 0) return false;
        output_.append(buf, static_cast<size_t>(n));
        return true;
    }
    // Reads the output until it is closed, then waits for the end: the whole
    // within limit_s seconds, and the exit at least 2 s after the output
    // closed (a program closes its terminal a moment before it is reaped).
    ChildEnd finish(int limit_s) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
        while (read_some(100) && std::chrono::steady_clock::now() < deadline) {
        }
        auto left = std::chrono::duration_cast<std::chrono::seconds>(
            deadline - std::chrono::steady_clock::now());
        return wait(std::max(2, static_cast<int>(left.count())));
    }
    ChildEnd wait(int limit_s) { return wait_child(release(), limit_s); }

private:
    pid_t pid_;
    int fd_;
    std::string output_;
};

// Starts the program (args[0] unless setup names it) with args as setup
// says. Everything the child needs is built before the fork, as the caller
// may run threads. A child that cannot enter the folder exits with 126, one
// that cannot start the program with 127.
inline StartedProgram start_program(const std::vector<std::string>& args,
                                    const ProgramSetup& setup = {}) {
    const std::string program = setup.program.empty() ? args.at(0) : setup.program;
    Argv argv(args);
    ChildEnvironment envp(program, setup.env, setup.unset);
    auto enter = [&] {
        if (!setup.dir.empty() && chdir(setup.dir.c_str()) != 0) _exit(126);
    };
    auto exec = [&]() -> int {
        execve(program.c_str(), argv.argv(), envp.envp());
        _exit(127);
    };
    switch (setup.streams) {
        case Streams::Files: {
            pid_t pid = start_child([&]() -> int {
                enter();
                int in = open("/dev/null", O_RDONLY);
                int out = open(setup.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                int err = open(setup.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                dup2(in, 0);
                dup2(out, 1);
                dup2(err, 2);
                if (setup.closed_fd >= 0) close(setup.closed_fd);
                return exec();
            });
            return StartedProgram(pid, -1);
        }
        case Streams::Pipe: {
            int fds[2];
            if (pipe(fds) != 0) return StartedProgram(-1, -1);
            pid_t pid = start_child([&]() -> int {
                enter();
                int in = open("/dev/null", O_RDONLY);
                int null = open("/dev/null", O_WRONLY);
                dup2(in, 0);
                dup2(fds[1], 1);
                dup2(null, 2);
                close(fds[0]);
                close(fds[1]);
                return exec();
            });
            close(fds[1]);
            return StartedProgram(pid, fds[0]);
        }
        case Streams::Terminal:
        case Streams::TerminalOutput: {
            int master = -1, slave = -1;
            struct winsize size {};
            size.ws_row = setup.rows;
            size.ws_col = setup.columns;
            if (openpty(&master, &slave, nullptr, nullptr, &size) != 0)
                return StartedProgram(-1, -1);
            pid_t pid = start_child_on_terminal(master, slave, [&]() -> int {
                enter();
                if (setup.streams == Streams::TerminalOutput) {
                    int in = open("/dev/null", O_RDONLY);
                    dup2(in, 0);
                    if (in > 0) close(in);
                }
                return exec();
            });
            close(slave);  // so that the master reads EIO once the program is gone
            return StartedProgram(pid, master);
        }
    }
    return StartedProgram(-1, -1);
}

// How a program that was run ended, and what it wrote to its pipe or
// terminal.
struct ProgramEnd {
    ChildEnd end;
    std::string output;
};

// Runs args[0] with args as setup says, reads its pipe or terminal until it
// is closed, and waits for the end: the whole within limit_s seconds.
inline ProgramEnd run_program(const std::vector<std::string>& args, const ProgramSetup& setup,
                              int limit_s) {
    StartedProgram p = start_program(args, setup);
    ProgramEnd r;
    r.end = p.finish(limit_s);
    r.output = p.output();
    return r;
}

// start_program with the output into files in dir: the child's pid, which
// the caller waits for (wait_child), or -1 when there is no child.
inline pid_t start_in_dir(const std::string& dir, const std::vector<std::string>& args,
                          const std::string& out_name, const std::string& err_name,
                          const Environment& env = {}, int closed_fd = -1) {
    ProgramSetup setup;
    setup.dir = dir;
    setup.env = env;
    setup.out = out_name;
    setup.err = err_name;
    setup.closed_fd = closed_fd;
    return start_program(args, setup).release();
}

}  // namespace testsupport
