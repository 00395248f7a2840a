/*
 * A driver known to hold CTS on is told apart first, whatever it answers about its modem lines.
 */
#include "platform/linux/pacing.h"

#include "platform/linux/driver_quirks.h"

namespace platform {
namespace linux_serial {

Pacing pacing_of(const std::string& driver, bool modem_lines) {
    if (driver_quirks(driver).cts_always_on) return Pacing::CtsAlwaysOn;
    return modem_lines ? Pacing::CtsChanges : Pacing::NoModemLines;
}

}  // namespace linux_serial
}  // namespace platform
