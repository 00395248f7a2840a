// Puts every serial line back as the program found it, on every end of
// the program: when its port is closed, at exit, and on a fatal signal.
//
// The signal path is a restorer of platform/fatal_signals.h. The saved
// settings must be reachable from a signal handler, so they live
// in one fixed table for the whole process (the only process-wide state of
// the serial ports). A restore is idempotent: the first of the paths to
// reach a line restores it and the others find it done, except that a
// fatal signal landing during another path's restore does it once more.
#pragma once
#include <linux/serial.h>
#include <termios.h>

#include "platform/linux/serial_sys.h"

namespace platform {
namespace linux_serial {

constexpr int kMaxSavedLines = 32;

// Which saved line; the generation tells a slot's later tenant apart.
struct SavedLineId {
    int slot = -1;
    unsigned generation = 0;
};

// Remembers the line settings of fd (and, when latency_changed, the serial
// flags to put back). The first call installs the exit and signal paths.
// The id's slot is -1 when the table is full.
SavedLineId save_line(SerialSys& sys, int fd, const struct termios& settings, bool latency_changed,
                      const struct serial_struct& serial);

// Remembers the receive FIFO trigger the UART had (sysfs file path, in
// bytes), so that every restore of that line puts it back too.
void save_rx_trigger(SavedLineId id, const char* path, int bytes);

// Puts that line back and forgets it; drain waits for the output queue to
// empty first, for a bounded time (see set_line_after_drain). Does nothing
// for a line already restored.
void restore_line(SavedLineId id, bool drain);

// The line's device was lost (it may never send what it holds): every
// later restore of it, the exit path's included, puts it back at once
// instead of waiting for its output to drain.
void never_drain(SavedLineId id);

// Remembers the modem outputs (TIOCM_RTS, TIOCM_DTR) the line had, found
// before the program first changes them, so that every restore of that
// line sets them back too.
void save_modem_outputs(SavedLineId id, int bits);

// Every line still saved (the exit path; drain as above).
void restore_all_lines(bool drain);

// Holds fd for exclusive use (TIOCEXCL), its release registered first: a
// fatal signal at any moment after the call begins, or the exit path,
// takes the mark off (after the lines are put back). False, and nothing
// set, when the table of marks is full.
bool hold_exclusive(SerialSys& sys, int fd);
// Takes fd's mark off and forgets it (before fd is closed).
void release_exclusive(SerialSys& sys, int fd);

}  // namespace linux_serial
}  // namespace platform
