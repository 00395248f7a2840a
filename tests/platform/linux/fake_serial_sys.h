// A pty's own calls with the parts a pty lacks made up by the test: modem
// lines, the driver's change counter, serial flags, the driver's name (and
// no receive trigger), and a clock that only sleeps move. Data still flows
// through the real pty; any other call fails the test.
#pragma once
#include <sys/ioctl.h>

#include <cerrno>
#include <vector>

#include "platform/linux/serial_sys.h"
#include "tests/platform/linux/fake_modem.h"
#include "tests/support/strict_serial_sys.h"

class FakeSerialSys : public testsys::StrictSerialSys, public FakeModem {
public:
    // What the made-up driver offers (its modem lines: FakeModem).
    bool serial_supported = true;
    int serial_flags = 0;
    int baud_base = 0;  // TIOCGSERIAL's: an 8250's UART clock / 16
    std::string driver;

    // What the device did.
    std::vector<int> sleeps;      // sleep_us arguments
    std::vector<int> poll_waits;  // poll timeouts
    std::vector<int> set_flags;   // serial flags written
    long long now_us = 1000000;

    // Called after each byte written, with the count so far: a test plays
    // the module's CTS here.
    void (*on_written)(FakeSerialSys& sys, int count) = nullptr;
    int written = 0;

    // A driver that accepts a line setting and keeps a part of its own:
    // changes `settings` given the line's settings before the call.
    void (*on_set_line)(struct termios* settings, const struct termios& before) = nullptr;

    // The pty's own.
    int open(const char* path, int flags) override { return machine().open(path, flags); }
    int close(int fd) override { return machine().close(fd); }
    ssize_t read(int fd, void* buf, size_t n) override { return machine().read(fd, buf, n); }
    int flock(int fd, int operation) override { return machine().flock(fd, operation); }
    int fstat(int fd, struct stat* st) override { return machine().fstat(fd, st); }
    int tcgetattr(int fd, struct termios* t) override { return machine().tcgetattr(fd, t); }
    int tcflush(int fd, int queue) override { return machine().tcflush(fd, queue); }
    // As the machine's does, over this double's own tcsetattr.
    int set_after_drain(int fd, const struct termios* t, int limit_us) override {
        struct Call {
            FakeSerialSys* sys;
            int fd;
            const struct termios* settings;
        } call{this, fd, t};
        auto drain_and_set = [](void* arg) {
            Call* c = static_cast<Call*>(arg);
            return c->sys->tcsetattr(c->fd, TCSADRAIN, c->settings);
        };
        return platform::linux_serial::call_with_time_limit(drain_and_set, &call, limit_us);
    }
    int output_queue(int fd, int* bytes) override { return machine().output_queue(fd, bytes); }
    int set_exclusive(int fd) override { return machine().set_exclusive(fd); }
    int get_exclusive(int fd, int* on) override { return machine().get_exclusive(fd, on); }
    int clear_exclusive(int fd) override { return machine().clear_exclusive(fd); }

    int tcsetattr(int fd, int when, const struct termios* t) override {
        if (!on_set_line) return machine().tcsetattr(fd, when, t);
        struct termios before = {}, taken = *t;
        if (machine().tcgetattr(fd, &before) == 0) on_set_line(&taken, before);
        return machine().tcsetattr(fd, when, &taken);
    }

    int modem_lines(int, int* out) override { return answer_modem_lines(out); }
    int set_modem_outputs(int, int which, bool on) override {
        return answer_set_outputs(which, on);
    }
    int interrupt_counts(int, struct serial_icounter_struct* c) override {
        return answer_interrupt_counts(c);
    }
    // A supported wait sees no change and ends at its limit (on_modem_wait
    // may play one: it returns the wait's result).
    int (*on_modem_wait)(FakeSerialSys& sys, int timeout_us) = nullptr;
    int wait_modem_change(int, int, int timeout_us) override {
        modem_waits.push_back(timeout_us);
        if (!modem_wait_supported) return fail(ENOTTY);
        if (on_modem_wait) return on_modem_wait(*this, timeout_us);
        now_us += timeout_us;
        return fail(ETIMEDOUT);
    }
    int get_serial(int, struct serial_struct* s) override {
        if (!serial_supported) return fail(ENOTTY);
        *s = {};
        s->flags = serial_flags;
        s->baud_base = baud_base;
        return 0;
    }
    int set_serial(int, const struct serial_struct* s) override {
        if (!serial_supported) return fail(ENOTTY);
        set_flags.push_back(s->flags);
        serial_flags = s->flags;
        return 0;
    }
    void rearm_modem_counting(int) override { ++rearms; }
    std::string driver_name(dev_t) override { return driver; }
    std::string rx_trigger_path(dev_t) override { return ""; }
    void sleep_us(int us) override {
        sleeps.push_back(us);
        now_us += us;
    }
    long long monotonic_us() override { return now_us; }
    long long monotonic_ns() override { return now_us * 1000; }
    int poll(struct pollfd* fds, nfds_t n, int timeout_us) override {
        poll_waits.push_back(timeout_us);
        return machine().poll(fds, n, timeout_us);
    }
    ssize_t write(int fd, const void* buf, size_t n) override {
        ssize_t r = machine().write(fd, buf, n);
        if (r > 0) {
            written += static_cast<int>(r);
            if (on_written) on_written(*this, written);
        }
        return r;
    }

private:
    static int fail(int error) {
        errno = error;
        return -1;
    }
};
