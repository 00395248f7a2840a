// A built program started in a directory as a script would start it:
// nothing on its input, its output and errors into files there.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace testsupport {

using Environment = std::vector<std::pair<std::string, std::string>>;

// The port list a test gives `dwl` when it names none: a path that does not
// exist, so that a test never opens this machine's own serial ports.
inline const char kNoPorts[] = "/nonexistent/dwl-test-port";

// This process's environment with the variables of `env` put in (replacing
// any of the same name), as strings the object owns and an envp for execve.
// When the program is `dwl` and `env` sets no DWL_PORTS, DWL_PORTS is
// kNoPorts, whatever this process's environment says.
class ChildEnvironment {
public:
    ChildEnvironment(const std::string& program, Environment env) {
        size_t slash = program.rfind('/');
        std::string name = slash == std::string::npos ? program : program.substr(slash + 1);
        bool ports_given = false;
        for (const auto& v : env) ports_given = ports_given || v.first == "DWL_PORTS";
        if (name == "dwl" && !ports_given) env.emplace_back("DWL_PORTS", kNoPorts);
        for (char** e = environ; *e; ++e) {
            bool replaced = false;
            for (const auto& v : env)
                replaced = replaced || (strncmp(*e, v.first.c_str(), v.first.size()) == 0 &&
                                        (*e)[v.first.size()] == '=');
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

// Starts args[0] with args in dir: standard input from /dev/null, standard
// output and error into out_name and err_name (relative to dir), the
// variables of `env` added to this process's environment (for `dwl`,
// DWL_PORTS a path that does not exist unless `env` sets it). Everything the
// child needs is built before the fork, as the caller may run threads.
// Returns the child's pid, or -1 when there is no child. A child that
// cannot enter dir exits with 126, one that cannot start args[0] with 127.
// closed_fd (0, 1 or 2) is started closed, as `>&-` would leave it.
inline pid_t start_in_dir(const std::string& dir, const std::vector<std::string>& args,
                          const std::string& out_name, const std::string& err_name,
                          const Environment& env = {}, int closed_fd = -1) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    ChildEnvironment envp(args.at(0), env);

    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (closed_fd >= 0) close(closed_fd);
        execve(argv[0], argv.data(), envp.envp());
        _exit(127);
    }
    return pid;
}

// The exit status of the child, or 128 + the signal that ended it; -1 when
// it is still running after `limit_s` seconds (it is killed then), -2 when
// there is no such child.
inline int wait_with_limit(pid_t pid, int limit_s) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
    int status = 0;
    pid_t done = 0;
    while ((done = pid > 0 ? waitpid(pid, &status, WNOHANG) : -1) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done < 0) return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace testsupport
