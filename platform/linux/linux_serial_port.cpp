#include "platform/linux/linux_serial_port.h"

#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/driver_quirks.h"
#include "platform/linux/write_behind.h"

namespace platform {
namespace linux_serial {

namespace {

using namespace uart_regs;

// The driver can take a byte: THR and the transmitter both empty.
constexpr u8 kLsrTransmitterEmpty = kLsrThrEmpty | kLsrTxEmpty;

}  // namespace

LinuxSerialPort::LinuxSerialPort(SerialSys& sys, int fd, std::string label, std::FILE* report,
                                 UntakenRate untaken)
    : device_(sys, fd, std::move(label), report),
      line_(device_, untaken),
      input_(device_),
      room_(device_),
      modem_(device_, true),
      behind_(device_) {
    device_.on_lost([this] {
        behind_.drop();
        line_.never_drain();
    });
    if (!line_.take_over()) return;
    struct stat st;
    if (sys.fstat(fd, &st) == 0 && S_ISCHR(st.st_mode)) {
        driver_ = sys.driver_name(st.st_rdev);
        line_.set_rx_trigger(st.st_rdev);
    }
    modem_.probe(driver_quirks(driver_).counts_cts);

    // The divisor registers start as the line's present rate would set them.
    u32 baud = line_.found_rate();
    if (baud == 0) baud = 9600;
    bool has_divisor = baud <= kDivisorClockBaud && kDivisorClockBaud % baud == 0;
    regs_ = RegisterFile(kLcr8N1, static_cast<u16>(has_divisor ? kDivisorClockBaud / baud : 0));
    if (!has_divisor) regs_.hook_rate(baud);
    apply_line(baud);
    modem_.take_baseline();
}

LinuxSerialPort::~LinuxSerialPort() {
    behind_.drain();
    line_.give_back();
    release_exclusive(device_.sys(), device_.fd());
    device_.sys().close(device_.fd());
}

u8 LinuxSerialPort::read(u8 offset) {
    msr_looked_ = false;
    if (lost()) return 0xFF;
    u8 value = 0xFF;
    if (regs_.read(offset, value)) return value;
    switch (offset) {
        case kRbr: value = read_rbr(); break;
        case kLsr: value = read_lsr(); break;
        case kMsr: value = read_msr(); break;
        default: break;
    }
    return lost() ? 0xFF : value;
}

void LinuxSerialPort::write(u8 offset, u8 value) {
    msr_looked_ = false;
    if (lost()) return;
    switch (regs_.write(offset, value)) {
        case RegisterFile::Effect::Transmit: write_thr(value); break;
        case RegisterFile::Effect::LatchClosed:
            // A divisor of 0 (no rate a line has) leaves the line as it is.
            if (regs_.hooked_rate() || regs_.divisor() != 0) apply_line(regs_.rate());
            break;
        case RegisterFile::Effect::None: break;
    }
}

void LinuxSerialPort::set_rate(u32 baud) {
    if (lost()) return;
    regs_.hook_rate(baud);
    if (!regs_.latch_open()) apply_line(baud);
}

void LinuxSerialPort::apply_line(u32 baud) {
    if (!line_.can_run_at(baud)) return;
    behind_.drain();
    if (lost() || !line_.set(baud)) return;
    input_.discard();
    modem_.line_was_set();
    awaited_change_ = false;
}

void LinuxSerialPort::poll_device(short events, int wait_us) {
    if (events == 0) return;
    struct pollfd p = {device_.fd(), events, 0};
    int n = device_.sys().poll(&p, 1, wait_us);
    if (n < 0) {
        if (errno != EINTR) device_.lose("cannot be polled", errno);
        return;
    }
    if (events & POLLIN) input_.looked();
    if (n == 0) return;
    if (p.revents & POLLNVAL) {
        device_.lose("cannot be polled", EBADF);
        return;
    }
    if (p.revents & POLLOUT) room_.seen();
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) && !input_.has_byte()) input_.fetch(true);
}

u8 LinuxSerialPort::read_lsr() {
    // With bytes queued behind, the room is that queue's: its thread asks
    // the driver.
    int behind = behind_.queued();
    if (lost()) return 0xFF;
    bool ask_room = !room_.known() && behind == 0;
    bool look = !input_.has_byte() && input_.look_due();
    if (ask_room) {
        poll_device(static_cast<short>(POLLOUT | (look ? POLLIN : 0)), 0);
    } else if (look) {
        // Reading at once costs one call where poll and read cost two.
        input_.look();
    }
    bool room = behind > 0 ? behind < kBehindQueueBytes : room_.known();
    // A THR-empty loop has no time limit of its own: a driver that never
    // sends again would hold the whole run in it.
    if (room || lost()) {
        room_.not_stalled();
    } else if (room_.stalled()) {
        return 0xFF;
    }
    return static_cast<u8>((input_.has_byte() ? kLsrDataReady : 0) |
                           (room ? kLsrTransmitterEmpty : 0));
}

u8 LinuxSerialPort::read_rbr() {
    if (!input_.has_byte()) input_.look();
    return input_.take();
}

void LinuxSerialPort::write_thr(u8 value) {
    SerialSys& sys = device_.sys();
    if (behind_.active()) {
        ModemWaitPlan before = plan_;
        plan_.byte_written(sys.monotonic_us(), line_.rate());
        // The next byte comes once the module has seen this one.
        if (behind_.push(value, plan_.due_us(), plan_.window_end_us())) {
            // Last: the set may take the ports back.
            behind_.pushed(line_.rate());
            return;
        }
        plan_ = before;
        // A full queue (LSR said so; the loop never writes then) is let
        // out first, so that this byte still follows the others.
        behind_.drain();
        if (lost()) return;
    }
    // LSR said there was room; should the driver still refuse, wait for it
    // rather than lose the byte, as long as its queue keeps going down.
    room_.not_stalled();
    bool weighing = behind_.weighing();
    long long weighed_ns = -1;  // what the call took, when the first took the byte
    for (bool first = true;; first = false) {
        long long start_ns = weighing ? sys.monotonic_ns() : 0;
        ssize_t r = sys.write(device_.fd(), &value, 1);
        if (r == 1) {
            if (weighing && first) weighed_ns = sys.monotonic_ns() - start_ns;
            break;
        }
        int error = r < 0 ? errno : EAGAIN;
        if (error == EINTR) continue;
        if (error != EAGAIN) {
            device_.lose("cannot send", error);
            return;
        }
        room_.refused();
        if (room_.stalled()) return;
        poll_device(POLLOUT, kDataWaitUs);
        if (lost()) return;
        // A driver that says it has room and still refuses: do not spin.
        if (room_.known()) sys.sleep_us(kDataWaitUs);
    }
    room_.byte_taken();
    plan_.byte_written(sys.monotonic_us(), line_.rate());
    // Last: the set may hand this port its thread for the next byte.
    if (weighed_ns >= 0) behind_.direct_write_took(weighed_ns, line_.rate());
}

u8 LinuxSerialPort::msr_value(const ModemSample& s, bool delta) const {
    u8 v = delta ? kMsrDeltaCts : 0;
    if (s.bits & TIOCM_CTS) v |= kMsrCts;
    if (s.bits & TIOCM_DSR) v |= kMsrDsr;
    if (s.bits & TIOCM_RNG) v |= kMsrRi;
    if (s.bits & TIOCM_CAR) v |= kMsrDcd;
    return v;
}

u8 LinuxSerialPort::read_msr() {
    // A CTS change never comes for bytes that could not be sent.
    behind_.queued();
    if (lost()) return 0xFF;
    // The change a wait found is the one this read shows (the driver is
    // not asked twice for it).
    bool awaited = awaited_change_;
    awaited_change_ = false;
    ModemSample s = awaited ? awaited_sample_ : modem_.sample();
    bool changed = awaited || modem_.cts_changed(s);
    // A change found without a wait says nothing of when it came.
    if (changed && !awaited) plan_.change_seen(device_.sys().monotonic_us(), false);
    msr_looked_ = !changed && !awaited;
    modem_.taken(s);
    return lost() ? 0xFF : msr_value(s, changed);
}

void LinuxSerialPort::await(Awaited what, long long within_ns, const std::atomic<s8>* abort) {
    if (lost()) return;
    SerialSys& sys = device_.sys();
    long long now = sys.monotonic_us();
    // Rounded up: a wait never ends before its time is up.
    long long until = within_ns == kWaitForever ? kWaitForever : now + (within_ns + 999) / 1000;
    auto ended = [&] {
        if (lost() || (abort && abort->load() != 0)) return true;
        now = sys.monotonic_us();
        return now >= until;
    };
    // A step never passes the limit, and is at most kLongWaitStepUs, so
    // that an abort flag set by another thread is seen within it (a
    // signal ends the step at once).
    auto step = [&](long long us) {
        return static_cast<int>(
            std::min({us, until - now, static_cast<long long>(kLongWaitStepUs)}));
    };
    switch (what) {
        case Awaited::DataReady:
            while (!input_.has_byte() && !ended()) poll_device(POLLIN, step(kLongWaitStepUs));
            return;
        case Awaited::ThrEmpty: {
            // One step: the LSR read after it judges a driver that has
            // stopped sending (the wait has no limit of its own).
            int behind = behind_.queued();
            if (lost()) return;
            if (behind > 0) {
                // The queue's thread makes the room: a byte's time.
                if (behind >= kBehindQueueBytes)
                    sys.sleep_us(static_cast<int>(10000000 / std::max<u32>(line_.rate(), 1)) + 1);
            } else if (!room_.known()) {
                poll_device(POLLOUT, kLongWaitStepUs);
            }
            return;
        }
        case Awaited::Cts:
            // No change is due: looks at doubling intervals.
            for (long long pause = kModemWaitMinUs;;
                 pause = std::min(2 * pause, 0LL + kLongWaitStepUs)) {
                if (modem_.sample().bits & TIOCM_CTS) return;
                if (ended()) return;
                sys.sleep_us(step(pause));
            }
        case Awaited::CtsChange: break;
    }
    // A CTS change: sleeps until it is due, looks without sleeping only in
    // the short window around that moment (modem_wait.h); past the window
    // it waits in the kernel until the change comes (the driver's interrupt
    // ends the wait), where the driver counts and can. The MSR read just
    // before looked, so its look serves as the wait's first, except before
    // a kernel wait, which sees only a change after it starts.
    plan_.wait_started();
    bool in_kernel = kernel_waits_ && modem_.counting() && plan_.past_window(now);
    for (bool look = !msr_looked_ || in_kernel;; look = true) {
        msr_looked_ = false;
        behind_.queued();
        if (lost()) return;
        if (look) {
            ModemSample s = modem_.sample();
            if (modem_.cts_changed(s)) {
                awaited_sample_ = s;
                awaited_change_ = true;
                plan_.change_seen(sys.monotonic_us(), true);
                return;
            }
        }
        if (ended()) return;
        int pause = step(plan_.pause_us(now));
        if (pause <= 0) continue;
        if (kernel_waits_ && modem_.counting() && plan_.past_window(now)) {
            // While a change is due, bounded by kKernelWaitStepUs (a change
            // just before the call is found by the look after it); in a
            // long wait, by the pause it replaces (doubling to 5 ms).
            int bound = std::max(pause, step(kKernelWaitStepUs));
            if (sys.wait_modem_change(device_.fd(), TIOCM_CTS, bound) == 0 || errno == ETIMEDOUT ||
                errno == EINTR)
                continue;
            if (device_gone(errno)) {
                device_.lose("stopped answering", errno);
                return;
            }
            kernel_waits_ = false;  // the driver cannot: steps from now on
        }
        sys.sleep_us(pause);
        plan_.woke(now + pause, sys.monotonic_us());
    }
}

}  // namespace linux_serial
}  // namespace platform
