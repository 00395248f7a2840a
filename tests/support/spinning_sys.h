// The calls of another SerialSys, except that nothing waits: a sleep
// returns at once and a poll does not wait. Ports on it look without ever
// sleeping, a whole core: the benchmark's reference for the fastest a host
// can react (the floor of a USB adapter), and the tests' fastest sender.
#pragma once
#include "platform/linux/serial_sys.h"

namespace linemodel {

class SpinningSys : public platform::linux_serial::SerialSys {
public:
    explicit SpinningSys(platform::linux_serial::SerialSys& under) : u_(under) {}

    void sleep_us(int) override {}
    int poll(struct pollfd* fds, nfds_t n, int) override { return u_.poll(fds, n, 0); }

    int open(const char* path, int flags) override { return u_.open(path, flags); }
    int close(int fd) override { return u_.close(fd); }
    ssize_t read(int fd, void* buf, size_t n) override { return u_.read(fd, buf, n); }
    ssize_t write(int fd, const void* buf, size_t n) override { return u_.write(fd, buf, n); }
    long long monotonic_us() override { return u_.monotonic_us(); }
    long long monotonic_ns() override { return u_.monotonic_ns(); }
    int flock(int fd, int operation) override { return u_.flock(fd, operation); }
    int fstat(int fd, struct stat* st) override { return u_.fstat(fd, st); }
    int tcgetattr(int fd, struct termios* t) override { return u_.tcgetattr(fd, t); }
    int tcsetattr(int fd, int when, const struct termios* t) override {
        return u_.tcsetattr(fd, when, t);
    }
    int tcflush(int fd, int queue) override { return u_.tcflush(fd, queue); }
    int set_after_drain(int fd, const struct termios* t, int limit_us) override {
        return u_.set_after_drain(fd, t, limit_us);
    }
    int output_queue(int fd, int* bytes) override { return u_.output_queue(fd, bytes); }
    int set_exclusive(int fd) override { return u_.set_exclusive(fd); }
    int get_exclusive(int fd, int* on) override { return u_.get_exclusive(fd, on); }
    int clear_exclusive(int fd) override { return u_.clear_exclusive(fd); }
    int modem_lines(int fd, int* bits) override { return u_.modem_lines(fd, bits); }
    int interrupt_counts(int fd, struct serial_icounter_struct* c) override {
        return u_.interrupt_counts(fd, c);
    }
    int get_serial(int fd, struct serial_struct* s) override { return u_.get_serial(fd, s); }
    int set_serial(int fd, const struct serial_struct* s) override { return u_.set_serial(fd, s); }
    void rearm_modem_counting(int fd) override { u_.rearm_modem_counting(fd); }
    std::string driver_name(dev_t rdev) override { return u_.driver_name(rdev); }
    std::string rx_trigger_path(dev_t rdev) override { return u_.rx_trigger_path(rdev); }
    int read_rx_trigger(const char* path) override { return u_.read_rx_trigger(path); }
    int write_rx_trigger(const char* path, int bytes) override {
        return u_.write_rx_trigger(path, bytes);
    }

private:
    platform::linux_serial::SerialSys& u_;
};

}  // namespace linemodel
