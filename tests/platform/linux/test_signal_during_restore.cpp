// A fatal signal that lands while the exit path is putting a line back (its
// drain can take seconds) still leaves the line as it was found.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/line_restore.h"
#include "platform/linux/linux_serial_port.h"
#include "platform/linux/serial_open.h"
#include "platform/uart_regs.h"
#include "tests/platform/linux/fake_serial_sys.h"
#include "tests/platform/linux/pty_pair.h"

namespace ls = platform::linux_serial;

namespace {

// Once armed, the signal arrives during the next drain: the drain is
// interrupted before it sets anything, as the kernel's is.
class SignalDuringDrainSys : public FakeSerialSys {
public:
    bool armed = false;

    int tcsetattr(int fd, int when, const struct termios* t) override {
        if (when == TCSADRAIN && armed) {
            armed = false;
            raise(SIGTERM);
            errno = EINTR;
            return -1;
        }
        return FakeSerialSys::tcsetattr(fd, when, t);
    }
};

TEST(SignalDuringRestore, TheSignalPathPutsTheLineBackItself) {
    PtyPair pty;
    struct termios original = pty.settings();
    original.c_lflag |= ICANON | ECHO;
    cfsetospeed(&original, B9600);
    cfsetispeed(&original, B9600);
    ASSERT_EQ(0, ::tcsetattr(pty.probe(), TCSANOW, &original));
    original = pty.settings();

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        static SignalDuringDrainSys sys;
        ls::OpenResult r = ls::open_exclusive(sys, pty.slave_path());
        if (r.fd < 0) _exit(90);
        // Reachable to the end, as the program's ports are.
        static ls::LinuxSerialPort* port = new ls::LinuxSerialPort(sys, r.fd, "child", stderr);
        port->write(uart_regs::kLcr, 0x83);  // 2400 baud
        port->write(uart_regs::kDll, 0x30);
        port->write(uart_regs::kDlm, 0x00);
        port->write(uart_regs::kLcr, 0x03);
        if (pty.out_speed() != B2400) _exit(91);
        sys.armed = true;
        exit(0);  // the exit path drains, and the signal lands
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(SIGTERM, WTERMSIG(status));
    struct termios now = pty.settings();
    EXPECT_EQ(B9600, cfgetospeed(&now));
    EXPECT_EQ(original.c_lflag, now.c_lflag);
    EXPECT_EQ(original.c_iflag, now.c_iflag);
    EXPECT_EQ(original.c_cflag, now.c_cflag);
}

}  // namespace
