#include "tests/support/line_model.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <linux/futex.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/monotonic_time.h"
#include "platform/sim/module/radio_module.h"
#include "platform/sim/module/scenario.h"
#include "protocol/answers.h"

namespace linemodel {

namespace {

// Stands for a time that does not come: no chatter, or a byte stuck in the output queue.
constexpr long long kNever = LLONG_MAX;
constexpr int kWakeupChars = 256;  // the tty layer says POLLOUT below this
// Linux's device numbers: ttyS ports have major 4 with minors from 64, ttyUSB ports major 188.
// fstat() builds them and driver_name() and rx_trigger_path() take them apart.
constexpr int kNativeMajor = 4;
constexpr int kUsbMajor = 188;

// What a read of the clock costs in virtual time (clock_gettime through the
// vDSO): every loop that looks at the clock moves it.
constexpr long long kClockReadNs = 25;

long long machine_ns() { return platform::monotonic_ns(); }

struct timespec timespec_of(long long t) {
    struct timespec ts;
    ts.tv_sec = t / 1000000000LL;
    ts.tv_nsec = t % 1000000000LL;
    return ts;
}

// The speed index of a rate, for the module's configuration (the default
// speed's when the table has none).
u8 speed_index_of(u32 baud) {
    for (const LineSpeed& s : kLineSpeeds)
        if (s.baud == baud) return s.index;
    return kDefaultSpeedIndex;
}

// A byte takes ten bit times, a start bit, eight data bits and a stop bit: 86805 ns at 115200
// baud. The zero case avoids a division by zero.
long long byte_ns(u32 baud) { return baud ? 10000000000LL / baud : 1000000LL; }

u32 baud_of(const struct termios& t) {
    switch (cfgetospeed(&t)) {
        case B1200: return 1200;
        case B2400: return 2400;
        case B4800: return 4800;
        case B9600: return 9600;
        case B19200: return 19200;
        case B38400: return 38400;
        case B57600: return 57600;
        case B115200: return 115200;
        case B230400: return 230400;
        case B460800: return 460800;
        default: return 9600;
    }
}

// Lets a call report an error in one return statement, the way a system call does: -1 with errno
// set.
int fail(int error) {
    errno = error;
    return -1;
}

template <typename F>
long long mean_ns(int n, F f) {
    long long start = machine_ns();
    for (int i = 0; i < n; ++i) f(i);
    return (machine_ns() - start) / n;
}

}  // namespace

// Measures on a pseudo-terminal, which goes through the kernel's tty layer without needing a
// serial port. When none can be had, the costs keep the defaults of CallCosts.
CallCosts CallCosts::measure() {
    CallCosts c;
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return c;
    int slave = ::open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (slave < 0) {
        ::close(master);
        return c;
    }
    struct termios t;
    ::tcgetattr(slave, &t);
    // Raw mode, so that the tty layer neither translates nor echoes the bytes while they are
    // timed.
    cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    char drain[4096];
    u8 b = 0x55;
    // The other side is emptied after each 512 writes, or when a write fails, so that the buffer
    // does not fill up and turn the rest into timings of refused writes.
    c.write_ns = mean_ns(4000, [&](int i) {
        if (::write(slave, &b, 1) != 1 || i % 512 == 511)
            while (::read(master, drain, sizeof drain) > 0) {
            }
    });
    while (::read(master, drain, sizeof drain) > 0) {
    }
    int q;
    c.ioctl_ns = mean_ns(4000, [&](int) { ::ioctl(slave, TIOCOUTQ, &q); });
    struct pollfd p = {slave, POLLIN | POLLOUT, 0};
    struct timespec zero = {0, 0};
    c.poll_ns = mean_ns(4000, [&](int) { ::ppoll(&p, 1, &zero, nullptr); });
    // Nobody writes to the master side, so this times a non-blocking read that finds nothing.
    c.read_ns = mean_ns(4000, [&](int) { (void)!::read(slave, drain, 1); });
    // A pseudo-terminal has no modem status register, so this cost is a set figure and not a
    // measurement.
    c.msr_read_ns = 1000;
    ::close(slave);
    ::close(master);
    return c;
}

CallCosts CallCosts::typical() {
    CallCosts c;
    c.write_ns = 3660;
    c.read_ns = 1240;
    c.poll_ns = 1430;
    c.ioctl_ns = 950;
    c.msr_read_ns = 1000;
    return c;
}

// A port's lock, as a driver's port lock is a spin lock: a call that finds
// it taken waits without sleeping, for the few hundred nanoseconds the
// holder keeps it (a sleeping mutex would add a thread wake-up of tens of
// microseconds that no driver has).
class LineModel::PortLock {
public:
    void lock() {
        for (int spins = 0; taken_.test_and_set(std::memory_order_acquire); ++spins) {
            // A driver holds its lock with preemption off; a test's thread
            // may be preempted holding this one, so a long wait yields.
            if (spins >= kSpinsBeforeYield) {
                sched_yield();
                continue;
            }
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
    }
    // The release pairs with the acquire in lock(), so the next holder sees the state as this one
    // left it.
    void unlock() { taken_.clear(std::memory_order_release); }

private:
    static constexpr int kSpinsBeforeYield = 1000;
    std::atomic_flag taken_ = ATOMIC_FLAG_INIT;
};

struct LineModel::Port {
    PortLock lock;  // the state below
    // A byte counts as queued until `start`, when it moves onto the line; `end` is when its last
    // bit has gone.
    struct Tx {
        long long start, end;
    };
    struct Change {  // one flip of CTS
        // When it happened, when a look at the lines shows it, and when the interrupt counter
        // shows it.
        long long at, level_visible, count_visible;
    };
    struct Rx {
        // The time from which the host can read the byte, later than its arrival.
        long long visible;
        u8 byte;
    };

    int index = 0;
    std::string path, trigger_path;
    PortOptions o;
    bool open = false;
    struct termios tio = {};
    u32 baud = 9600;
    int serial_flags = 0;
    int outputs = TIOCM_DTR | TIOCM_RTS;  // raised when the device is opened
    int rx_trigger = 8;
    long long phase_ns = 0;  // of the USB packet grid

    std::deque<Tx> tx;
    long long tx_free = 0;  // the end of the last byte on the line
    // Bytes taken from the host so far, stuck ones included.
    long long accepted = 0;

    std::deque<Change> changes;  // by time; the older ones folded in below
    bool level = false;          // CTS with every folded change
    int count = 0;
    std::deque<Change> unseen;  // changes no look has seen yet
    long long next_chatter = kNever;

    std::deque<Rx> rx;
    // -1 when no change is awaited.
    long long pace_not_before = -1;  // the change the next byte waits for

    std::unique_ptr<ModuleWire> wire;  // the module at the far end (none: a plug)
    uint64_t jitter_state = 0;  // xorshift64; seeded from the index when first used

    // The varying share of the module's next reaction.
    long long jitter() {
        if (o.module_jitter_ns <= 0) return 0;
        if (jitter_state == 0) jitter_state = 0x9E3779B97F4A7C15ULL * static_cast<uint64_t>(index + 1);
        jitter_state ^= jitter_state << 13;
        jitter_state ^= jitter_state >> 7;
        jitter_state ^= jitter_state << 17;
        return static_cast<long long>(jitter_state % static_cast<uint64_t>(o.module_jitter_ns + 1));
    }
    PortStats stats;

    bool usb() const { return o.adapter != Adapter::NativeUart; }
    long long packet_ns() const { return o.adapter == Adapter::UsbHighSpeed ? 125000 : 1000000; }
    // Rounds up to the port's packet grid; a time already on the grid stays. With a phase of
    // 200000 and packets of 1000000, 2500000 gives k = 3 and so 3200000.
    long long next_packet(long long t) const {
        long long p = packet_ns();
        long long k = (t - phase_ns + p - 1) / p;
        return phase_ns + k * p;
    }

    void prune(long long now) {
        while (!tx.empty() && tx.front().start <= now) tx.pop_front();
        while (next_chatter <= now) {
            flip(next_chatter);
            next_chatter += o.cts_chatter_ns;
        }
        while (!changes.empty() && changes.front().level_visible <= now &&
               changes.front().count_visible <= now) {
            level = !level;
            ++count;
            changes.pop_front();
        }
    }
    int queued() const { return static_cast<int>(tx.size()); }
    bool room() const { return queued() < kWakeupChars && queued() < o.out_queue_bytes; }
    long long room_at() const {
        if (queued() < o.out_queue_bytes && queued() < kWakeupChars) return 0;
        size_t i = tx.size() - std::min<size_t>(tx.size(), kWakeupChars);
        return tx[i].start;
    }
    bool level_at(long long now) const {
        bool l = level;
        for (const Change& c : changes)
            if (c.level_visible <= now) l = !l;
        return l;
    }
    int count_at(long long now) const {
        int n = count;
        for (const Change& c : changes)
            if (c.count_visible <= now) ++n;
        return n;
    }
    // When the driver counts its next change after now (kNever: none due).
    long long next_count_at(long long now) const {
        long long t = next_chatter;
        for (const Change& c : changes)
            if (c.count_visible > now) t = std::min(t, c.count_visible);
        return t;
    }
    // The first look that sees a change tells how late the host saw it.
    void seen(long long now, bool by_count) {
        while (!unseen.empty()) {
            long long visible =
                by_count ? unseen.front().count_visible : unseen.front().level_visible;
            if (visible > now) break;
            stats.cts_seen_ns.push_back(now - visible);
            unseen.pop_front();
        }
    }

    // Returns when the change is.
    long long flip(long long at) {
        Change c;
        c.at = at;
        // On a native port the status register shows the new level at once, while the count waits
        // for the interrupt handler. On USB both arrive with the next packet.
        c.level_visible = usb() ? next_packet(at) : at;
        c.count_visible = usb() ? next_packet(at) : at + o.irq_latency_ns;
        // Keeps the lists in time order. A module's reaction is queued ahead of its time, so a
        // chatter change made later can belong before it.
        auto later = [&](std::deque<Change>& q) {
            auto it = q.end();
            while (it != q.begin() && (it - 1)->at > at) --it;
            q.insert(it, c);
        };
        later(changes);
        later(unseen);
        ++stats.cts_changes;
        return at;
    }

    long long rx_visible(long long arrival) const {
        if (usb()) return next_packet(arrival) + o.rx_push_ns;
        // A 16550 with a trigger level above one holds a lone byte until its receive timeout of
        // four character times, about 347 us at 115200 baud. With a trigger of one there is no
        // such wait.
        long long fifo_wait = rx_trigger > 1 ? 4 * byte_ns(baud) : 0;
        return arrival + fifo_wait + o.irq_latency_ns + o.rx_push_ns;
    }

    // An answer byte of the module, complete at `at`.
    void answer(u8 byte, long long at) {
        rx.push_back(Rx{rx_visible(at), byte});
        ++stats.answers;
    }

    // A byte written at `now` that leaves the line at `end`.
    void on_byte(u8 byte, long long now, long long end);
};

// The byte adapter between a port and its module: the module's side of the
// line (sim::FarLine), with the module's reaction on its CTS changes, and
// what the module did with each message in the port's stats.
class LineModel::ModuleWire : public sim::FarLine {
public:
    ModuleWire(Port& port, const modsim::ModuleConfig& config)
        : port_(port), module_(*this, config) {
        module_.log().set_enabled(false);
        module_.set_observer([this](modsim::Stage stage, int, sim::Nanos) { told(stage); });
    }
    const modsim::RadioModule& module() const { return module_; }

    // The module from `at` on at `stage` (the image records or the
    // parameter messages) at the line's rate.
    void begin(modsim::Stage stage, u32 baud, long long at) {
        stage_ = stage;
        started_at_ = at;
        taken_any_ = false;
        start(stage, baud, at);
    }
    // The module's UART has a byte sent at baud, at `at`. Before the first
    // image record the module takes the rate the host set (the
    // configuration record the model leaves out would have told it).
    void take(u8 byte, u32 baud, long long at) {
        if (!taken_any_ && stage_ == modsim::Stage::Binary && module_.listening_rate(at) != baud)
            start(stage_, baud, started_at_);
        taken_any_ = true;
        answer_ = -1;
        module_.on_byte(byte, baud, at);
    }

    void send(u8 byte, u32, sim::Nanos at) override {
        answer_ = byte;
        port_.answer(byte, at);
    }
    void set_cts(bool level, sim::Nanos at) override {
        if (level == level_) return;
        level_ = level;
        if (initial_) {  // the level it starts with is the line's, not a change
            port_.level = level;
            return;
        }
        port_.pace_not_before = port_.flip(at + port_.o.module_reaction_ns + port_.jitter());
    }

private:
    void start(modsim::Stage stage, u32 baud, long long at) {
        module_.start_at(stage, speed_index_of(baud), at);
        initial_ = false;
    }
    // The module has a whole message of `stage`.
    void told(modsim::Stage stage) {
        PortStats& stats = port_.stats;
        if (stage == modsim::Stage::Binary) {
            u32 now = module_.image_bytes();
            if (now == image_seen_) {
                ++stats.records_bad;
                return;
            }
            ++stats.records_ok;
            if (port_.o.keep_data)
                for (u32 i = image_seen_; i < now; ++i) stats.data.push_back(module_.flash().at(i));
            image_seen_ = now;
        } else if (stage == modsim::Stage::Eeprom) {
            ++stats.parameter_messages;
            if (answer_ >= 0 && answer_ != protocol::kAck) ++stats.records_bad;
        }
    }

    Port& port_;
    modsim::RadioModule module_;
    modsim::Stage stage_ = modsim::Stage::Binary;
    long long started_at_ = 0;
    bool taken_any_ = false;
    bool initial_ = true;  // the module's first start
    bool level_ = false;   // the level the module last asked for
    int answer_ = -1;      // the module's answer to the byte in hand (-1: none)
    u32 image_seen_ = 0;   // image bytes counted in the stats
};

void LineModel::Port::on_byte(u8 byte, long long now, long long end) {
    if (o.loopback_plug) {  // back on RX as it leaves TX
        rx.push_back(Rx{rx_visible(end), byte});
        ++stats.bytes_received;
        return;
    }
    if (pace_not_before >= 0 && now < pace_not_before) ++stats.pacing_violations;
    pace_not_before = -1;
    if (stats.bytes_received++ == o.noise_at_byte) byte ^= 0x01;
    // A UART samples the stop bit in its middle and has the byte then.
    wire->take(byte, baud, end - byte_ns(baud) / 20);
}

namespace {

// The module's configuration: the answer delay of every stage, then its
// scenario (whose own delays come after), then the port's other settings.
modsim::ModuleConfig module_config(const PortOptions& o) {
    char delay[64];
    std::snprintf(delay, sizeof delay, "delay %.9f\n", static_cast<double>(o.answer_delay_ns) / 1e9);
    modsim::Scenario scenario;
    std::string error;
    if (!modsim::parse_scenario(delay + o.scenario, &scenario, &error)) {
        std::fprintf(stderr, "line model: the module's scenario: %s\n", error.c_str());
        std::abort();
    }
    modsim::ModuleConfig c = scenario.module[0];
    if (!o.paced) c.faults.push_back({modsim::Stage::Start, 1, modsim::FaultKind::CtsStuck, 0});
    if (o.silent)  // no answer to the first message, whichever it is
        for (int s = 0; s < modsim::kStageCount; ++s) {
            modsim::Stage stage = static_cast<modsim::Stage>(s);
            if (modsim::stage_info(stage).received && modsim::stage_info(stage).answered)
                c.faults.push_back({stage, 1, modsim::FaultKind::Silent, 0});
        }
    return c;
}

}  // namespace

LineModel::LineModel(CallCosts costs) : costs_(costs), write_ns_(costs.write_ns) {}
LineModel::LineModel(Time time, CallCosts costs)
    : time_(time), costs_(costs), write_ns_(costs.write_ns) {}
LineModel::~LineModel() = default;

void LineModel::own_clock() {
    if (std::this_thread::get_id() == owner_) return;
    std::fprintf(stderr, "line model: a call from another thread in virtual time\n");
    std::abort();
}

long long LineModel::now_ns() {
    if (time_ == Time::Real) return machine_ns();
    own_clock();
    return virtual_ns_.load();
}

long long LineModel::monotonic_ns() {
    if (time_ == Time::Real) return machine().monotonic_ns();
    own_clock();
    return virtual_ns_ += kClockReadNs;
}

void LineModel::sleep_us(int us) {
    if (time_ == Time::Real) return machine().sleep_us(us);
    own_clock();
    virtual_ns_ += std::max(us, 0) * 1000LL;
}

void LineModel::charge(long long ns) {
    if (ns <= 0) return;
    if (time_ == Time::Virtual) {
        own_clock();
        virtual_ns_ += ns;
        return;
    }
    long long until = machine_ns() + ns;
    while (machine_ns() < until) {
    }
}

// On time, whatever timer slack the caller runs with.
void LineModel::wake_at(long long t) {
    if (time_ == Time::Virtual) {
        own_clock();
        virtual_ns_ = std::max(virtual_ns_.load(), t);
        return;
    }
    platform::linux_serial::PreciseTimers on_time;
    struct timespec ts = timespec_of(t);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// A write from another thread changes what a poll waits for, as a real
// write would raise the interrupt that ends it. In virtual time there is
// no other thread: the wait goes to t.
void LineModel::wake_at_or_change(long long t, std::atomic<int>* word, int seen) {
    if (time_ == Time::Virtual) return wake_at(t);
    platform::linux_serial::PreciseTimers on_time;
    struct timespec ts = timespec_of(t);
    // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC time.
    syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, seen,
            &ts, nullptr, FUTEX_BITSET_MATCH_ANY);
}

std::string LineModel::add_port(const PortOptions& options) {
    auto p = std::make_unique<Port>();
    p->index = static_cast<int>(ports_.size());
    p->o = options;
    p->rx_trigger = options.rx_trigger;
    p->path = (p->usb() ? "/model/ttyUSB" : "/model/ttyS") + std::to_string(p->index);
    if (!p->usb()) p->trigger_path = p->path + "/rx_trig_bytes";
    cfmakeraw(&p->tio);
    cfsetispeed(&p->tio, B9600);
    cfsetospeed(&p->tio, B9600);
    // Each adapter's packets keep a time grid of their own.
    p->phase_ns = now_ns() % p->packet_ns() + p->index * 37000 % p->packet_ns();
    if (options.cts_chatter_ns > 0) p->next_chatter = now_ns() + options.cts_chatter_ns;
    if (!options.loopback_plug) {
        p->wire = std::make_unique<ModuleWire>(*p, module_config(options));
        p->wire->begin(modsim::Stage::Binary, p->baud, now_ns());
    }
    ports_.push_back(std::move(p));
    return ports_.back()->path;
}

PortStats& LineModel::stats(int port) { return ports_.at(static_cast<size_t>(port))->stats; }

const modsim::RadioModule& LineModel::module(int port) const {
    return ports_.at(static_cast<size_t>(port))->wire->module();
}
int LineModel::rx_trigger(int port) const {
    return ports_.at(static_cast<size_t>(port))->rx_trigger;
}

void LineModel::enter_parameters(int port) {
    Port& p = *ports_.at(static_cast<size_t>(port));
    long long now = now_ns();
    std::lock_guard<PortLock> lock(p.lock);
    p.wire->begin(modsim::Stage::Eeprom, p.baud, now);
}

LineModel::Port* LineModel::by_fd(int fd) {
    int i = fd - 1000;
    if (i < 0 || i >= static_cast<int>(ports_.size())) return nullptr;
    Port* p = ports_[static_cast<size_t>(i)].get();
    // A closed port counts as unknown, which is how the calls below come to fail with EBADF after
    // close().
    return p->open ? p : nullptr;
}

LineModel::Port* LineModel::by_path(const char* path) {
    for (auto& p : ports_)
        if (p->path == path || p->trigger_path == path) return p.get();
    return nullptr;
}

int LineModel::open(const char* path, int) {
    Port* p = by_path(path);
    // by_path() also finds a port by its trigger file, which cannot be opened as a line.
    if (!p || p->path != path) return fail(ENOENT);
    if (p->open) return fail(EBUSY);
    // Nothing else is reset: settings, queued bytes and counters carry over from an earlier open.
    p->open = true;
    return 1000 + p->index;
}

int LineModel::close(int fd) {
    Port* p = by_fd(fd);
    if (!p) return fail(EBADF);
    p->open = false;
    return 0;
}

ssize_t LineModel::read(int fd, void* buf, size_t n) {
    Port* p = by_fd(fd);
    if (!p) return fail(EBADF);
    charge(costs_.read_ns);
    std::lock_guard<PortLock> lock(p->lock);
    ++p->stats.calls;
    long long now = now_ns();
    size_t got = 0;
    u8* out = static_cast<u8*>(buf);
    // Stops at the first byte that is not visible yet, even if more are queued behind it.
    while (got < n && !p->rx.empty() && p->rx.front().visible <= now) {
        p->stats.answer_seen_ns.push_back(now - p->rx.front().visible);
        out[got++] = p->rx.front().byte;
        p->rx.pop_front();
    }
    return static_cast<ssize_t>(got);  // 0 when nothing: a raw line with VMIN 0
}

ssize_t LineModel::write(int fd, const void* buf, size_t n) {
    Port* p = by_fd(fd);
    if (!p) return fail(EBADF);
    charge(write_ns_.load());
    std::unique_lock<PortLock> lock(p->lock);
    ++p->stats.calls;
    long long now = now_ns();
    p->prune(now);
    size_t room = static_cast<size_t>(std::max(0, p->o.out_queue_bytes - p->queued()));
    size_t k = std::min(n, room);
    if (k == 0) return fail(EAGAIN);
    const u8* in = static_cast<const u8*>(buf);
    for (size_t i = 0; i < k; ++i) {
        if (p->o.stall_after_bytes >= 0 && p->accepted >= p->o.stall_after_bytes) {
            p->tx.push_back(Port::Tx{kNever, kNever});
        } else {
            long long eligible = p->usb() ? p->next_packet(now + p->o.tx_start_ns)
                                          : now + p->o.tx_start_ns;
            long long start = std::max(eligible, p->tx_free);
            long long idle = p->accepted > 0 ? std::max(0LL, start - p->tx_free) : 0;
            if (p->accepted % 2) {
                p->stats.idle_before_first_ns += idle;
                p->stats.idle_first_ns.push_back(idle);
            } else {
                p->stats.idle_before_second_ns += idle;
            }
            long long end = start + byte_ns(p->baud);
            p->tx_free = end;
            p->tx.push_back(Port::Tx{start, end});
            p->on_byte(in[i], now, end);
        }
        ++p->accepted;
    }
    lock.unlock();
    writes_.fetch_add(1);
    if (pollers_.load() > 0)
        syscall(SYS_futex, reinterpret_cast<int*>(&writes_), FUTEX_WAKE | FUTEX_PRIVATE_FLAG,
                INT_MAX, nullptr, nullptr, 0);
    return static_cast<ssize_t>(k);
}

int LineModel::poll(struct pollfd* fds, nfds_t n, int timeout_us) {
    charge(costs_.poll_ns);
    // The timeout is in microseconds, and a negative one means no waiting, unlike poll(2), where
    // it means forever.
    long long deadline = now_ns() + static_cast<long long>(std::max(timeout_us, 0)) * 1000;
    pollers_.fetch_add(1);
    for (bool first = true;; first = false) {
        // Has to be loaded before the ports are looked at; loaded after, a write in between would
        // go unnoticed until the deadline.
        int writes = writes_.load();
        long long now = now_ns();
        long long wake = kNever;
        int ready = 0;
        for (nfds_t i = 0; i < n; ++i) {
            fds[i].revents = 0;
            Port* p = by_fd(fds[i].fd);
            if (!p) {
                fds[i].revents = POLLNVAL;
                ++ready;
                continue;
            }
            std::lock_guard<PortLock> lock(p->lock);
            // One poll is one call in the statistics, however often the loop goes round.
            if (first) ++p->stats.calls;
            p->prune(now);
            if (fds[i].events & POLLIN) {
                if (!p->rx.empty() && p->rx.front().visible <= now)
                    fds[i].revents |= POLLIN;
                else if (!p->rx.empty())
                    wake = std::min(wake, p->rx.front().visible);
            }
            if (fds[i].events & POLLOUT) {
                if (p->room())
                    fds[i].revents |= POLLOUT;
                else
                    wake = std::min(wake, p->room_at());
            }
            if (fds[i].revents) ++ready;
        }
        if (ready || now >= deadline) {
            pollers_.fetch_sub(1);
            return ready;
        }
        // Sleeps to the earliest time at which a port can become ready, the deadline or a write,
        // then looks again. CTS changes do not end the wait.
        wake_at_or_change(std::min(wake, deadline), &writes_, writes);
    }
}

int LineModel::flock(int fd, int) { return by_fd(fd) ? 0 : fail(EBADF); }

int LineModel::fstat(int fd, struct stat* st) {
    Port* p = by_fd(fd);
    if (!p) return fail(EBADF);
    *st = {};
    st->st_mode = S_IFCHR | 0660;
    // For example, the native port with index 2 gets minor 66, which rx_trigger_path() turns back
    // into 2.
    st->st_rdev = p->usb() ? makedev(kUsbMajor, p->index) : makedev(kNativeMajor, 64 + p->index);
    return 0;
}

int LineModel::tcgetattr(int fd, struct termios* t) {
    Port* p = by_fd(fd);
    if (!p) return fail(EBADF);
    std::lock_guard<PortLock> lock(p->lock);
    *t = p->tio;
    return 0;
}

int LineModel::tcsetattr(int fd, int when, const struct termios* t) {
    Port* p = by_fd(fd);
    if (!p) return fail(EBADF);
    std::unique_lock<PortLock> lock(p->lock);
    long long drained = p->tx_free;
    if (when == TCSADRAIN && drained > now_ns()) {
        lock.unlock();
        wake_at(drained);
        lock.lock();
    }
    struct termios taken = *t;
    if (p->o.uart_clock_hz > 0 && baud_of(taken) > p->o.uart_clock_hz / 16) {
        cfsetispeed(&taken, cfgetispeed(&p->tio));
        cfsetospeed(&taken, cfgetospeed(&p->tio));
    }
    p->tio = taken;
    p->baud = baud_of(taken);
    return 0;
}

int LineModel::set_after_drain(int fd, const struct termios* t, int limit_us) {
    Port* p = by_fd(fd);
    if (!p) return fail(EBADF);
    std::unique_lock<PortLock> lock(p->lock);
    // Once a port stalls, each later byte is stuck as well, so the last one tells. tx_free does
    // not show it, because stuck bytes leave it alone.
    bool stalled = !p->tx.empty() && p->tx.back().start == kNever;
    long long limit = now_ns() + static_cast<long long>(limit_us) * 1000;
    bool late = stalled || p->tx_free > limit;
    lock.unlock();
    if (late) {
        // Uses up the whole limit before failing, as a drain broken off by a timer would, and
        // leaves the settings unchanged.
        wake_at(limit);
        return fail(EINTR);
    }
    return tcsetattr(fd, TCSADRAIN, t);
}

int LineModel::tcflush(int fd, int queue) {
    Port* p = by_fd(fd);
    if (!p) return fail(EBADF);
    std::lock_guard<PortLock> lock(p->lock);
    // Drops what the host could already read; bytes still on their way arrive later. A flush of
    // the output alone changes nothing here.
    if (queue == TCIFLUSH || queue == TCIOFLUSH) {
        long long now = now_ns();
        while (!p->rx.empty() && p->rx.front().visible <= now) p->rx.pop_front();
    }
    return 0;
}

int LineModel::set_exclusive(int fd) { return by_fd(fd) ? 0 : fail(EBADF); }

int LineModel::get_exclusive(int fd, int* on) {
    if (!by_fd(fd)) return fail(EBADF);
    *on = 0;
    return 0;
}

int LineModel::clear_exclusive(int fd) { return by_fd(fd) ? 0 : fail(EBADF); }

int LineModel::modem_lines(int fd, int* bits) {
    Port* p = by_fd(fd);
    if (!p) return fail(EBADF);
    // A USB adapter asks its chip: a control transfer, one packet time.
    if (p->usb()) wake_at(p->next_packet(now_ns() + 1));
    // A native port pays for the register read on top of the call; on USB the packet wait above
    // takes its place.
    charge(costs_.ioctl_ns + (p->usb() ? 0 : costs_.msr_read_ns));
    std::lock_guard<PortLock> lock(p->lock);
    ++p->stats.calls;
    long long now = now_ns();
    p->prune(now);
    *bits = p->outputs | (p->level_at(now) ? TIOCM_CTS : 0);
    // Recorded by level, since this call reads the line itself and not the counter.
    p->seen(now, false);
    return 0;
}

int LineModel::set_modem_outputs(int fd, int bits, bool on) {
    Port* p = by_fd(fd);
    if (!p) return fail(EBADF);
    if (p->usb()) wake_at(p->next_packet(now_ns() + 1));  // the control request
    charge(costs_.ioctl_ns);
    std::lock_guard<PortLock> lock(p->lock);
    ++p->stats.calls;
    long long now = now_ns();
    p->prune(now);
    // Kept so that the loopback plug, which ties RTS to CTS, moves CTS only when RTS really
    // changes.
    int before = p->outputs;
    p->outputs = on ? before | bits : before & ~bits;
    // On USB the change is reported with the status packet after the request.
    if (p->o.loopback_plug && ((before ^ p->outputs) & TIOCM_RTS)) p->flip(p->usb() ? now + 1 : now);
    return 0;
}

int LineModel::output_queue(int fd, int* bytes) {
    Port* p = by_fd(fd);
    if (!p) return fail(EBADF);
    charge(costs_.ioctl_ns);
    std::lock_guard<PortLock> lock(p->lock);
    ++p->stats.calls;
    p->prune(now_ns());
    *bytes = p->queued();
    return 0;
}

int LineModel::interrupt_counts(int fd, struct serial_icounter_struct* c) {
    Port* p = by_fd(fd);
    if (!p) return fail(EBADF);
    charge(costs_.ioctl_ns);
    std::lock_guard<PortLock> lock(p->lock);
    ++p->stats.calls;
    long long now = now_ns();
    p->prune(now);
    *c = {};
    // A running total since the port was added, so callers have to compare two readings. The other
    // counters stay 0.
    c->cts = p->count_at(now);
    p->seen(now, true);
    return 0;
}

// TIOCMIWAIT bounded by a timer: the driver's count at the call is the
// reference, and the caller sleeps until the count moves (its interrupt
// wakes the waiter, a thread wake-up as real as the kernel's) or the limit.
// A write on any port may add a change: the wait then looks again. The
// timer's setting and its disarming each cost an ioctl.
int LineModel::wait_modem_change(int fd, int lines, int timeout_us) {
    Port* p = by_fd(fd);
    if (!p) return fail(EBADF);
    charge(costs_.ioctl_ns);
    long long deadline = now_ns() + static_cast<long long>(std::max(timeout_us, 0)) * 1000;
    int before = 0;
    {
        std::lock_guard<PortLock> lock(p->lock);
        ++p->stats.calls;
        ++p->stats.modem_waits;
        p->prune(now_ns());
        before = p->count_at(now_ns());
    }
    int result = -1;
    pollers_.fetch_add(1);
    for (;;) {
        int writes = writes_.load();
        long long now = now_ns();
        long long next = kNever;
        {
            std::lock_guard<PortLock> lock(p->lock);
            p->prune(now);
            if ((lines & TIOCM_CTS) && p->count_at(now) != before) {
                result = 0;
                break;
            }
            if (lines & TIOCM_CTS) next = p->next_count_at(now);
        }
        if (now >= deadline) break;
        wake_at_or_change(std::min(next, deadline), &writes_, writes);
    }
    pollers_.fetch_sub(1);
    charge(costs_.ioctl_ns);
    return result == 0 ? 0 : fail(ETIMEDOUT);
}

int LineModel::get_serial(int fd, struct serial_struct* s) {
    Port* p = by_fd(fd);
    if (!p) return fail(EBADF);
    *s = {};
    s->flags = p->serial_flags;
    s->baud_base = static_cast<int>(p->o.uart_clock_hz / 16);
    return 0;
}

int LineModel::set_serial(int fd, const struct serial_struct* s) {
    Port* p = by_fd(fd);
    if (!p) return fail(EBADF);
    p->serial_flags = s->flags;
    return 0;
}

// Nothing to do: the model counts CTS changes all the time.
void LineModel::rearm_modem_counting(int) {}

std::string LineModel::driver_name(dev_t rdev) {
    return major(rdev) == kUsbMajor ? "ftdi_sio" : "serial";
}

std::string LineModel::rx_trigger_path(dev_t rdev) {
    if (major(rdev) != kNativeMajor) return "";
    // A minor below 64 wraps round to a huge number, which the bounds check turns into an empty
    // path.
    size_t i = minor(rdev) - 64;
    return i < ports_.size() ? ports_[i]->trigger_path : "";
}

int LineModel::read_rx_trigger(const char* path) {
    Port* p = by_path(path);
    return p ? p->rx_trigger : fail(ENOENT);
}

int LineModel::write_rx_trigger(const char* path, int bytes) {
    Port* p = by_path(path);
    if (!p) return fail(ENOENT);
    if (!p->o.rx_trigger_writable) return fail(EACCES);
    // The 16550A's levels; the driver takes the largest not above the value.
    int level = bytes >= 14 ? 14 : bytes >= 8 ? 8 : bytes >= 4 ? 4 : 1;
    // Used for bytes scheduled after this; rx_visible() looks only at whether the level is above
    // one.
    p->rx_trigger = level;
    return 0;
}

}  // namespace linemodel
