// dwl-vm-plug DEVICE
//
// A loopback plug on the host's end of an emulated serial port: every byte
// that arrives is sent back, and RTS follows CTS, as a plug that wires TX to
// RX and RTS to CTS does at the port it is on (here, through the null-modem
// crossing of the pty's line word, the guest's RTS comes back as its CTS).
// With the line shim preloaded; runs until SIGTERM or SIGINT, then puts the
// device's settings back.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

volatile sig_atomic_t stop = 0;

void on_signal(int) { stop = 1; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: dwl-vm-plug DEVICE\n");
        return 2;
    }
    int fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        fprintf(stderr, "dwl-vm-plug: %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    struct termios saved, raw;
    if (tcgetattr(fd, &saved) != 0) {
        fprintf(stderr, "dwl-vm-plug: %s is not a terminal\n", argv[1]);
        return 1;
    }
    raw = saved;
    cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL;
    tcsetattr(fd, TCSANOW, &raw);
    tcflush(fd, TCIOFLUSH);
    int lines = 0;
    if (ioctl(fd, TIOCMGET, &lines) != 0) {
        fprintf(stderr, "dwl-vm-plug: %s has no modem lines (is the line shim loaded?)\n", argv[1]);
        return 1;
    }
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    fprintf(stderr, "dwl-vm-plug: %s: ready\n", argv[1]);
    unsigned long echoed = 0, changes = 0;
    while (!stop) {
        // The modem lines have no wake-up of their own: look every 100 us.
        struct pollfd p = {fd, POLLIN, 0};
        struct timespec wait = {0, 100000};
        if (ppoll(&p, 1, &wait, nullptr) > 0 && (p.revents & POLLIN)) {
            unsigned char buf[4096];
            ssize_t n = read(fd, buf, sizeof buf);
            for (ssize_t off = 0; n > 0 && off < n;) {
                ssize_t w = write(fd, buf + off, static_cast<size_t>(n - off));
                if (w > 0)
                    off += w;
                else if (errno != EAGAIN && errno != EINTR)
                    break;
            }
            if (n > 0) echoed += static_cast<unsigned long>(n);
        }
        if (ioctl(fd, TIOCMGET, &lines) == 0 && !(lines & TIOCM_CTS) != !(lines & TIOCM_RTS)) {
            int rts = TIOCM_RTS;
            ioctl(fd, (lines & TIOCM_CTS) ? TIOCMBIS : TIOCMBIC, &rts);
            ++changes;
        }
    }
    tcsetattr(fd, TCSANOW, &saved);
    fprintf(stderr, "dwl-vm-plug: %lu bytes sent back, RTS changed %lu times\n", echoed, changes);
    return 0;
}
