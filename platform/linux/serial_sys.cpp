// The machine's own calls behind SerialSys.
#include "platform/linux/serial_sys.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/monotonic_time.h"

namespace platform {
namespace linux_serial {

int PosixSerialSys::open(const char* path, int flags) { return ::open(path, flags); }
int PosixSerialSys::close(int fd) { return ::close(fd); }
ssize_t PosixSerialSys::read(int fd, void* buf, size_t n) { return ::read(fd, buf, n); }
ssize_t PosixSerialSys::write(int fd, const void* buf, size_t n) { return ::write(fd, buf, n); }

int PosixSerialSys::poll(struct pollfd* fds, nfds_t n, int timeout_us) {
    struct timespec ts;
    ts.tv_sec = timeout_us / 1000000;
    ts.tv_nsec = static_cast<long>(timeout_us % 1000000) * 1000;
    return ::ppoll(fds, n, &ts, nullptr);
}

void PosixSerialSys::sleep_us(int us) {
    struct timespec ts;
    ts.tv_sec = us / 1000000;
    ts.tv_nsec = static_cast<long>(us % 1000000) * 1000;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

long long PosixSerialSys::monotonic_us() { return monotonic_ns() / 1000; }

long long PosixSerialSys::monotonic_ns() { return platform::monotonic_ns(); }

int PosixSerialSys::flock(int fd, int operation) { return ::flock(fd, operation); }
int PosixSerialSys::fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int PosixSerialSys::tcgetattr(int fd, struct termios* t) { return ::tcgetattr(fd, t); }

int PosixSerialSys::tcsetattr(int fd, int when, const struct termios* t) {
    return ::tcsetattr(fd, when, t);
}

int PosixSerialSys::tcflush(int fd, int queue) { return ::tcflush(fd, queue); }

namespace {
struct DrainCall {
    SerialSys* sys;
    int fd;
    const struct termios* settings;
};
int drain_and_set(void* arg) {
    DrainCall* c = static_cast<DrainCall*>(arg);
    return c->sys->tcsetattr(c->fd, TCSADRAIN, c->settings);
}
}  // namespace

// The kernel's drain has no time limit of its own: a timer signal ends it.
int PosixSerialSys::set_after_drain(int fd, const struct termios* t, int limit_us) {
    DrainCall call{this, fd, t};
    return call_with_time_limit(drain_and_set, &call, limit_us);
}

int PosixSerialSys::output_queue(int fd, int* bytes) { return ::ioctl(fd, TIOCOUTQ, bytes); }
int PosixSerialSys::set_exclusive(int fd) { return ::ioctl(fd, TIOCEXCL); }
int PosixSerialSys::get_exclusive(int fd, int* on) { return ::ioctl(fd, TIOCGEXCL, on); }
int PosixSerialSys::clear_exclusive(int fd) { return ::ioctl(fd, TIOCNXCL); }
int PosixSerialSys::modem_lines(int fd, int* bits) { return ::ioctl(fd, TIOCMGET, bits); }

int PosixSerialSys::set_modem_outputs(int fd, int bits, bool on) {
    return ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits);
}

int PosixSerialSys::interrupt_counts(int fd, struct serial_icounter_struct* c) {
    return ::ioctl(fd, TIOCGICOUNT, c);
}

namespace {

void interrupt_wait(int) {}

// The timer that bounds a thread's TIOCMIWAIT: made at the thread's first
// wait and kept, so that a wait costs two timer settings beside the call.
// Its signal, SIGURG (ignored by default, used for nothing else here),
// gets a handler without SA_RESTART at the first wait, which stays:
// call_with_time_limit puts that back after its own.
struct WaitTimer {
    timer_t id{};
    bool made = false;
    WaitTimer() = default;
    WaitTimer(const WaitTimer&) = delete;
    WaitTimer& operator=(const WaitTimer&) = delete;
    ~WaitTimer() {
        if (made) timer_delete(id);
    }
};

bool make_wait_timer(WaitTimer& t) {
    static bool handler_set = [] {
        struct sigaction action = {};
        action.sa_handler = interrupt_wait;
        sigemptyset(&action.sa_mask);
        return sigaction(SIGURG, &action, nullptr) == 0;
    }();
    if (!handler_set) return false;
    struct sigevent event = {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGURG;
    event._sigev_un._tid = gettid();
    t.made = timer_create(CLOCK_MONOTONIC, &event, &t.id) == 0;
    return t.made;
}

// A signal that came before the call started is followed by another this
// much later.
constexpr long kWaitTimerRepeatNs = 50000;

}  // namespace

int PosixSerialSys::wait_modem_change(int fd, int lines, int timeout_us) {
    if (timeout_us <= 0) {
        errno = ETIMEDOUT;
        return -1;
    }
    thread_local WaitTimer timer;
    if (!timer.made && !make_wait_timer(timer)) return -1;
    sigset_t urg, old_mask;
    sigemptyset(&urg);
    sigaddset(&urg, SIGURG);
    pthread_sigmask(SIG_UNBLOCK, &urg, &old_mask);
    long long limit_ns = monotonic_ns() + static_cast<long long>(timeout_us) * 1000;
    struct itimerspec bound = {};
    bound.it_value.tv_sec = timeout_us / 1000000;
    bound.it_value.tv_nsec = static_cast<long>(timeout_us % 1000000) * 1000;
    bound.it_interval.tv_nsec = kWaitTimerRepeatNs;
    timer_settime(timer.id, 0, &bound, nullptr);
    int r = ::ioctl(fd, TIOCMIWAIT, lines);
    int error = errno;
    struct itimerspec off = {};
    timer_settime(timer.id, 0, &off, nullptr);
    if (sigismember(&old_mask, SIGURG)) pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    if (r == 0) return 0;
    errno = error == EINTR && monotonic_ns() >= limit_ns ? ETIMEDOUT : error;
    return -1;
}

int PosixSerialSys::get_serial(int fd, struct serial_struct* s) {
    return ::ioctl(fd, TIOCGSERIAL, s);
}

int PosixSerialSys::set_serial(int fd, const struct serial_struct* s) {
    return ::ioctl(fd, TIOCSSERIAL, s);
}

// The 8250 driver counts modem-line changes only while its modem-status
// interrupt is enabled. A line setting with CLOCAL and without CRTSCTS
// disables it; TIOCMIWAIT enables it as it starts waiting. TIOCMIWAIT has
// no time limit, so a timer signal ends it at once: what is wanted is only
// its side effect. On drivers that count anyway it costs about a
// millisecond; where the call is not supported it returns at once.
static int wait_for_cts_change(void* arg) {
    int fd = *static_cast<int*>(arg);
    return ::ioctl(fd, TIOCMIWAIT, TIOCM_CTS);
}

void PosixSerialSys::rearm_modem_counting(int fd) {
    call_with_time_limit(wait_for_cts_change, &fd, 1000);
}

static std::string link_name(const std::string& path) {
    char buf[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return "";
    buf[n] = 0;
    const char* slash = strrchr(buf, '/');
    return slash ? slash + 1 : buf;
}

// /sys/dev/char/MAJOR:MINOR/device is the tty's device; its driver link
// names the driver. A UART of the 8250 family sits below the generic
// serial-base "port" and "ctrl" devices; the driver that matters (for a
// PC's ports, "serial" or "serial8250") is further up.
std::string PosixSerialSys::driver_name(dev_t rdev) {
    char node[64];
    snprintf(node, sizeof node, "/dev/char/%u:%u/device", major(rdev), minor(rdev));
    char resolved[PATH_MAX];
    if (!::realpath(sys_root_.c_str(), resolved)) return "";
    const std::string root = resolved;
    if (!::realpath((root + node).c_str(), resolved)) return "";
    std::string dir = resolved;
    while (dir.size() > root.size() && dir.compare(0, root.size(), root) == 0) {
        std::string driver = link_name(dir + "/driver");
        if (!driver.empty() && driver != "port" && driver != "ctrl") return driver;
        size_t slash = dir.rfind('/');
        if (slash == std::string::npos) break;
        dir.erase(slash);
    }
    return "";
}

// The tty's own sysfs directory is /sys/dev/char/MAJOR:MINOR; the 8250
// driver puts rx_trig_bytes there for UARTs whose FIFO trigger can be set.
std::string PosixSerialSys::rx_trigger_path(dev_t rdev) {
    char node[96];
    snprintf(node, sizeof node, "/dev/char/%u:%u/rx_trig_bytes", major(rdev), minor(rdev));
    std::string path = sys_root_ + node;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
    return path;
}

int PosixSerialSys::read_rx_trigger(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buf[16] = {};
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    int saved = errno;
    ::close(fd);
    if (n <= 0) {
        errno = n < 0 ? saved : EIO;
        return -1;
    }
    char* end = nullptr;
    long bytes = strtol(buf, &end, 10);
    if (end == buf || bytes < 0 || bytes > 256) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(bytes);
}

// Only open, write and close, and the digits by hand: the fatal-signal
// path calls this.
int PosixSerialSys::write_rx_trigger(const char* path, int bytes) {
    char digits[12];
    size_t n = 0;
    unsigned v = bytes < 0 ? 0u : static_cast<unsigned>(bytes);
    do {
        digits[sizeof digits - 1 - n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && n < 11);
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    ssize_t w = ::write(fd, digits + sizeof digits - n, n);
    int saved = errno;
    ::close(fd);
    if (w != static_cast<ssize_t>(n)) {
        errno = w < 0 ? saved : EIO;
        return -1;
    }
    return 0;
}

PreciseTimers::PreciseTimers() : previous_ns_(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)) {
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
}

PreciseTimers::~PreciseTimers() {
    // 0 would mean "the thread's default", which is what it had anyway.
    if (previous_ns_ > 0)
        prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(previous_ns_), 0, 0, 0);
}

SerialSys& posix_serial_sys() {
    // Never destroyed: a write-behind thread may still look at the clock
    // while the program's exit runs the static destructors.
    static PosixSerialSys* sys = new PosixSerialSys;
    return *sys;
}

static void interrupt_only(int) {}

int call_with_time_limit(int (*call)(void* arg), void* arg, int interval_us) {
    // SIGURG is ignored by default, so a timer signal that is still pending
    // when the old disposition is back does nothing.
    struct sigaction action = {};
    struct sigaction old_action = {};
    action.sa_handler = interrupt_only;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the call must end with EINTR
    if (sigaction(SIGURG, &action, &old_action) != 0) return -1;
    sigset_t urg, old_mask;
    sigemptyset(&urg);
    sigaddset(&urg, SIGURG);
    pthread_sigmask(SIG_UNBLOCK, &urg, &old_mask);

    struct sigevent event = {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGURG;
    event._sigev_un._tid = gettid();
    timer_t timer;
    int result = -1;
    int saved_errno = 0;
    if (timer_create(CLOCK_MONOTONIC, &event, &timer) == 0) {
        // Periodic, so a signal that lands before the call has started is
        // followed by one that interrupts it.
        struct itimerspec period = {};
        period.it_value.tv_sec = interval_us / 1000000;
        period.it_value.tv_nsec = static_cast<long>(interval_us % 1000000) * 1000;
        period.it_interval = period.it_value;
        timer_settime(timer, 0, &period, nullptr);
        result = call(arg);
        saved_errno = errno;
        timer_delete(timer);
    } else {
        saved_errno = errno;
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGURG, &old_action, nullptr);
    errno = saved_errno;
    return result;
}

}  // namespace linux_serial
}  // namespace platform
