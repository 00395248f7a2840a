#include "platform/linux/linux_serial_port.h"

#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/linux/line_settings.h"
#include "platform/linux/write_behind.h"
#include "platform/uart_regs.h"

namespace platform {
namespace linux_serial {

namespace {

using namespace uart_regs;

// The driver can take a byte: THR and the transmitter both empty.
constexpr u8 kLsrTransmitterEmpty = kLsrThrEmpty | kLsrTxEmpty;

struct RateSpeed {
    u32 baud;
    speed_t speed;
};

const RateSpeed kRates[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

// The device has gone (unplugged, hung up): nothing more will work on it.
bool device_gone(int error) {
    return error == EIO || error == ENXIO || error == ENODEV || error == EBADF;
}

}  // namespace

bool driver_counts_cts(const std::string& driver) {
    return driver != "cp210x" && driver != "mos7840" && driver != "cdc_acm";
}

speed_t speed_constant(u32 baud) {
    for (const RateSpeed& r : kRates)
        if (r.baud == baud) return r.speed;
    return B0;
}

u32 baud_of(speed_t speed) {
    for (const RateSpeed& r : kRates)
        if (r.speed == speed) return r.baud;
    return 0;
}

LinuxSerialPort::LinuxSerialPort(SerialSys& sys, int fd, std::string label, std::FILE* report,
                                 WaitStrategy strategy)
    : sys_(sys), fd_(fd), label_(std::move(label)), report_(report), plan_(strategy) {
    struct termios original = {};
    if (sys_.tcgetattr(fd_, &original) != 0) {
        lose("cannot read the line settings", errno);
        return;
    }
    // Save before changing anything, so that every later end of the
    // program finds the line's own settings to put back.
    struct serial_struct serial = {};
    bool serial_known = sys_.get_serial(fd_, &serial) == 0;
    bool ask_latency = serial_known && !(serial.flags & ASYNC_LOW_LATENCY);
    saved_ = save_line(sys_, fd_, original, ask_latency, serial);
    original_ = original;
    original_serial_ = serial;
    latency_changed_ = ask_latency;
    if (ask_latency) {
        struct serial_struct low = serial;
        low.flags |= ASYNC_LOW_LATENCY;
        low_latency_ = sys_.set_serial(fd_, &low) == 0;
    } else {
        low_latency_ = serial_known;
    }

    struct stat st;
    if (sys_.fstat(fd_, &st) == 0 && S_ISCHR(st.st_mode)) {
        driver_ = sys_.driver_name(st.st_rdev);
        set_rx_trigger(st.st_rdev);
    }
    int bits = 0;
    modem_lines_ = sys_.modem_lines(fd_, &bits) == 0;
    struct serial_icounter_struct counts = {};
    counting_ = sys_.interrupt_counts(fd_, &counts) == 0 && driver_counts_cts(driver_);

    // The divisor registers start as the line's present rate would set them.
    u32 baud = baud_of(cfgetospeed(&original));
    if (baud == 0) baud = 9600;
    if (baud <= kDivisorClockBaud && kDivisorClockBaud % baud == 0) {
        u16 divisor = static_cast<u16>(kDivisorClockBaud / baud);
        dll_ = static_cast<u8>(divisor & 0xFF);
        dlm_ = static_cast<u8>(divisor >> 8);
    } else {
        forced_rate_ = baud;
    }
    apply_line(baud);
    take_modem_baseline();
}

LinuxSerialPort::~LinuxSerialPort() {
    behind_drain();
    if (saved_.slot >= 0) {
        restore_line(saved_, !lost_);
    } else if (!lost_ || latency_changed_) {
        // More ports than the table holds: only this path puts it back.
        // A lost device's output may never drain: do not wait for it.
        if (latency_changed_) sys_.set_serial(fd_, &original_serial_);
        if (lost_)
            set_line_discarding_output(sys_, fd_, original_);
        else
            set_line_after_drain(sys_, fd_, original_);
        if (rx_trigger_set_) sys_.write_rx_trigger(rx_trigger_path_.c_str(), rx_trigger_before_);
    }
    sys_.clear_exclusive(fd_);
    sys_.close(fd_);
}

// An 8250/16550A holds received bytes in its FIFO until it has as many as
// the trigger (8 by default) or for 4 byte times: a lone answer waits
// those 4 byte times. Saved before it is changed, for every restore path.
void LinuxSerialPort::set_rx_trigger(dev_t rdev) {
    std::string path = sys_.rx_trigger_path(rdev);
    if (path.empty()) return;
    int before = sys_.read_rx_trigger(path.c_str());
    if (before <= 1) return;
    save_rx_trigger(saved_, path.c_str(), before);
    if (sys_.write_rx_trigger(path.c_str(), 1) == 0) {
        rx_trigger_set_ = true;
        rx_trigger_before_ = before;
        rx_trigger_path_ = path;
        return;
    }
    int error = errno;
    save_rx_trigger(saved_, path.c_str(), -1);
    std::fprintf(report_,
                 "%s keeps its receive trigger of %d bytes (%s), so every answer waits 4 byte "
                 "times in the UART; root can set it for faster runs: echo 1 > %s\n",
                 label_.c_str(), before, strerror(error), path.c_str());
}

void LinuxSerialPort::use_write_behind(WriteBehind& behind) {
    behind_ = &behind;
    behind_id_ = behind.add(fd_);
}

int LinuxSerialPort::behind_queued() {
    if (!behind_) return 0;
    if (int error = behind_->error(behind_id_)) {
        lose("cannot send", error);
        return 0;
    }
    return behind_->queued(behind_id_);
}

// What was written before reaches the driver first; a lost device's is dropped.
void LinuxSerialPort::behind_drain() {
    if (!behind_) return;
    if (!lost_ && !behind_->drain(behind_id_, kTransmitStallUs))
        lose("does not take what is sent", ETIMEDOUT);
    behind_queued();
}

void LinuxSerialPort::lose(const char* what, int error) {
    if (lost_) return;
    lost_ = true;
    if (behind_) behind_->drop(behind_id_);
    never_drain(saved_);
    std::fprintf(report_, "%s %s (%s); it is left out from now on.\n", label_.c_str(), what,
                 strerror(error));
    std::fflush(report_);
}

u8 LinuxSerialPort::read(u8 offset) {
    if (lost_) return 0xFF;
    u8 value = 0xFF;
    switch (offset) {
        case kRbr: value = (lcr_ & kLcrDlab) ? dll_ : read_rbr(); break;
        case kIer: value = (lcr_ & kLcrDlab) ? dlm_ : ier_; break;
        case kIir: value = kIirNoInterrupt; break;  // and no FIFO
        case kLcr: value = lcr_; break;
        case kMcr: value = mcr_; break;
        case kLsr: value = read_lsr(); break;
        case kMsr: value = read_msr(); break;
        case kScr: value = scr_; break;
        default: break;
    }
    if (offset != kLsr && offset != kMsr) last_access_ = Access::Other;
    return lost_ ? 0xFF : value;
}

void LinuxSerialPort::write(u8 offset, u8 value) {
    if (lost_) return;
    last_access_ = Access::Other;
    switch (offset) {
        case kThr:
            if (lcr_ & kLcrDlab) {
                dll_ = value;
                forced_rate_ = 0;
            } else {
                write_thr(value);
            }
            break;
        case kIer:
            if (lcr_ & kLcrDlab)
                dlm_ = value;
            else
                ier_ = value;  // kept; no interrupt is ever raised
            break;
        case kLcr: write_lcr(value); break;
        case kMcr: mcr_ = value; break;  // kept; the modem outputs are not driven
        case kScr: scr_ = value; break;
        default: break;  // FCR (no FIFO), LSR and MSR
    }
}

void LinuxSerialPort::set_rate(u32 baud) {
    if (lost_) return;
    forced_rate_ = baud;
    if (!(lcr_ & kLcrDlab)) apply_line(baud);
}

void LinuxSerialPort::write_lcr(u8 value) {
    bool closes_latch = (lcr_ & kLcrDlab) && !(value & kLcrDlab);
    lcr_ = value;
    if (!closes_latch) return;
    if (forced_rate_) {
        apply_line(forced_rate_);
        return;
    }
    u16 divisor = static_cast<u16>(dll_ | (dlm_ << 8));
    if (divisor != 0) apply_line(kDivisorClockBaud / divisor);
}

// 8N1, raw, no flow control. CLOCAL: the carrier line is not looked at.
void LinuxSerialPort::apply_line(u32 baud) {
    speed_t speed = speed_constant(baud);
    if (speed == B0) {
        if (refused_rate_ != baud)
            std::fprintf(report_, "%s cannot run at %u baud (no such line rate); it stays at %u.\n",
                         label_.c_str(), baud, line_rate_);
        refused_rate_ = baud;
        return;
    }
    behind_drain();
    if (lost_) return;
    struct termios t = {};
    if (sys_.tcgetattr(fd_, &t) != 0) {
        lose("cannot read the line settings", errno);
        return;
    }
    cfmakeraw(&t);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    // TCSADRAIN: the bytes already written leave at the rate they were
    // written at, as on the UART.
    if (set_line(sys_, fd_, TCSADRAIN, t) != 0) {
        int error = errno;
        if (device_gone(error)) {
            lose("cannot set the line", error);
        } else if (refused_rate_ != baud) {
            std::fprintf(report_, "%s cannot be set to %u baud (%s).\n", label_.c_str(), baud,
                         strerror(error));
            refused_rate_ = baud;
        }
        return;
    }
    report_what_the_line_kept(baud, t);
    // Whatever came before the change is not an answer to anything sent at
    // the new rate. The UART keeps at most one such byte, which init_COM
    // reads away; the driver may hold several.
    sys_.tcflush(fd_, TCIFLUSH);
    have_byte_ = false;
    line_rate_ = baud;
    // The baseline of the counter is kept: a change that the driver missed
    // while it was not counting shows as a disagreement with the level.
    if (counting_) sys_.rearm_modem_counting(fd_);
}

// Once per rate: the run goes on, and a module at the far end that cannot
// follow fails as it would on a line set wrongly in any other way.
void LinuxSerialPort::report_what_the_line_kept(u32 baud, const struct termios& settings) {
    if (untaken_rate_ == baud) return;
    std::string kept = settings_not_taken(sys_, fd_, settings);
    if (kept.empty()) return;
    std::fprintf(report_, "%s did not take all of %u baud, 8N1, no flow control: it kept %s.\n",
                 label_.c_str(), baud, kept.c_str());
    untaken_rate_ = baud;
}

void LinuxSerialPort::poll_device(short events, int wait_us) {
    if (events == 0) return;
    struct pollfd p = {fd_, events, 0};
    int n = sys_.poll(&p, 1, wait_us);
    if (n < 0) {
        if (errno != EINTR) lose("cannot be polled", errno);
        return;
    }
    if (events & POLLIN) input_look_us_ = sys_.monotonic_us();
    if (n == 0) return;
    if (p.revents & POLLNVAL) {
        lose("cannot be polled", EBADF);
        return;
    }
    if (p.revents & POLLOUT) {
        tx_room_ = true;
        writes_since_room_ = 0;
    }
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) && !have_byte_) read_ahead(true);
}

// One byte into the read-ahead, if one is there; false when none is. With
// the line raw (VMIN 0) a read returns 0 both when nothing is there and
// after a hang-up: only after poll said it is readable does 0 mean gone.
bool LinuxSerialPort::read_ahead(bool readable) {
    u8 b = 0;
    ssize_t r = sys_.read(fd_, &b, 1);
    if (r == 1) {
        byte_ = b;
        have_byte_ = true;
        return true;
    }
    if (r == 0) {
        if (readable) lose("stopped answering", EIO);
    } else if (errno != EAGAIN && errno != EINTR && device_gone(errno)) {
        lose("stopped answering", errno);
    }
    return false;
}

u8 LinuxSerialPort::read_lsr() {
    // A read that repeats the previous one is a poll loop: wait in the
    // kernel for what the loop is waiting for, up to kDataWaitUs
    // (kLongWaitStepUs with the timed waits).
    bool repeated = last_access_ == Access::LsrRead;
    bool spin = plan_.strategy() == WaitStrategy::Spin;
    int wait_us = !repeated || spin ? 0 : line_timed() ? kLongWaitStepUs : kDataWaitUs;
    // With bytes queued behind, the room is that queue's: its thread asks
    // the driver.
    int behind = behind_queued();
    if (lost_) return 0xFF;
    bool ask_room = !tx_room_ && behind == 0;
    if (!line_timed()) {
        short wanted = static_cast<short>((have_byte_ ? 0 : POLLIN) | (ask_room ? POLLOUT : 0));
        poll_device(wanted, wait_us);
    } else {
        bool look = !have_byte_ && (repeated || input_look_us_ < 0 ||
                                    sys_.monotonic_us() - input_look_us_ >= kInputLookUs);
        if (ask_room || (look && repeated)) {
            poll_device(static_cast<short>((look ? POLLIN : 0) | (ask_room ? POLLOUT : 0)),
                        wait_us);
        } else if (look) {
            // A first look: reading at once costs one call where poll and
            // read cost two.
            read_ahead(false);
            input_look_us_ = sys_.monotonic_us();
        }
    }
    last_access_ = Access::LsrRead;
    bool room = behind > 0 ? behind < kBehindQueueBytes : tx_room_;
    // A THR-empty loop has no time limit of its own: a driver that never
    // sends again would hold the whole run in it.
    if (room || lost_) {
        stall_since_us_ = -1;
    } else if (transmit_stalled()) {
        return 0xFF;
    }
    return static_cast<u8>((have_byte_ ? kLsrDataReady : 0) | (room ? kLsrTransmitterEmpty : 0));
}

// Called while the driver has no room: true (and the device lost) once its
// output queue has not gone down for kTransmitStallUs. A driver that does
// not tell its queue is judged by the time without room alone.
bool LinuxSerialPort::transmit_stalled() {
    long long now = sys_.monotonic_us();
    int queued = 0;
    bool known = sys_.output_queue(fd_, &queued) == 0;
    if (!known) queued = INT_MAX;
    if (stall_since_us_ < 0 || queued < stall_queue_) {
        stall_since_us_ = now;
        stall_queue_ = queued;
        return false;
    }
    if (now - stall_since_us_ < kTransmitStallUs) return false;
    lose("does not take what is sent", ETIMEDOUT);
    return true;
}

u8 LinuxSerialPort::read_rbr() {
    if (!have_byte_) {
        if (line_timed()) {
            read_ahead(false);
            input_look_us_ = sys_.monotonic_us();
        } else {
            poll_device(POLLIN, 0);
        }
    }
    if (have_byte_) {
        rbr_ = byte_;
        have_byte_ = false;
        input_look_us_ = -1;  // the driver may hold more: the next LSR read looks
    }
    return rbr_;
}

void LinuxSerialPort::write_thr(u8 value) {
    if (behind_) {
        ModemWaitPlan before = plan_;
        plan_.byte_written(sys_.monotonic_us(), line_rate_);
        // The next byte comes once the module has seen this one.
        if (behind_->push(behind_id_, value, plan_.due_us(), plan_.window_end_us())) return;
        plan_ = before;
        // A full queue (LSR said so; the loop never writes then) is let
        // out first, so that this byte still follows the others.
        behind_drain();
        if (lost_) return;
    }
    // LSR said there was room; should the driver still refuse, wait for it
    // rather than lose the byte, as long as its queue keeps going down.
    stall_since_us_ = -1;
    long long weighed_ns = -1;  // what the call took, when the first took the byte
    for (bool first = true;; first = false) {
        long long start_ns = weighed_by_ ? sys_.monotonic_ns() : 0;
        ssize_t r = sys_.write(fd_, &value, 1);
        if (r == 1) {
            if (weighed_by_ && first) weighed_ns = sys_.monotonic_ns() - start_ns;
            break;
        }
        int error = r < 0 ? errno : EAGAIN;
        if (error == EINTR) continue;
        if (error != EAGAIN) {
            lose("cannot send", error);
            return;
        }
        tx_room_ = false;
        if (transmit_stalled()) return;
        poll_device(POLLOUT, kDataWaitUs);
        if (lost_) return;
        // A driver that says it has room and still refuses: do not spin.
        if (tx_room_) sys_.sleep_us(kDataWaitUs);
    }
    // The driver's queue holds thousands of bytes and had room a few
    // bytes ago: room can be taken as known for the next ones.
    ++writes_since_room_;
    tx_room_ = line_timed() && writes_since_room_ < kSureRoomWrites;
    plan_.byte_written(sys_.monotonic_us(), line_rate_);
    // Last: the set may hand this port its thread for the next byte.
    if (weighed_ns >= 0) weighed_by_->direct_write_took(weighed_ns, line_rate_);
}

LinuxSerialPort::ModemSample LinuxSerialPort::sample_modem() {
    ModemSample s;
    s.bits = last_bits_;
    s.cts_changes = last_cts_changes_;
    if (counting_) {
        struct serial_icounter_struct counts = {};
        if (sys_.interrupt_counts(fd_, &counts) == 0)
            s.cts_changes = counts.cts;
        else if (device_gone(errno))
            lose("stopped answering", errno);
    }
    if (!modem_lines_) return s;
    // A trusted counter gives the level too (every change flips it); the
    // driver's own level is asked now and then, and at every look while
    // the two disagree, so that a counter that stops is still caught.
    long long now = 0;
    if (counting_ && line_timed() && disagree_since_us_ < 0 && level_checked_us_ >= 0) {
        now = sys_.monotonic_us();
        if (now - level_checked_us_ < kLevelCheckUs) {
            bool cts = baseline_cts_ ^ (((s.cts_changes - baseline_changes_) & 1) != 0);
            s.bits = cts ? (s.bits | TIOCM_CTS) : (s.bits & ~TIOCM_CTS);
            return s;
        }
    }
    int bits = 0;
    if (sys_.modem_lines(fd_, &bits) == 0)
        s.bits = bits;
    else if (device_gone(errno))
        lose("stopped answering", errno);
    if (counting_ && line_timed()) level_checked_us_ = now ? now : sys_.monotonic_us();
    return s;
}

// The lines as they are when the port is opened: the reference for the
// first MSR read and for the counter's parity.
void LinuxSerialPort::take_modem_baseline() {
    ModemSample s = sample_modem();
    last_bits_ = s.bits;
    last_cts_changes_ = s.cts_changes;
    baseline_cts_ = (s.bits & TIOCM_CTS) != 0;
    baseline_changes_ = s.cts_changes;
    disagree_since_us_ = -1;
}

bool LinuxSerialPort::cts_changed(const ModemSample& s) {
    bool cts = (s.bits & TIOCM_CTS) != 0;
    if (!counting_) return cts != ((last_bits_ & TIOCM_CTS) != 0);
    if (s.cts_changes != last_cts_changes_) {
        disagree_since_us_ = -1;
        return true;
    }
    // Every change flips the level: an odd count since the baseline means
    // the level has flipped. A counter that lags (a USB adapter reports in
    // packets) catches up within milliseconds; one that stays behind is not
    // counting.
    bool expected = baseline_cts_ ^ (((s.cts_changes - baseline_changes_) & 1) != 0);
    if (cts == expected) {
        disagree_since_us_ = -1;
        return false;
    }
    long long now = sys_.monotonic_us();
    if (disagree_since_us_ < 0) {
        disagree_since_us_ = now;
        return false;
    }
    if (now - disagree_since_us_ < kCounterTrustUs) return false;
    counting_ = false;
    return true;
}

u8 LinuxSerialPort::read_msr() {
    // A CTS change never comes for bytes that could not be sent.
    behind_queued();
    if (lost_) return 0xFF;
    bool repeated = last_access_ == Access::MsrRead;
    if (!repeated) plan_.loop_started();
    ModemSample s = sample_modem();
    bool changed = cts_changed(s);
    auto value_of = [&](const ModemSample& m, bool delta) {
        u8 v = delta ? kMsrDeltaCts : 0;
        if (m.bits & TIOCM_CTS) v |= kMsrCts;
        if (m.bits & TIOCM_DSR) v |= kMsrDsr;
        if (m.bits & TIOCM_RNG) v |= kMsrRi;
        if (m.bits & TIOCM_CAR) v |= kMsrDcd;
        return v;
    };
    u8 value = value_of(s, changed);
    bool paused = false;
    if (repeated && !changed && value == (last_msr_ & ~kMsrDeltaCts) && !lost_) {
        // A poll loop with nothing new: no event wakes on a line change,
        // so sleep until the change may be there.
        long long now = sys_.monotonic_us();
        int pause = plan_.pause_us(now);
        if (pause > 0) {
            sys_.sleep_us(pause);
            plan_.woke(now + pause, sys_.monotonic_us());
            paused = true;
            s = sample_modem();
            changed = cts_changed(s);
            value = value_of(s, changed);
        }
    }
    if (changed) plan_.change_seen(sys_.monotonic_us(), repeated || paused);
    last_bits_ = s.bits;
    last_cts_changes_ = s.cts_changes;
    last_msr_ = value;
    last_access_ = Access::MsrRead;
    return value;
}

}  // namespace linux_serial
}  // namespace platform
