// The modem lines of a real port as MSR shows them: the levels (TIOCMGET)
// and whether CTS changed since the previous MSR read, from the driver's
// change counter (TIOCGICOUNT) while it is trusted, else from the levels,
// never both (docs/serial-ports.md, "How a CTS change is seen").
#pragma once
#include "platform/linux/serial_device.h"

namespace platform {
namespace linux_serial {

// A counter that stays this long behind the level without moving is not
// counting (the 8250 driver after a line setting, if it could not be woken;
// an adapter that reports its modem status only with data): the port
// takes CTS changes from the level from then on, and says so.
constexpr long long kCounterTrustUs = 100000;
// With the level taken from a trusted counter, the driver's own level is
// still asked this often, so that a counter that stops is caught.
constexpr long long kLevelCheckUs = 50000;

struct ModemSample {
    int bits = 0;         // TIOCM_* levels
    int cts_changes = 0;  // the driver's counter, when it keeps one
};

class ModemLineTracker {
public:
    // level_from_counter: while the counter is trusted, the CTS level
    // follows from its parity and TIOCMGET is asked only every kLevelCheckUs.
    ModemLineTracker(SerialDevice& device, bool level_from_counter)
        : device_(device), level_from_counter_(level_from_counter) {}

    // What the driver offers: levels, and a CTS counter where it answers
    // TIOCGICOUNT and counts CTS in it (driver_counts: its row in driver_quirks.h).
    void probe(bool driver_counts);
    // The lines as they are now: the reference for the next read and for
    // the counter's parity.
    void take_baseline();
    // The lines now (the previous ones where the driver cannot tell).
    ModemSample sample();
    // Whether CTS changed between the previous read taken and s: the
    // counter moved (a pulse too short for the level included), or the
    // level changed while the counter did not (a lagging or still counter:
    // the change is reported at once, and the counter's later count of it
    // is not reported again). May stop trusting the counter.
    bool cts_changed(const ModemSample& s);
    // s is what the read showed: the next change is judged against it.
    void taken(const ModemSample& s);
    // What the previous read showed (the baseline before any read).
    ModemSample last_taken() const { return ModemSample{last_bits_, last_cts_changes_}; }
    // After a line setting: the driver counts again where it stopped.
    void line_was_set();

    bool counting() const { return counting_; }
    bool reports_lines() const { return lines_; }

private:
    bool cts_from_count(int changes) const;
    void stop_counting();

    SerialDevice& device_;
    bool level_from_counter_;
    bool counting_ = false;
    bool lines_ = false;
    int last_bits_ = 0;          // the lines at the previous read
    int last_cts_changes_ = 0;   // the counter at the previous read
    bool baseline_cts_ = false;  // a level and a count known to agree
    int baseline_changes_ = 0;
    int ahead_ = 0;                    // level changes reported that the counter has not shown
    long long ahead_since_us_ = -1;    // since then the counter has been behind, without moving
    long long level_checked_us_ = -1;  // the last TIOCMGET, with the counter trusted
};

}  // namespace linux_serial
}  // namespace platform
