#include "apps/dwl-module/module_line.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/linux/line_restore.h"
#include "platform/linux/line_settings.h"
#include "protocol/line_speeds.h"

namespace dwlmodule {

// A pseudo-terminal's slave named as the device (the far end of an
// emulated serial port, say): it carries bytes at once, as a master does.
// Unix98 pty slaves have the majors 136 to 143.
bool is_pty_slave(ls::SerialSys& sys, int fd) {
    struct stat st;
    if (sys.fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    unsigned major_number = major(st.st_rdev);
    return major_number >= 136 && major_number <= 143;
}

ModuleLine::ModuleLine(ls::SerialSys& sys, int fd, LineKind kind, std::string label,
                       const modsim::ModuleConfig& config, sim::Nanos reaction_ns,
                       std::FILE* report)
    : device_(sys, fd, std::move(label), report),
      kind_(kind),
      pty_(kind == LineKind::PtyMaster || is_pty_slave(sys, fd)),
      config_(config),
      reaction_ns_(reaction_ns),
      line_rate_(kLineSpeeds[kBootSpeedIndex].baud) {
    if (kind_ == LineKind::Device) {
        // A rate its line keeps another in place of is said and the module
        // goes on, as one whose UART cannot follow the host.
        termios_ = std::make_unique<ls::TermiosLine>(device_, ls::UntakenRate::Report);
        device_.on_lost([this] { termios_->never_drain(); });
        if (termios_->take_over()) {
            struct stat st;
            if (sys.fstat(fd, &st) == 0 && S_ISCHR(st.st_mode))
                termios_->set_rx_trigger(st.st_rdev);
            termios_->set(line_rate_);
        }
    }
    // The module's CTS starts low: RTS is dropped, which also tells
    // whether the line has modem lines to carry it. A Device's modem
    // outputs as found are put back with its line on every end.
    int bits = 0;
    modem_lines_ = !device_.lost() && sys.modem_lines(fd, &bits) == 0;
    if (modem_lines_ && termios_) termios_->keep_modem_outputs(bits);
    modem_lines_ = modem_lines_ && sys.set_modem_outputs(fd, TIOCM_RTS, false) == 0;
    module_ = std::make_unique<modsim::RadioModule>(*this, config);
}

ModuleLine::~ModuleLine() {
    if (termios_) termios_->give_back();
    ls::release_exclusive(device_.sys(), device_.fd());  // a Device's mark (open_exclusive)
    device_.sys().close(device_.fd());
}

void ModuleLine::queue(const Event& e) {
    // After every event due at the same time or earlier: a module's outputs
    // at one moment keep their order.
    auto at = std::upper_bound(events_.begin() + static_cast<std::ptrdiff_t>(head_), events_.end(),
                               e.due, [](sim::Nanos t, const Event& x) { return t < x.due; });
    events_.insert(at, e);
}

// A tty's byte takes its time on the line after the write: it is written
// when its start bit is due. A pseudo-terminal's is with the host the
// moment it is written: it is written when its stop bit ends, so that the
// host has it no sooner than from a module.
void ModuleLine::send(u8 byte, u32 baud, sim::Nanos at) {
    sim::Nanos due = pty_ ? at : at - sim::byte_time(baud);
    queue(Event{due, true, byte, baud, false});
}

void ModuleLine::set_cts(bool level, sim::Nanos at) {
    queue(Event{at + reaction_ns_, false, 0, 0, level});
}

void ModuleLine::take_input(sim::Nanos now, bool hung_up) {
    if (lost()) return;
    u8 buf[512];
    for (;;) {
        ssize_t n = device_.sys().read(fd(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (hung_up) device_.lose("hung up", EIO);
            return;
        }
        if (n <= 0) {
            device_.lose("stopped answering", n == 0 ? EIO : errno);
            return;
        }
        // A tty has the byte when its stop bit has come; a pseudo-terminal
        // the moment it was written, when it would only begin on a line.
        u32 baud = module_->listening_rate(now);
        sim::Nanos at = now;
        if (pty_) at += sim::byte_time(baud) - sim::stop_bit_lead(baud);
        for (ssize_t i = 0; i < n; ++i) module_->on_byte(buf[i], baud, at);
        if (static_cast<size_t>(n) < sizeof buf) return;
    }
}

// The rate the line should run at now: the module's present rate, or the
// one it has planned once the margin after its moment has passed (or a
// byte at that rate was due sooner).
u32 ModuleLine::target_rate(sim::Nanos now) const {
    sim::Nanos change = module_->next_rate_change();
    if (change != sim::kNever && (now >= change + kRateChangeMarginNs || early_change_ == change))
        return module_->listening_rate(change);
    return module_->listening_rate(INT64_MIN);
}

sim::Nanos ModuleLine::rate_due(sim::Nanos now) const {
    if (!termios_ || lost()) return sim::kNever;
    if (target_rate(now) != line_rate_) return now;
    sim::Nanos change = module_->next_rate_change();
    if (change != sim::kNever && early_change_ != change &&
        module_->listening_rate(change) != line_rate_)
        return change + kRateChangeMarginNs;
    return sim::kNever;
}

void ModuleLine::set_rate(sim::Nanos now, bool early) {
    if (early) early_change_ = module_->next_rate_change();
    u32 baud = target_rate(now);
    // The line takes the rate once what was written at the old one has left.
    // A rate it refuses is reported once by the line, and the module goes on
    // as a module on a wrongly set line would.
    drain_output(baud);
    if (termios_->can_run_at(baud)) termios_->set(baud);
    line_rate_ = baud;
}

// The line's setting waits for the output to leave (TCSADRAIN) without a
// limit of its own; a host that reads nothing (a pseudo-terminal whose
// master nobody reads) would hold the program there. The output is given
// the time it needs on the line (drain_limit_us), then discarded.
void ModuleLine::drain_output(u32 next_baud) {
    ls::SerialSys& sys = device_.sys();
    int queued = 0;
    if (sys.output_queue(fd(), &queued) != 0 || queued == 0) return;
    long long limit = ls::drain_limit_us(queued, line_rate_);
    long long start = sys.monotonic_us();
    while (sys.output_queue(fd(), &queued) == 0 && queued > 0) {
        if (sys.monotonic_us() - start > limit) {
            sys.tcflush(fd(), TCOFLUSH);
            std::fprintf(device_.report(),
                         "dwl-module: %s: %d byte%s that did not leave the line %s dropped at "
                         "the change to %u baud.\n",
                         label().c_str(), queued, queued == 1 ? "" : "s",
                         queued == 1 ? "is" : "are", next_baud);
            return;
        }
        sys.sleep_us(100);
    }
}

bool ModuleLine::write_byte(const Event& e, sim::Nanos now) {
    for (;;) {
        ssize_t n = device_.sys().write(fd(), &e.byte, 1);
        if (n == 1) return true;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            retry_at_ = now + kWriteRetryNs;  // the host reads nothing: its input is full
            return false;
        }
        device_.lose("stopped taking bytes", n < 0 ? errno : EIO);
        return true;
    }
}

void ModuleLine::set_rts(bool level) {
    if (!modem_lines_) {
        if (level && !told_no_rts_) {
            std::fprintf(device_.report(),
                         "dwl-module: %s: the downloader has started and raises CTS, which this "
                         "line cannot carry (no modem lines): a RAM job ends here; a flash or "
                         "parameter job cannot go on.\n",
                         label().c_str());
            std::fflush(device_.report());
            told_no_rts_ = true;
        }
        return;
    }
    if (device_.sys().set_modem_outputs(fd(), TIOCM_RTS, level) == 0) {
        ++rts_changes_;
    } else if (ls::device_gone(errno)) {
        device_.lose("stopped answering", errno);
    }
}

void ModuleLine::act(sim::Nanos now) {
    while (!lost()) {
        sim::Nanos event = head_ < events_.size() ? events_[head_].due : sim::kNever;
        if (event != sim::kNever && events_[head_].is_byte && now < retry_at_) event = retry_at_;
        sim::Nanos rate = rate_due(now);
        // A byte due at the planned rate makes the change first.
        bool early = rate != sim::kNever && rate > now && event <= now && events_[head_].is_byte &&
                     events_[head_].baud != line_rate_;
        if (early) rate = event;
        if (std::min(event, rate) > now) break;
        if (rate <= event) {
            set_rate(now, early);
            continue;
        }
        const Event e = events_[head_];
        if (e.is_byte && !write_byte(e, now)) break;
        ++head_;
        if (!e.is_byte) set_rts(e.level);
    }
    if (head_ == events_.size()) {
        events_.clear();
        head_ = 0;
    }
}

sim::Nanos ModuleLine::next_due(sim::Nanos now) const {
    if (lost()) return sim::kNever;
    sim::Nanos due = rate_due(now);
    if (head_ < events_.size()) {
        sim::Nanos event = events_[head_].due;
        if (events_[head_].is_byte) event = std::max(event, retry_at_);
        due = std::min(due, event);
    }
    return due;
}

void ModuleLine::start_afresh() {
    events_.clear();
    head_ = 0;
    retry_at_ = 0;
    rts_changes_ = 0;
    told_no_rts_ = false;
    module_ = std::make_unique<modsim::RadioModule>(*this, config_);
    if (lost()) return;
    if (modem_lines_) device_.sys().set_modem_outputs(fd(), TIOCM_RTS, false);
    line_rate_ = kLineSpeeds[kBootSpeedIndex].baud;
    if (termios_) termios_->set(line_rate_);
}

std::string ModuleLine::summary() const {
    const modsim::RadioModule& m = *module_;
    std::string state = m.finished()  ? "finished its job"
                        : m.stopped() ? "stopped (its log says why)"
                        : lost()      ? "lost its line"
                                      : "still waiting for the host";
    std::string s = label() + ": " + state + "; program " + std::to_string(m.program().size()) +
                    " bytes, image " + std::to_string(m.image_bytes()) + " bytes; ";
    if (modem_lines_)
        s += "RTS changed " + std::to_string(rts_changes_) + " times";
    else
        s += "no modem lines";
    return s;
}

}  // namespace dwlmodule
