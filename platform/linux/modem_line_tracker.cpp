#include "platform/linux/modem_line_tracker.h"

#include <sys/ioctl.h>

#include <cerrno>

namespace platform {
namespace linux_serial {

void ModemLineTracker::probe(bool driver_counts) {
    SerialSys& sys = device_.sys();
    int bits = 0;
    lines_ = sys.modem_lines(device_.fd(), &bits) == 0;
    struct serial_icounter_struct counts = {};
    counting_ = sys.interrupt_counts(device_.fd(), &counts) == 0 && driver_counts;
}

void ModemLineTracker::take_baseline() {
    ModemSample s = sample();
    taken(s);
    baseline_cts_ = (s.bits & TIOCM_CTS) != 0;
    baseline_changes_ = s.cts_changes;
    disagree_since_us_ = -1;
}

void ModemLineTracker::taken(const ModemSample& s) {
    last_bits_ = s.bits;
    last_cts_changes_ = s.cts_changes;
}

void ModemLineTracker::line_was_set() {
    // The baseline is kept: a change that the driver missed while it was
    // not counting shows as a disagreement with the level.
    if (counting_) device_.sys().rearm_modem_counting(device_.fd());
}

// Every change flips the level: an odd count since the baseline means the
// level has flipped.
bool ModemLineTracker::cts_from_count(int changes) const {
    return baseline_cts_ ^ (((changes - baseline_changes_) & 1) != 0);
}

ModemSample ModemLineTracker::sample() {
    SerialSys& sys = device_.sys();
    ModemSample s;
    s.bits = last_bits_;
    s.cts_changes = last_cts_changes_;
    if (counting_) {
        struct serial_icounter_struct counts = {};
        if (sys.interrupt_counts(device_.fd(), &counts) == 0)
            s.cts_changes = counts.cts;
        else if (device_gone(errno))
            device_.lose("stopped answering", errno);
    }
    if (!lines_) return s;
    // A trusted counter gives the level too; the driver's own level is
    // asked now and then, and at every look while the two disagree.
    bool from_counter = counting_ && level_from_counter_;
    long long now = 0;
    if (from_counter && disagree_since_us_ < 0 && level_checked_us_ >= 0) {
        now = sys.monotonic_us();
        if (now - level_checked_us_ < kLevelCheckUs) {
            s.bits = cts_from_count(s.cts_changes) ? (s.bits | TIOCM_CTS) : (s.bits & ~TIOCM_CTS);
            return s;
        }
    }
    int bits = 0;
    if (sys.modem_lines(device_.fd(), &bits) == 0)
        s.bits = bits;
    else if (device_gone(errno))
        device_.lose("stopped answering", errno);
    if (from_counter) level_checked_us_ = now ? now : sys.monotonic_us();
    return s;
}

bool ModemLineTracker::cts_changed(const ModemSample& s) {
    bool cts = (s.bits & TIOCM_CTS) != 0;
    if (!counting_) return cts != ((last_bits_ & TIOCM_CTS) != 0);
    if (s.cts_changes != last_cts_changes_) {
        disagree_since_us_ = -1;
        return true;
    }
    // A counter that lags (a USB adapter reports in packets) catches up
    // within milliseconds; one that stays behind is not counting.
    if (cts == cts_from_count(s.cts_changes)) {
        disagree_since_us_ = -1;
        return false;
    }
    long long now = device_.sys().monotonic_us();
    if (disagree_since_us_ < 0) {
        disagree_since_us_ = now;
        return false;
    }
    if (now - disagree_since_us_ < kCounterTrustUs) return false;
    counting_ = false;
    return true;
}

}  // namespace linux_serial
}  // namespace platform
