// The abort key: Esc on the terminal, Ctrl-C / Ctrl-Break through SIGINT,
// the terminal mode put back on every way out. The terminal cases run in a
// child process whose controlling terminal is a pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "tests/uart/link_fixture.h"
#include "platform/terminal/terminal_keyboard.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Child {
    pid_t pid = -1;
    int master = -1;  // what the operator types goes in here
    int slave = -1;   // kept open to read the terminal's mode
    std::string output;

    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    // Reads the child's output until `marker` appears (true) or the time
    // runs out (false).
    bool wait_for(const std::string& marker, int timeout_ms = 5000) {
        auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (output.find(marker) == std::string::npos) {
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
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
    void type(const std::string& keys) { ASSERT_EQ(write(master, keys.data(), keys.size()), ssize_t(keys.size())); }
    // The exit status, or 128 + the signal that ended it.
    int wait_exit() {
        int status = 0;
        auto end = Clock::now() + std::chrono::seconds(5);
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (Clock::now() > end) return -1;
            wait_for("\x01", 20);  // keep the terminal drained
        }
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    struct termios mode() const {
        struct termios t {};
        tcgetattr(slave, &t);
        return t;
    }
};

// Runs body in a child process on a new pseudo-terminal (its controlling
// terminal, standard input and output). body's result is the exit status,
// through exit(), so that exit handlers run.
std::unique_ptr<Child> on_pty(const std::function<int()>& body) {
    auto c = std::make_unique<Child>();
    if (openpty(&c->master, &c->slave, nullptr, nullptr, nullptr) != 0) return nullptr;
    fflush(stdout);
    fflush(stderr);
    c->pid = fork();
    if (c->pid == 0) {
        close(c->master);
        setsid();
        ioctl(c->slave, TIOCSCTTY, 0);
        dup2(c->slave, 0);
        dup2(c->slave, 1);
        dup2(c->slave, 2);
        if (c->slave > 2) close(c->slave);
        exit(body());
    }
    return c;
}

void say(const char* text) {
    fputs(text, stdout);
    fflush(stdout);
}

// In the child: the terminal keyboard as the platform's keyboard and the
// abort key installed.
platform::TerminalKeyboard* install_terminal_keyboard() {
    static platform::TerminalKeyboard keyboard(0);
    platform::Platform p = platform::current();
    p.keyboard = &keyboard;
    platform::install(p);
    Install_New_KBD_HDL();
    return &keyboard;
}

// Waits (in the child) up to two seconds for the flag.
bool flag_within_2s() {
    auto end = Clock::now() + std::chrono::seconds(2);
    while (!EscPressed.load() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return EscPressed.load() != 0;
}

bool raw(const struct termios& t) { return !(t.c_lflag & ICANON) && !(t.c_lflag & ECHO); }
bool cooked(const struct termios& t) { return (t.c_lflag & ICANON) && (t.c_lflag & ECHO); }

}  // namespace

TEST(AbortKey, CtrlCSetsTheFlagKeepsTheProgramAndTheModeComesBack) {
    auto c = on_pty([] {
        install_terminal_keyboard();
        say("READY\n");
        bool flag = flag_within_2s();
        printf("FLAG %d\n", flag ? 1 : 0);
        fflush(stdout);
        Install_Old_KBD_HDL();
        return 0;
    });
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->wait_for("READY"));
    struct termios during = c->mode();
    EXPECT_TRUE(raw(during));
    EXPECT_TRUE(during.c_lflag & ISIG);  // Ctrl-C still raises SIGINT
    c->type("\x03");
    ASSERT_TRUE(c->wait_for("FLAG")) << c->output;
    EXPECT_EQ(c->wait_exit(), 0);  // not killed by the signal
    EXPECT_NE(c->output.find("FLAG 1"), std::string::npos) << c->output;
    EXPECT_TRUE(cooked(c->mode()));
}

TEST(AbortKey, ALoneEscIsTheAbortOtherKeysAreKeys) {
    auto c = on_pty([] {
        platform::TerminalKeyboard* kb = install_terminal_keyboard();
        say("READY\n");
        // An arrow key (an escape sequence) and a letter: keys, no abort.
        auto end = Clock::now() + std::chrono::seconds(2);
        while (!kb->key_pressed() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        printf("KEY %d FLAG %d\n", kb->key_pressed() ? 1 : 0, EscPressed.load());
        fflush(stdout);
        bool flag = flag_within_2s();
        printf("ESC %d KEY %d\n", flag ? 1 : 0, kb->key_pressed() ? 1 : 0);
        fflush(stdout);
        Install_Old_KBD_HDL();
        return 0;
    });
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->wait_for("READY"));
    c->type("\x1b[Ax");
    ASSERT_TRUE(c->wait_for("FLAG"));
    c->type("\x1b");
    ASSERT_TRUE(c->wait_for("ESC 1 KEY")) << c->output;
    EXPECT_NE(c->output.find("KEY 1 FLAG 0"), std::string::npos) << c->output;
    EXPECT_NE(c->output.find("ESC 1 KEY 1"), std::string::npos) << c->output;
    EXPECT_EQ(c->wait_exit(), 0);
    EXPECT_TRUE(cooked(c->mode()));
}

TEST(AbortKey, TheModeComesBackOnExitWithoutRestoreAndOnAFatalSignal) {
    struct Case {
        const char* name;
        int how;  // 0: exit() without Install_Old_KBD_HDL; else the signal sent
        int status;
    } cases[] = {{"exit", 0, 3}, {"SIGTERM", SIGTERM, 128 + SIGTERM}, {"SIGHUP", SIGHUP, 128 + SIGHUP}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        int how = k.how;
        auto c = on_pty([how] {
            platform::TerminalKeyboard* kb = install_terminal_keyboard();
            say("READY\n");
            if (how == 0) {
                // A key from the test says when to go.
                while (!kb->key_pressed()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return 3;
            }
            for (;;) pause();
        });
        ASSERT_TRUE(c);
        ASSERT_TRUE(c->wait_for("READY"));
        EXPECT_TRUE(raw(c->mode()));
        if (how)
            kill(c->pid, how);
        else
            c->type("q");
        EXPECT_EQ(c->wait_exit(), k.status);
        EXPECT_TRUE(cooked(c->mode()));
    }
}

// A fatal signal goes on to whatever held it before the keyboard watch
// (the serial lines put themselves back from such a handler), and a signal
// that was ignored stays ignored.
void note_and_die(int sig) {
    static const char text[] = "EARLIER HANDLER\n";
    if (write(1, text, sizeof text - 1) < 0) {
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

TEST(AbortKey, AFatalSignalReachesTheHandlerInstalledBeforeAndTheModeComesBack) {
    auto c = on_pty([]() -> int {
        signal(SIGTERM, note_and_die);
        install_terminal_keyboard();
        say("READY\n");
        for (;;) pause();
    });
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->wait_for("READY"));
    EXPECT_TRUE(raw(c->mode()));
    kill(c->pid, SIGTERM);
    EXPECT_TRUE(c->wait_for("EARLIER HANDLER")) << c->output;
    EXPECT_EQ(c->wait_exit(), 128 + SIGTERM);
    EXPECT_TRUE(cooked(c->mode()));
}

// Ctrl-C is a fatal signal for the watch too: before the abort key takes
// it, it ends the program with the terminal's mode put back. Once the abort
// key has it, the watch stopping leaves it there.
TEST(AbortKey, CtrlCBeforeTheAbortKeyEndsTheProgramAndTheModeComesBack) {
    auto c = on_pty([]() -> int {
        static platform::TerminalKeyboard keyboard(0);
        keyboard.set_escape_hook([] {});
        say("READY\n");
        for (;;) pause();
    });
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->wait_for("READY"));
    EXPECT_TRUE(raw(c->mode()));
    c->type("\x03");
    EXPECT_EQ(c->wait_exit(), 128 + SIGINT);
    EXPECT_TRUE(cooked(c->mode()));
}

TEST(AbortKey, TheAbortKeyKeepsCtrlCWhenTheWatchStops) {
    auto c = on_pty([] {
        install_terminal_keyboard();
        Install_Old_KBD_HDL();  // the watch stops; the Ctrl-Break handler stays
        say("STOPPED\n");
        bool flag = flag_within_2s();
        printf("FLAG %d\n", flag ? 1 : 0);
        fflush(stdout);
        return 0;
    });
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->wait_for("STOPPED"));
    EXPECT_TRUE(cooked(c->mode()));
    kill(c->pid, SIGINT);
    ASSERT_TRUE(c->wait_for("FLAG")) << c->output;
    EXPECT_EQ(c->wait_exit(), 0);  // not ended by the signal
    EXPECT_NE(c->output.find("FLAG 1"), std::string::npos) << c->output;
}

TEST(AbortKey, AnIgnoredSignalStaysIgnoredWhileWatching) {
    auto c = on_pty([] {
        signal(SIGHUP, SIG_IGN);  // as under nohup
        platform::TerminalKeyboard* kb = install_terminal_keyboard();
        say("READY\n");
        while (!kb->key_pressed()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        say("STILL HERE\n");
        Install_Old_KBD_HDL();
        return 0;
    });
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->wait_for("READY"));
    kill(c->pid, SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c->type("q");
    EXPECT_TRUE(c->wait_for("STILL HERE")) << c->output;
    EXPECT_EQ(c->wait_exit(), 0);
    EXPECT_TRUE(cooked(c->mode()));
}

// Polls the terminal's mode for up to two seconds.
bool mode_becomes(const Child& c, bool (*wanted)(const struct termios&)) {
    auto end = Clock::now() + std::chrono::seconds(2);
    while (!wanted(c.mode())) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST(AbortKey, CtrlZGivesTheShellItsModeAndTheWatchResumesInTheForeground) {
    // The watching program runs in a foreground process group of its own
    // under a parent in the same session, as under a shell.
    auto c = on_pty([]() -> int {
        pid_t watcher = fork();
        if (watcher == 0) {
            setpgid(0, 0);
            while (tcgetpgrp(0) != getpgrp()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            install_terminal_keyboard();
            printf("READY %d\n", static_cast<int>(getpid()));
            fflush(stdout);
            for (;;) pause();
        }
        setpgid(watcher, watcher);
        tcsetpgrp(0, watcher);
        int status = 0;
        waitpid(watcher, &status, 0);
        return 0;
    });
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->wait_for("READY "));
    c->wait_for("\n");
    pid_t watcher = static_cast<pid_t>(atoi(c->output.c_str() + c->output.find("READY ") + 6));
    ASSERT_GT(watcher, 0);
    EXPECT_TRUE(mode_becomes(*c, raw));

    kill(watcher, SIGTSTP);  // what Ctrl-Z sends
    EXPECT_TRUE(mode_becomes(*c, cooked)) << "the stopped program left the terminal raw";
    kill(watcher, SIGCONT);  // what "fg" sends
    EXPECT_TRUE(mode_becomes(*c, raw)) << "the watch did not resume";
    kill(watcher, SIGKILL);
}

TEST(AbortKey, CtrlCDuringAWaitEndsItAndTheRunGoesOn) {
    // A 60-second wait for an answer, in real time, on a simulated port:
    // Ctrl-C ends it at once; no time-out message, the port is failed, and
    // the program carries on to its next step.
    auto c = on_pty([] {
        sim::SimMachine machine;
        machine.install();
        machine.clock().set_realtime(true);
        reset_run_config();
        run.NumberCom = 1;
        run.ComBase[0] = 0x3F8;
        machine.add_uart(0x3F8);
        init_COM(7);
        install_terminal_keyboard();
        say("READY\n");
        receive_ACK(60);
        printf("DONE esc=%d ioerror=%x seconds=%d row15='%s'\n", EscPressed.load(), run.IOError,
               int(machine.clock().now() / sim::kSecond), machine.screen().row_text(15).c_str());
        fflush(stdout);
        Install_Old_KBD_HDL();
        return 0;
    });
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->wait_for("READY"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c->type("\x03");
    ASSERT_TRUE(c->wait_for("'\r")) << c->output;
    EXPECT_NE(c->output.find("DONE esc=1 ioerror=1 seconds=0 row15=''"), std::string::npos) << c->output;
    EXPECT_EQ(c->wait_exit(), 0);
    EXPECT_TRUE(cooked(c->mode()));
}

// A loop that tests for a key until one comes (the wait when the trace
// cannot be written), watching and not: it takes next to no processor time
// and ends when the key comes.
TEST(AbortKey, AWaitForAKeyTakesNoCore) {
    for (bool watching : {true, false}) {
        SCOPED_TRACE(watching ? "watching" : "not watching");
        auto c = on_pty([watching] {
            platform::TerminalKeyboard keyboard(0);
            if (watching) keyboard.set_escape_hook([] {});
            say("READY\n");
            struct rusage before = {}, after = {};
            getrusage(RUSAGE_THREAD, &before);
            auto start = Clock::now();
            while (!keyboard.key_pressed()) {
            }
            long long waited =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
            getrusage(RUSAGE_THREAD, &after);
            auto us = [](const struct timeval& t) { return t.tv_sec * 1000000LL + t.tv_usec; };
            long long cpu = us(after.ru_utime) - us(before.ru_utime) + us(after.ru_stime) -
                            us(before.ru_stime);
            printf("CPU %lld OF %lld\n", cpu, waited);
            fflush(stdout);
            keyboard.set_escape_hook(nullptr);
            return 0;
        });
        ASSERT_TRUE(c);
        ASSERT_TRUE(c->wait_for("READY"));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        c->type(watching ? "x" : "x\n");  // not watching, the terminal is in line mode
        ASSERT_TRUE(c->wait_for(" OF ")) << c->output;
        EXPECT_EQ(c->wait_exit(), 0);
        c->wait_for("\x01", 100);  // the rest of the line
        long long cpu = -1, waited = -1;
        size_t at = c->output.find("CPU ");
        ASSERT_NE(std::string::npos, at) << c->output;
        ASSERT_EQ(2, sscanf(c->output.c_str() + at, "CPU %lld OF %lld", &cpu, &waited)) << c->output;
        EXPECT_GE(waited, 400000);
        // The wait costs about 0.5 % of a core; the bound only has to tell a
        // sleeping wait from a spinning one (100 %), also on a loaded machine.
        EXPECT_LT(cpu, waited / 20)
            << "the wait spent " << cpu << " us of processor time in " << waited << " us";
    }
}

TEST(AbortKey, WithoutATerminalTheSignalStillSetsTheFlag) {
    // Standard input a pipe: nothing is watched, Ctrl-C (SIGINT) still
    // reaches the flag and the program goes on.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    platform::TerminalKeyboard keyboard(fds[0]);
    EXPECT_FALSE(keyboard.interactive());
    reset_kbhdl_state();
    platform::Platform p;
    p.keyboard = &keyboard;
    platform::Platform old = platform::install(p);
    Install_New_KBD_HDL();
    EXPECT_FALSE(keyboard.watching());
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_FALSE(keyboard.key_pressed());
    raise(SIGINT);
    EXPECT_EQ(EscPressed.load(), 1);
    // The Ctrl-Break handler stays after the keyboard is put back.
    Install_Old_KBD_HDL();
    EscPressed = 0;
    raise(SIGINT);
    EXPECT_EQ(EscPressed.load(), 1);
    reset_kbhdl_state();
    platform::install(old);
    close(fds[0]);
    close(fds[1]);
}

TEST(AbortKey, EscOnTheSimulatedKeyboardOnlyOnceInstalled) {
    sim::SimMachine machine;
    machine.install();
    reset_kbhdl_state();
    machine.keyboard().press_at(sim::kMillisecond, 27);  // before installation
    machine.clock().advance(2 * sim::kMillisecond);
    EXPECT_EQ(EscPressed.load(), 0);
    Install_New_KBD_HDL();
    EXPECT_TRUE(machine.keyboard().hook_installed());
    machine.keyboard().press_at(3 * sim::kMillisecond, 'a');
    machine.clock().advance(2 * sim::kMillisecond);
    EXPECT_EQ(EscPressed.load(), 0);
    machine.keyboard().press_at(5 * sim::kMillisecond, 27);
    machine.clock().advance(2 * sim::kMillisecond);
    EXPECT_EQ(EscPressed.load(), 1);
    EXPECT_TRUE(platform::kbhit());  // the keys stay in the buffer
    Install_Old_KBD_HDL();
    EXPECT_FALSE(machine.keyboard().hook_installed());
    reset_kbhdl_state();
}

TEST(AbortKey, InstalledTwiceTheRestoreStillStopsTheWatch) {
    sim::SimMachine machine;
    machine.install();
    reset_kbhdl_state();
    Install_New_KBD_HDL();
    Install_New_KBD_HDL();
    EXPECT_TRUE(machine.keyboard().hook_installed());
    Install_Old_KBD_HDL();
    EXPECT_FALSE(machine.keyboard().hook_installed());
    reset_kbhdl_state();
}
