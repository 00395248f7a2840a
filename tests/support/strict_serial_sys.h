// The bases of the tests' SerialSys doubles. StrictSerialSys answers no
// call: one that a double does not override names itself on standard error
// and aborts the test, so that no call reaches the machine with a
// descriptor the test made up. A double that needs the machine's own calls
// for some (a pty's reads and writes) passes them on one by one, to
// machine(); ForwardingSerialSys passes every call on to another SerialSys,
// for a double that changes a few calls of a whole machine.
#pragma once
#include <cstdio>
#include <cstdlib>

#include "platform/linux/serial_sys.h"

namespace testsys {

namespace ls = platform::linux_serial;

// Gives the tests two opposite starting points for a fake serial layer. In the first, each
// override ends in one of the two unexpected() helpers, which print the call's name with its
// descriptor or path and abort, so a derived double must override every call its code under test
// will make. In the second, each override hands its arguments unchanged to the SerialSys given at
// construction and returns that object's result. A double therefore overrides the calls it wants
// to alter and, as SpinningSys does, can still reach the plain behaviour through the base class.
class StrictSerialSys : public ls::SerialSys {
public:
    // The type of the second argument picks the helper: a path selects the const char* overload,
    // an int descriptor the other.
    int open(const char* path, int) override { return unexpected("open", path); }
    int close(int fd) override { return unexpected("close", fd); }
    ssize_t read(int fd, void*, size_t) override { return unexpected("read", fd); }
    ssize_t write(int fd, const void*, size_t) override { return unexpected("write", fd); }
    // Names the first entry's descriptor alone, however many entries the set has.
    int poll(struct pollfd* fds, nfds_t, int) override { return unexpected("poll", fds->fd); }
    // With no descriptor to report, the default applies and the message reads "unexpected call
    // sleep_us (descriptor -1)".
    void sleep_us(int) override { unexpected("sleep_us"); }
    // Time is refused as well, so a double whose code under test reads the clock must supply one.
    // The int result type of unexpected() merely lets the return statement compile, as no value
    // ever comes back.
    long long monotonic_us() override { return unexpected("monotonic_us"); }
    long long monotonic_ns() override { return unexpected("monotonic_ns"); }
    int flock(int fd, int) override { return unexpected("flock", fd); }
    int fstat(int fd, struct stat*) override { return unexpected("fstat", fd); }
    int tcgetattr(int fd, struct termios*) override { return unexpected("tcgetattr", fd); }
    int tcsetattr(int fd, int, const struct termios*) override {
        return unexpected("tcsetattr", fd);
    }
    int tcflush(int fd, int) override { return unexpected("tcflush", fd); }
    int set_after_drain(int fd, const struct termios*, int) override {
        return unexpected("set_after_drain", fd);
    }
    int output_queue(int fd, int*) override { return unexpected("output_queue", fd); }
    int set_exclusive(int fd) override { return unexpected("set_exclusive", fd); }
    int get_exclusive(int fd, int*) override { return unexpected("get_exclusive", fd); }
    int clear_exclusive(int fd) override { return unexpected("clear_exclusive", fd); }
    int modem_lines(int fd, int*) override { return unexpected("modem_lines", fd); }
    int set_modem_outputs(int fd, int, bool) override {
        return unexpected("set_modem_outputs", fd);
    }
    int interrupt_counts(int fd, struct serial_icounter_struct*) override {
        return unexpected("interrupt_counts", fd);
    }
    int wait_modem_change(int fd, int, int) override { return unexpected("wait_modem_change", fd); }
    int get_serial(int fd, struct serial_struct*) override { return unexpected("get_serial", fd); }
    int set_serial(int fd, const struct serial_struct*) override {
        return unexpected("set_serial", fd);
    }
    void rearm_modem_counting(int fd) override { unexpected("rearm_modem_counting", fd); }
    // No return statement is needed, since [[noreturn]] tells the compiler that control cannot run
    // off the end. An int could not be returned as a std::string anyway.
    std::string driver_name(dev_t) override { unexpected("driver_name"); }
    std::string rx_trigger_path(dev_t) override { unexpected("rx_trigger_path"); }
    int read_rx_trigger(const char* path) override { return unexpected("read_rx_trigger", path); }
    int write_rx_trigger(const char* path, int) override {
        return unexpected("write_rx_trigger", path);
    }

protected:
    // The machine's own calls, for those a double passes on.
    static ls::SerialSys& machine() { return ls::posix_serial_sys(); }

private:
    // Also from the write-behind threads: abort() ends the test wherever it runs.
    [[noreturn]] static int unexpected(const char* call, int fd = -1) {
        // The message has to go out before the abort, which does not promise to flush open
        // streams; standard error is not fully buffered.
        std::fprintf(stderr, "test double: unexpected call %s (descriptor %d)\n", call, fd);
        std::abort();
    }
    [[noreturn]] static int unexpected(const char* call, const char* path) {
        // A null path is printed as empty text, because passing null for %s is undefined.
        std::fprintf(stderr, "test double: unexpected call %s (%s)\n", call, path ? path : "");
        std::abort();
    }
};

// Overrides in a derived class affect calls made through that object only. If the target calls its
// own sleep_us inside another operation, it gets its own version, not the derived one.
class ForwardingSerialSys : public ls::SerialSys {
public:
    // Keeps a reference and takes no ownership, so the target must outlive this object.
    explicit ForwardingSerialSys(ls::SerialSys& to) : to_(to) {}

    int open(const char* path, int flags) override { return to_.open(path, flags); }
    int close(int fd) override { return to_.close(fd); }
    ssize_t read(int fd, void* buf, size_t n) override { return to_.read(fd, buf, n); }
    ssize_t write(int fd, const void* buf, size_t n) override { return to_.write(fd, buf, n); }
    // A derived class can change one argument and delegate here: SpinningSys::poll called with a
    // timeout of 5000 passes 0, and the target then sees 0 with the same fds and n.
    int poll(struct pollfd* fds, nfds_t n, int timeout_us) override {
        return to_.poll(fds, n, timeout_us);
    }
    void sleep_us(int us) override { to_.sleep_us(us); }
    long long monotonic_us() override { return to_.monotonic_us(); }
    long long monotonic_ns() override { return to_.monotonic_ns(); }
    int flock(int fd, int operation) override { return to_.flock(fd, operation); }
    int fstat(int fd, struct stat* st) override { return to_.fstat(fd, st); }
    int tcgetattr(int fd, struct termios* t) override { return to_.tcgetattr(fd, t); }
    int tcsetattr(int fd, int when, const struct termios* t) override {
        return to_.tcsetattr(fd, when, t);
    }
    int tcflush(int fd, int queue) override { return to_.tcflush(fd, queue); }
    int set_after_drain(int fd, const struct termios* t, int limit_us) override {
        return to_.set_after_drain(fd, t, limit_us);
    }
    int output_queue(int fd, int* bytes) override { return to_.output_queue(fd, bytes); }
    int set_exclusive(int fd) override { return to_.set_exclusive(fd); }
    int get_exclusive(int fd, int* on) override { return to_.get_exclusive(fd, on); }
    int clear_exclusive(int fd) override { return to_.clear_exclusive(fd); }
    int modem_lines(int fd, int* bits) override { return to_.modem_lines(fd, bits); }
    int set_modem_outputs(int fd, int bits, bool on) override {
        return to_.set_modem_outputs(fd, bits, on);
    }
    int interrupt_counts(int fd, struct serial_icounter_struct* c) override {
        return to_.interrupt_counts(fd, c);
    }
    // The timeout is the last argument here too, after the line mask; SpinningSys replaces it with
    // 0 and leaves lines as it was.
    int wait_modem_change(int fd, int lines, int timeout_us) override {
        return to_.wait_modem_change(fd, lines, timeout_us);
    }
    int get_serial(int fd, struct serial_struct* s) override { return to_.get_serial(fd, s); }
    int set_serial(int fd, const struct serial_struct* s) override {
        return to_.set_serial(fd, s);
    }
    void rearm_modem_counting(int fd) override { to_.rearm_modem_counting(fd); }
    std::string driver_name(dev_t rdev) override { return to_.driver_name(rdev); }
    std::string rx_trigger_path(dev_t rdev) override { return to_.rx_trigger_path(rdev); }
    int read_rx_trigger(const char* path) override { return to_.read_rx_trigger(path); }
    int write_rx_trigger(const char* path, int bytes) override {
        return to_.write_rx_trigger(path, bytes);
    }

private:
    // Being a reference, it is bound once and cannot be pointed at another target later; copies of
    // this object share the same one.
    ls::SerialSys& to_;
};

}  // namespace testsys
