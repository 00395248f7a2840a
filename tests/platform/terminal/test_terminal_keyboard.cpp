// The terminal keyboard under the abort key: Esc and Ctrl-C reach the
// flag, and the terminal mode is put back on every way out. Each case runs
// in a child process whose controlling terminal is a pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "tests/support/pty_child.h"

using namespace testsupport;

TEST(TerminalKeyboard, CtrlCSetsTheFlagKeepsTheProgramAndTheModeComesBack) {
    if (!kSignalsReachChildren) GTEST_SKIP() << kNoSignalsInChildren;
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

TEST(TerminalKeyboard, ALoneEscIsTheAbortOtherKeysAreKeys) {
    auto c = on_pty([] {
        platform::TerminalKeyboard* kb = install_terminal_keyboard();
        say("READY\n");
        // An arrow key (an escape sequence) and a letter: keys, no abort.
        // Its four bytes taken, the verdict on its Esc is in.
        auto end = Clock::now() + std::chrono::seconds(2);
        while (kb->bytes_taken() < 4 && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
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

struct ModeComesBackCase {
    const char* name;
    int how;  // 0: exit() without Install_Old_KBD_HDL; else the signal sent
    int status;
};
const ModeComesBackCase kModeComesBackRows[] = {
    {"exit", 0, 3}, {"SIGTERM", SIGTERM, 128 + SIGTERM}, {"SIGHUP", SIGHUP, 128 + SIGHUP}};

void PrintTo(const ModeComesBackCase& k, std::ostream* os) { *os << k.name; }

class ModeComesBack : public ::testing::TestWithParam<ModeComesBackCase> {};

TEST_P(ModeComesBack, TheModeComesBackOnExitWithoutRestoreAndOnAFatalSignal) {
    const ModeComesBackCase& k = GetParam();
    int how = k.how;
    if (how && !kSignalsReachChildren) GTEST_SKIP() << kNoSignalsInChildren;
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
    EXPECT_EQ(c->wait_exit(), k.status) << c->output;
    EXPECT_TRUE(cooked(c->mode()));
}

INSTANTIATE_TEST_SUITE_P(TerminalKeyboard, ModeComesBack, ::testing::ValuesIn(kModeComesBackRows));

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

TEST(TerminalKeyboard, AFatalSignalReachesTheHandlerInstalledBeforeAndTheModeComesBack) {
    if (!kSignalsReachChildren) GTEST_SKIP() << kNoSignalsInChildren;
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
    EXPECT_EQ(c->wait_exit(), 128 + SIGTERM) << c->output;
    EXPECT_TRUE(cooked(c->mode()));
}

// Ctrl-C is a fatal signal for the watch too: before the abort key takes
// it, it ends the program with the terminal's mode put back.
TEST(TerminalKeyboard, CtrlCBeforeTheAbortKeyEndsTheProgramAndTheModeComesBack) {
    if (!kSignalsReachChildren) GTEST_SKIP() << kNoSignalsInChildren;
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
    EXPECT_EQ(c->wait_exit(), 128 + SIGINT) << c->output;
    EXPECT_TRUE(cooked(c->mode()));
}

TEST(TerminalKeyboard, AnIgnoredSignalStaysIgnoredWhileWatching) {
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
    // A signal that is not ignored is pending from here on, and the child
    // takes it before it can see the key typed after it.
    kill(c->pid, SIGHUP);
    c->type("q");
    EXPECT_TRUE(c->wait_for("STILL HERE")) << c->output;
    EXPECT_EQ(c->wait_exit(), 0);
    EXPECT_TRUE(cooked(c->mode()));
}

TEST(TerminalKeyboard, CtrlZGivesTheShellItsModeAndTheWatchResumesInTheForeground) {
    if (!kSignalsReachChildren) GTEST_SKIP() << kNoSignalsInChildren;
    // The watching program runs in a foreground process group of its own
    // under a parent in the same session, as under a shell.
    auto c = on_pty([]() -> int {
        pid_t watcher = start_child([]() -> int {
            setpgid(0, 0);
            while (tcgetpgrp(0) != getpgrp())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            install_terminal_keyboard();
            printf("READY %d\n", static_cast<int>(getpid()));
            fflush(stdout);
            for (;;) pause();
        });
        setpgid(watcher, watcher);
        tcsetpgrp(0, watcher);
        wait_child(watcher, 60);  // the test kills it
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

class KeyWait : public ::testing::TestWithParam<bool> {};

// A loop that tests for a key and waits for one until one comes (the wait
// when the trace cannot be written), watching and not: it takes next to no
// processor time and ends when the key comes.
TEST_P(KeyWait, AWaitForAKeyTakesNoCore) {
    const bool watching = GetParam();
    auto c = on_pty([watching] {
        platform::TerminalKeyboard keyboard(0);
        if (watching) keyboard.set_escape_hook([] {});
        say("READY\n");
        struct rusage before = {}, after = {};
        getrusage(RUSAGE_THREAD, &before);
        auto start = Clock::now();
        while (!keyboard.key_pressed()) keyboard.await_key(platform::kWaitForever, nullptr);
        long long waited =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
        getrusage(RUSAGE_THREAD, &after);
        auto us = [](const struct timeval& t) { return t.tv_sec * 1000000LL + t.tv_usec; };
        long long cpu =
            us(after.ru_utime) - us(before.ru_utime) + us(after.ru_stime) - us(before.ru_stime);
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
    EXPECT_LT(cpu, waited / 20) << "the wait spent " << cpu << " us of processor time in " << waited
                                << " us";
}

// The abort flag, set from elsewhere (Ctrl-C's signal handler, Esc's hook)
// while no key comes, ends the wait soon after, watching and not; a limit
// ends it when it is up.
TEST_P(KeyWait, TheAbortFlagOrTheLimitEndsIt) {
    const bool watching = GetParam();
    auto c = on_pty([watching] {
        platform::TerminalKeyboard keyboard(0);
        if (watching) keyboard.set_escape_hook([] {});
        std::atomic<s8> abort{0};
        std::thread setter([&abort] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            abort = 1;
        });
        auto start = Clock::now();
        keyboard.await_key(platform::kWaitForever, &abort);
        long long aborted =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        setter.join();
        start = Clock::now();
        keyboard.await_key(200 * 1000000LL, nullptr);
        long long limited =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        printf("ABORTED %lld LIMITED %lld KEY %d\n", aborted, limited,
               keyboard.key_pressed() ? 1 : 0);
        fflush(stdout);
        keyboard.set_escape_hook(nullptr);
        return 0;
    });
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->wait_for("KEY ")) << c->output;
    EXPECT_EQ(c->wait_exit(), 0);
    long long aborted = -1, limited = -1;
    int key = -1;
    size_t at = c->output.find("ABORTED ");
    ASSERT_NE(std::string::npos, at) << c->output;
    ASSERT_EQ(3, sscanf(c->output.c_str() + at, "ABORTED %lld LIMITED %lld KEY %d", &aborted,
                        &limited, &key))
        << c->output;
    EXPECT_GE(aborted, 300);
    EXPECT_LT(aborted, 300 + 20 * platform::TerminalKeyboard::kAbortLookMs) << "the flag seen late";
    EXPECT_GE(limited, 200);
    EXPECT_LT(limited, 1000);
    EXPECT_EQ(key, 0);
}

INSTANTIATE_TEST_SUITE_P(TerminalKeyboard, KeyWait, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return std::string(p.param ? "watching" : "not_watching");
                         });
