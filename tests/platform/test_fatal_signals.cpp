// The fatal signals' one handler: every restorer runs, the last registered
// first, for every fatal signal and whatever the order the parts were set
// up in; the program then ends as the signal would have ended it. Each case
// runs in a child process, its restorers telling on a pipe that they ran;
// the last cases set up the program's own parts (a serial line and the
// terminal's mode) and look at the lines themselves.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "platform/fatal_signals.h"
#include "platform/linux/linux_serial_port.h"
#include "platform/linux/serial_open.h"
#include "platform/terminal/terminal_keyboard.h"
#include "platform/uart_regs.h"
#include "tests/platform/linux/pty_pair.h"
#include "tests/support/child_process.h"
#include "tests/support/pty_child.h"

namespace {

using platform::Restorer;
using testsupport::ChildEnd;

int g_tell = -1;  // the pipe's writing end, in the child
void tell(char c) {
    if (write(g_tell, &c, 1) != 1) _exit(90);
}
void restore_a() { tell('A'); }
void restore_b() { tell('B'); }
void restore_c() { tell('C'); }
void on_interrupt() { tell('I'); }
void earlier_handler(int sig) {
    tell('E');
    signal(sig, SIG_DFL);
    raise(sig);
}

struct ChildRun {
    ChildEnd end;
    std::string told;  // what the restorers and handlers wrote, in order
};

// body in a child with the pipe to tell on.
ChildRun in_child(const std::function<void()>& body) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    ChildRun r;
    r.end = testsupport::run_in_child(
        [&]() -> int {
            close(fds[0]);
            g_tell = fds[1];
            body();
            return 0;
        },
        20);
    close(fds[1]);
    char buf[64];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        r.told.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    return r;
}

// What the signal did in this process (and so in a child at its start):
// false when something else already handles it (a sanitizer), so that the
// child's end is that handler's.
bool default_action(int sig) {
    struct sigaction now = {};
    sigaction(sig, nullptr, &now);
    return !(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_DFL;
}

// Every case needs its child to take a signal: skipped where signals may not
// reach a forked child (ThreadSanitizer).
template <class Base>
class InChildren : public Base {
protected:
    void SetUp() override {
        if (!testsupport::kSignalsReachChildren) GTEST_SKIP() << testsupport::kNoSignalsInChildren;
    }
};
using FatalSignals = InChildren<::testing::Test>;

struct Order {
    const char* name;
    Restorer first, second, third;
    const char* told;  // the last registered first
};
const Order kOrders[] = {
    {"ABC", restore_a, restore_b, restore_c, "CBA"}, {"ACB", restore_a, restore_c, restore_b, "BCA"},
    {"BAC", restore_b, restore_a, restore_c, "CAB"}, {"BCA", restore_b, restore_c, restore_a, "ACB"},
    {"CAB", restore_c, restore_a, restore_b, "BAC"}, {"CBA", restore_c, restore_b, restore_a, "ABC"},
};

class EveryRestorer : public InChildren<::testing::TestWithParam<std::tuple<int, Order>>> {};

TEST_P(EveryRestorer, RunsLastInFirstOutAndTheSignalStillEndsTheProgram) {
    int sig = std::get<0>(GetParam());
    const Order& order = std::get<1>(GetParam());
    ChildRun r = in_child([&] {
        platform::add_fatal_restorer(order.first);
        platform::add_fatal_restorer(order.second);
        platform::add_fatal_restorer(order.third);
        platform::add_fatal_restorer(order.first);  // a second add changes nothing
        raise(sig);
        tell('!');  // not reached
    });
    EXPECT_EQ(r.told, order.told);
    if (default_action(sig))
        EXPECT_TRUE(r.end.killed_by(sig)) << r.end;
    else
        EXPECT_FALSE(r.end.exited(0)) << r.end;  // the sanitizer's handler ended it
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<int, Order>>& info) {
    return std::string(sigabbrev_np(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(FatalSignals, EveryRestorer,
                         ::testing::Combine(::testing::ValuesIn(platform::kFatalSignals),
                                            ::testing::ValuesIn(kOrders)),
                         case_name);

TEST_F(FatalSignals, ARemovedRestorerNoLongerRunsTheOthersStill) {
    ChildRun r = in_child([] {
        platform::add_fatal_restorer(restore_a);
        platform::add_fatal_restorer(restore_b);
        platform::add_fatal_restorer(restore_c);
        platform::remove_fatal_restorer(restore_b);
        raise(SIGTERM);
    });
    EXPECT_EQ(r.told, "CA");
    EXPECT_TRUE(r.end.killed_by(SIGTERM)) << r.end;
}

TEST_F(FatalSignals, WithTheLastRestorerGoneTheSignalDoesWhatItDidBefore) {
    ChildRun r = in_child([] {
        signal(SIGTERM, earlier_handler);
        platform::add_fatal_restorer(restore_a);
        platform::remove_fatal_restorer(restore_a);
        raise(SIGTERM);
    });
    EXPECT_EQ(r.told, "E");
    EXPECT_TRUE(r.end.killed_by(SIGTERM)) << r.end;
}

// A handler the signal had before any restorer takes it once they have
// run, whether it was there before the first restorer or before a later.
TEST_F(FatalSignals, AnEarlierHandlerTakesTheSignalAfterTheRestorers) {
    ChildRun r = in_child([] {
        platform::add_fatal_restorer(restore_a);
        signal(SIGHUP, earlier_handler);  // put in after the first restorer
        platform::add_fatal_restorer(restore_b);
        raise(SIGHUP);
    });
    EXPECT_EQ(r.told, "BAE");
    EXPECT_TRUE(r.end.killed_by(SIGHUP)) << r.end;
}

// The earlier handler ends the program with another fatal signal, as a
// sanitizer's report ends in abort(): the restorers have run, and do not
// run again.
void aborting_handler(int) {
    tell('E');
    abort();
}

TEST_F(FatalSignals, TheRestorersRunOnceWhenTheEarlierHandlerAborts) {
    ChildRun r = in_child([] {
        signal(SIGHUP, aborting_handler);
        platform::add_fatal_restorer(restore_a);
        platform::add_fatal_restorer(restore_b);
        raise(SIGHUP);
    });
    EXPECT_EQ(r.told, "BAE");
    if (default_action(SIGABRT)) {
        EXPECT_TRUE(r.end.killed_by(SIGABRT)) << r.end;
    }
}

TEST_F(FatalSignals, AnIgnoredSignalStaysIgnored) {
    ChildRun r = in_child([] {
        signal(SIGHUP, SIG_IGN);  // as under nohup
        platform::add_fatal_restorer(restore_a);
        raise(SIGHUP);
        tell('!');
    });
    EXPECT_EQ(r.told, "!");
    EXPECT_TRUE(r.end.exited(0)) << r.end;
}

// The abort key's Ctrl-C: while the hook is set, SIGINT only calls it;
// cleared, SIGINT is fatal again and every restorer runs.
TEST_F(FatalSignals, WhileTheInterruptHookIsSetSigintOnlyCallsIt) {
    ChildRun r = in_child([] {
        platform::add_fatal_restorer(restore_a);
        platform::set_interrupt_hook(on_interrupt);
        platform::add_fatal_restorer(restore_b);
        raise(SIGINT);
        raise(SIGINT);
        platform::set_interrupt_hook(nullptr);
        raise(SIGINT);
    });
    EXPECT_EQ(r.told, "IIBA");
    EXPECT_TRUE(r.end.killed_by(SIGINT)) << r.end;
}

// A fault of the processor, not a raised signal: the restorers run and the
// faulting access, made again, ends the program with the signal, or reaches
// an earlier handler with the fault's own details (what a sanitizer reads).
void earlier_fault_handler(int sig, siginfo_t* info, void*) {
    tell(info->si_code > 0 ? 'K' : 'U');  // from the kernel's fault, or raised
    signal(sig, SIG_DFL);
}

class ProcessorFault : public InChildren<::testing::TestWithParam<bool>> {};

TEST_P(ProcessorFault, RunsTheRestorersAndEndsTheProgram) {
    if (!default_action(SIGSEGV)) GTEST_SKIP() << "a sanitizer handles SIGSEGV here";
    bool earlier = GetParam();
    ChildRun r = in_child([earlier] {
        if (earlier) {
            struct sigaction sa = {};
            sa.sa_sigaction = earlier_fault_handler;
            sa.sa_flags = SA_SIGINFO;
            sigaction(SIGSEGV, &sa, nullptr);
        }
        platform::add_fatal_restorer(restore_a);
        platform::add_fatal_restorer(restore_b);
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    });
    EXPECT_EQ(r.told, earlier ? "BAK" : "BA");
    EXPECT_TRUE(r.end.killed_by(SIGSEGV)) << r.end;
}

INSTANTIATE_TEST_SUITE_P(FatalSignals, ProcessorFault, ::testing::Bool());

// The parts themselves, set up in either order in a child whose terminal is
// a pseudo-terminal: a serial port on another pseudo-terminal, its line set
// to 2400 baud as the run sets it, and the keyboard's watch, which puts the
// terminal in raw mode. Each fatal signal puts both back and still ends
// the program.
enum class FirstPart { SerialLine, Terminal };

class EveryPart : public InChildren<::testing::TestWithParam<std::tuple<int, FirstPart>>> {};

namespace ls = platform::linux_serial;

// In the child; false when the port does not open.
bool set_up_serial_line(const PtyPair& line) {
    ls::OpenResult r = ls::open_exclusive(ls::posix_serial_sys(), line.slave_path());
    if (r.fd < 0) return false;
    // Never destroyed: the program ends by the signal with the port open.
    static ls::LinuxSerialPort* port =
        new ls::LinuxSerialPort(ls::posix_serial_sys(), r.fd, "serial 1", stderr);
    using namespace uart_regs;  // the register sequence of 2400 baud
    port->write(kLcr, 0x83);
    port->write(kDll, 0x30);
    port->write(kDlm, 0x00);
    port->write(kLcr, 0x03);
    return true;
}

void set_up_terminal() {
    static platform::TerminalKeyboard keyboard(0);
    keyboard.set_escape_hook([] {});
}

TEST_P(EveryPart, PutsBackTheSerialLineAndTheTerminalAndTheSignalEndsTheProgram) {
    int sig = std::get<0>(GetParam());
    FirstPart first = std::get<1>(GetParam());
    PtyPair line;
    ASSERT_TRUE(line.make_cooked());
    auto c = testsupport::on_pty([&]() -> int {
        struct rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        if (first == FirstPart::Terminal) set_up_terminal();
        if (!set_up_serial_line(line)) return 90;
        if (first == FirstPart::SerialLine) set_up_terminal();
        testsupport::say("READY\n");
        for (;;) pause();
    });
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->wait_for("READY")) << c->output;
    ASSERT_TRUE(testsupport::raw(c->mode()));
    ASSERT_EQ(B2400, line.out_speed());
    kill(c->pid, sig);
    int end = c->wait_exit();
    if (default_action(sig))
        EXPECT_EQ(end, 128 + sig) << c->output;
    else
        EXPECT_NE(end, 0) << c->output;  // the sanitizer's handler ended it
    EXPECT_TRUE(testsupport::cooked(c->mode()));
    EXPECT_EQ(B9600, line.out_speed());
    EXPECT_TRUE(line.settings().c_lflag & ICANON);
}

std::string part_case_name(const ::testing::TestParamInfo<std::tuple<int, FirstPart>>& info) {
    return std::string(sigabbrev_np(std::get<0>(info.param))) +
           (std::get<1>(info.param) == FirstPart::SerialLine ? "_line_first" : "_terminal_first");
}

INSTANTIATE_TEST_SUITE_P(FatalSignals, EveryPart,
                         ::testing::Combine(::testing::ValuesIn(platform::kFatalSignals),
                                            ::testing::Values(FirstPart::SerialLine,
                                                              FirstPart::Terminal)),
                         part_case_name);

}  // namespace
