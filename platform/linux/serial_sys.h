// The operating-system calls a serial port needs, behind one interface so
// that a test can stand in for the parts a pseudo-terminal lacks (modem
// lines, interrupt counters, the driver's name).
//
// Every call returns what the system call returns (-1 with errno on
// failure). PosixSerialSys is the machine's own; a test's double starts
// from the interface (tests/support/strict_serial_sys.h) and passes on to
// the machine only the calls it means to.
#pragma once
#include <linux/serial.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

#include <string>

namespace platform {
namespace linux_serial {

class SerialSys {
public:
    virtual ~SerialSys() = default;

    virtual int open(const char* path, int flags) = 0;
    virtual int close(int fd) = 0;
    virtual ssize_t read(int fd, void* buf, size_t n) = 0;
    virtual ssize_t write(int fd, const void* buf, size_t n) = 0;
    // poll() with a timeout in microseconds (0: do not wait).
    virtual int poll(struct pollfd* fds, nfds_t n, int timeout_us) = 0;
    virtual void sleep_us(int us) = 0;
    virtual long long monotonic_us() = 0;
    // The same clock in nanoseconds, to time a system call.
    virtual long long monotonic_ns() = 0;
    virtual int flock(int fd, int operation) = 0;
    virtual int fstat(int fd, struct stat* st) = 0;

    virtual int tcgetattr(int fd, struct termios* t) = 0;
    virtual int tcsetattr(int fd, int when, const struct termios* t) = 0;
    virtual int tcflush(int fd, int queue) = 0;
    // tcsetattr(TCSADRAIN) that gives up after limit_us: -1 with EINTR when
    // the output had not left by then (nothing is set then).
    virtual int set_after_drain(int fd, const struct termios* t, int limit_us) = 0;
    virtual int output_queue(int fd, int* bytes) = 0;  // TIOCOUTQ

    virtual int set_exclusive(int fd) = 0;                                       // TIOCEXCL
    virtual int get_exclusive(int fd, int* on) = 0;                              // TIOCGEXCL
    virtual int clear_exclusive(int fd) = 0;                                     // TIOCNXCL
    virtual int modem_lines(int fd, int* bits) = 0;                              // TIOCMGET
    // Raises (on) or drops the modem outputs in bits (TIOCM_RTS, TIOCM_DTR):
    // TIOCMBIS / TIOCMBIC. dwl never does; dwl-ports's loopback toggles RTS.
    virtual int set_modem_outputs(int fd, int bits, bool on) = 0;
    virtual int interrupt_counts(int fd, struct serial_icounter_struct* c) = 0;  // TIOCGICOUNT
    // Blocks until one of the modem lines in `lines` (TIOCM_CTS, ...) changes
    // after the call has started, or timeout_us has passed: TIOCMIWAIT, which
    // has no limit of its own, bounded by a timer signal. 0 on a change; -1
    // with ETIMEDOUT at the limit, EINTR when another signal ended it, or
    // another errno where the driver cannot wait so (a pseudo-terminal).
    virtual int wait_modem_change(int fd, int lines, int timeout_us) = 0;
    virtual int get_serial(int fd, struct serial_struct* s) = 0;                 // TIOCGSERIAL
    virtual int set_serial(int fd, const struct serial_struct* s) = 0;           // TIOCSSERIAL
    // Makes the driver count modem-line changes again where a line setting
    // stopped it (the 8250 family: see PosixSerialSys). Best effort.
    virtual void rearm_modem_counting(int fd) = 0;
    // The kernel driver behind the character device (e.g. "ftdi_sio",
    // "cdc_acm", "serial"); empty when unknown (a pseudo-terminal).
    virtual std::string driver_name(dev_t rdev) = 0;
    // The receive FIFO trigger of the UART behind the device (sysfs
    // rx_trig_bytes): its file, "" when the driver has none.
    virtual std::string rx_trigger_path(dev_t rdev) = 0;
    // The trigger in bytes, or -1 with errno.
    virtual int read_rx_trigger(const char* path) = 0;
    // Sets it (0, or -1 with errno: EACCES when only root may). Safe in a
    // signal handler, which puts the trigger back on a fatal signal.
    virtual int write_rx_trigger(const char* path, int bytes) = 0;
};

class PosixSerialSys : public SerialSys {
public:
    // sys_root is where sysfs is mounted; a test points it at a tree of its own.
    explicit PosixSerialSys(std::string sys_root = "/sys") : sys_root_(std::move(sys_root)) {}

    int open(const char* path, int flags) override;
    int close(int fd) override;
    ssize_t read(int fd, void* buf, size_t n) override;
    ssize_t write(int fd, const void* buf, size_t n) override;
    int poll(struct pollfd* fds, nfds_t n, int timeout_us) override;
    void sleep_us(int us) override;
    long long monotonic_us() override;
    long long monotonic_ns() override;
    int flock(int fd, int operation) override;
    int fstat(int fd, struct stat* st) override;
    int tcgetattr(int fd, struct termios* t) override;
    int tcsetattr(int fd, int when, const struct termios* t) override;
    int tcflush(int fd, int queue) override;
    int set_after_drain(int fd, const struct termios* t, int limit_us) override;
    int output_queue(int fd, int* bytes) override;
    int set_exclusive(int fd) override;
    int get_exclusive(int fd, int* on) override;
    int clear_exclusive(int fd) override;
    int modem_lines(int fd, int* bits) override;
    int set_modem_outputs(int fd, int bits, bool on) override;
    int interrupt_counts(int fd, struct serial_icounter_struct* c) override;
    int wait_modem_change(int fd, int lines, int timeout_us) override;
    int get_serial(int fd, struct serial_struct* s) override;
    int set_serial(int fd, const struct serial_struct* s) override;
    void rearm_modem_counting(int fd) override;
    std::string driver_name(dev_t rdev) override;
    std::string rx_trigger_path(dev_t rdev) override;
    int read_rx_trigger(const char* path) override;
    int write_rx_trigger(const char* path, int bytes) override;

private:
    std::string sys_root_;
};

// The machine's own calls, shared by every port that is not given others.
SerialSys& posix_serial_sys();

// Sets the calling thread's timer slack to 1 ns while it lives: a short
// sleep then ends within microseconds of its time instead of the kernel's
// default 50 us later. Puts the previous slack back.
class PreciseTimers {
public:
    PreciseTimers();
    ~PreciseTimers();
    PreciseTimers(const PreciseTimers&) = delete;
    PreciseTimers& operator=(const PreciseTimers&) = delete;

private:
    long previous_ns_;
};

// Runs call() and interrupts it with a signal every interval_us until it
// returns, for a blocking call that has no time limit of its own. Returns
// what call() returned (-1 with errno EINTR when the signal ended it).
int call_with_time_limit(int (*call)(void* arg), void* arg, int interval_us);

}  // namespace linux_serial
}  // namespace platform
