// A child process on a pseudo-terminal of its own (its controlling
// terminal, standard input and output), for the tests of the terminal
// keyboard and of the abort key on it.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "platform/platform.h"
#include "platform/terminal/terminal_keyboard.h"
#include "tests/support/child_process.h"
#include "uart/abort_key/pc_kbhdl.h"

namespace testsupport {

using Clock = std::chrono::steady_clock;

struct Child {
    pid_t pid = -1;
    int master = -1;  // what the operator types goes in here
    int slave = -1;   // kept open to read the terminal's mode
    std::string output;

    ~Child() {
        if (pid > 0) wait_child(pid, 0);  // kills it, if it still runs
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    // Reads the child's output until `marker` appears (true) or the time
    // runs out (false).
    bool wait_for(const std::string& marker, int timeout_ms = 5000) {
        auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (output.find(marker) == std::string::npos) {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            if (left <= 0) return false;
            struct pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) continue;
            char buf[256];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) return false;
            output.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
    void type(const std::string& keys) {
        ASSERT_EQ(write(master, keys.data(), keys.size()), ssize_t(keys.size()));
    }
    // The exit status, or 128 + the signal that ended it; -1 when it still
    // runs after 5 s (it is killed then).
    int wait_exit() {
        ChildEnd end = wait_child(std::exchange(pid, -1), 5, [this] {
            wait_for("\x01", 20);  // keep the terminal drained
        });
        return end.code();
    }
    struct termios mode() const {
        struct termios t {};
        tcgetattr(slave, &t);
        return t;
    }
};

// Under ThreadSanitizer a child forked from a test sometimes never runs
// the handler of a signal sent to it: the kernel has delivered it (nothing
// pending, the handler the sanitizer's), and the child sleeps on. A case
// that needs a signal to reach its child skips there (GTEST_SKIP() <<
// kNoSignalsInChildren) and runs in the normal and AddressSanitizer builds.
#if defined(__SANITIZE_THREAD__)
constexpr bool kSignalsReachChildren = false;
#else
constexpr bool kSignalsReachChildren = true;
#endif
constexpr char kNoSignalsInChildren[] = "ThreadSanitizer may drop a signal sent to a forked child";

// Runs body in a child process on a new pseudo-terminal (its controlling
// terminal, standard input and output). body's result is the exit status,
// through exit(), so that exit handlers run.
inline std::unique_ptr<Child> on_pty(const std::function<int()>& body) {
    auto c = std::make_unique<Child>();
    if (openpty(&c->master, &c->slave, nullptr, nullptr, nullptr) != 0) return nullptr;
    c->pid = start_child_on_terminal(c->master, c->slave, body);
    return c;
}

inline void say(const char* text) {
    fputs(text, stdout);
    fflush(stdout);
}

// In the child: the terminal keyboard as the platform's keyboard and the
// abort key installed.
inline platform::TerminalKeyboard* install_terminal_keyboard() {
    static platform::TerminalKeyboard keyboard(0);
    platform::Platform p = platform::current();
    p.keyboard = &keyboard;
    platform::install(p);
    Install_New_KBD_HDL();
    return &keyboard;
}

// Waits (in the child) up to two seconds for the flag.
inline bool flag_within_2s() {
    auto end = Clock::now() + std::chrono::seconds(2);
    while (!EscPressed.load() && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return EscPressed.load() != 0;
}

inline bool raw(const struct termios& t) { return !(t.c_lflag & ICANON) && !(t.c_lflag & ECHO); }
inline bool cooked(const struct termios& t) { return (t.c_lflag & ICANON) && (t.c_lflag & ECHO); }

// Polls the terminal's mode for up to two seconds.
inline bool mode_becomes(const Child& c, bool (*wanted)(const struct termios&)) {
    auto end = Clock::now() + std::chrono::seconds(2);
    while (!wanted(c.mode())) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace testsupport
