// Whether a module on a port can pace a download with CTS: the one rule
// that dwl's warnings at the start of a run and dwl-ports's verdict share,
// from the drivers' table (driver_quirks.h) and what the driver answers.
#pragma once
#include <string>

namespace platform {
namespace linux_serial {

enum class Pacing {
    CtsChanges,    // the driver shows CTS as it changes: every job
    NoModemLines,  // CTS reads as off (a pseudo-terminal): a RAM job only
    CtsAlwaysOn,   // the driver reports CTS on whatever the line does (cdc_acm): a RAM job only
};

// driver: the kernel driver's name ("" when unknown); modem_lines: whether
// it answers TIOCMGET.
Pacing pacing_of(const std::string& driver, bool modem_lines);

}  // namespace linux_serial
}  // namespace platform
