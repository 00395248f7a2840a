// The abort key: Ctrl-C / Ctrl-Break through SIGINT ends a wait, with or
// without a terminal, and Esc on the simulated keyboard once installed.
#include <gtest/gtest.h>

#include "tests/support/pty_child.h"
#include "tests/uart/link_fixture.h"

using namespace testsupport;

TEST(AbortKey, CtrlCDuringAWaitEndsItAndTheRunGoesOn) {
    if (!kSignalsReachChildren) GTEST_SKIP() << kNoSignalsInChildren;
    // A 60-second wait for an answer on a simulated port: Ctrl-C ends it at
    // once; no time-out message, the port is failed, and the program
    // carries on to its next step. An event 1 ms into the wait tells the
    // test that the wait runs and holds it there until Ctrl-C has come, so
    // that the key lands inside the wait, whatever the machine's load.
    auto c = on_pty([] {
        sim::SimMachine machine;
        machine.install();
        run.NumberCom = 1;
        run.ComBase[0] = 0x3F8;
        machine.add_uart(0x3F8);
        init_COM(7);
        install_terminal_keyboard();
        machine.clock().at(machine.clock().now() + sim::kMillisecond, [] {
            say("WAITING\n");
            flag_within_2s();
        });
        receive_ACK(60);
        printf("DONE esc=%d ioerror=%x seconds=%d row15='%s'\n", EscPressed.load(), run.IOError,
               int(machine.clock().now() / sim::kSecond), machine.screen().row_text(15).c_str());
        fflush(stdout);
        Install_Old_KBD_HDL();
        return 0;
    });
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->wait_for("WAITING"));
    c->type("\x03");
    ASSERT_TRUE(c->wait_for("'\r")) << c->output;
    EXPECT_NE(c->output.find("DONE esc=1 ioerror=1 seconds=0 row15=''"), std::string::npos)
        << c->output;
    EXPECT_EQ(c->wait_exit(), 0);
    EXPECT_TRUE(cooked(c->mode()));
}

TEST(AbortKey, WithoutATerminalTheSignalStillSetsTheFlag) {
    // Standard input a pipe: nothing is watched, Ctrl-C (SIGINT) still
    // reaches the flag and the program goes on.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    platform::TerminalKeyboard keyboard(fds[0]);
    EXPECT_FALSE(keyboard.interactive());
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

// Once the abort key has Ctrl-C, the watch stopping leaves it there.
TEST(AbortKey, TheAbortKeyKeepsCtrlCWhenTheWatchStops) {
    if (!kSignalsReachChildren) GTEST_SKIP() << kNoSignalsInChildren;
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

TEST(AbortKey, InstalledTwiceTheRestoreStillStopsTheWatch) {
    sim::SimMachine machine;
    machine.install();
    Install_New_KBD_HDL();
    Install_New_KBD_HDL();
    EXPECT_TRUE(machine.keyboard().hook_installed());
    Install_Old_KBD_HDL();
    EXPECT_FALSE(machine.keyboard().hook_installed());
    reset_kbhdl_state();
}
