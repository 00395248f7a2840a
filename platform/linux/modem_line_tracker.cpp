#include "platform/linux/modem_line_tracker.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>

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
    ahead_ = 0;
    ahead_since_us_ = -1;
}

void ModemLineTracker::taken(const ModemSample& s) {
    last_bits_ = s.bits;
    last_cts_changes_ = s.cts_changes;
}

void ModemLineTracker::line_was_set() {
    // The baseline is kept: a change that the driver missed while it was
    // not counting shows as a level change the counter does not show.
    if (counting_) device_.sys().rearm_modem_counting(device_.fd());
}

// Every change flips the level: an odd count since the baseline (the
// changes seen in the level first included) means the level has flipped.
bool ModemLineTracker::cts_from_count(int changes) const {
    return baseline_cts_ ^ (((changes - baseline_changes_ + ahead_) & 1) != 0);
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
    // asked now and then, and at every look while the counter is behind it.
    bool from_counter = counting_ && level_from_counter_;
    long long now = 0;
    if (from_counter && ahead_ == 0 && level_checked_us_ >= 0) {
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
    bool was = (last_bits_ & TIOCM_CTS) != 0;
    if (!counting_) return cts != was;
    // The counter's new changes, less those the level showed first (a USB
    // adapter's level comes before its count).
    int moved = s.cts_changes - last_cts_changes_;
    if (moved < 0) moved = 0;
    int shown = moved < ahead_ ? moved : ahead_;
    ahead_ -= shown;
    moved -= shown;
    long long now = device_.sys().monotonic_us();
    if (s.cts_changes != last_cts_changes_) ahead_since_us_ = ahead_ > 0 ? now : -1;
    if (moved > 0) return true;
    if (cts != was) {
        // The level moved and the counter did not show it: a change now.
        if (ahead_++ == 0) ahead_since_us_ = now;
    }
    // A counter that stays behind the level without moving is not counting.
    if (ahead_ > 0 && now - ahead_since_us_ >= kCounterTrustUs) stop_counting();
    return cts != was;
}

void ModemLineTracker::stop_counting() {
    counting_ = false;
    ahead_ = 0;
    ahead_since_us_ = -1;
    std::fprintf(device_.report(),
                 "%s: the driver's count of CTS changes (TIOCGICOUNT) stays still while the CTS "
                 "level moves: CTS changes are taken from the level for the rest of the run.\n",
                 device_.label().c_str());
    std::fflush(device_.report());
}

}  // namespace linux_serial
}  // namespace platform
