// What each serial driver does with the modem lines, one row per driver:
// the facts the real port acts on and the words of the drivers' table in
// docs/serial-ports.md (a test checks the two agree). A driver not listed
// is taken at its word: its counter is trusted when it answers.
#pragma once
#include <string>

namespace platform {
namespace linux_serial {

struct DriverQuirks {
    // The name the kernel gives the driver (the sysfs link device/driver,
    // SerialSys::driver_name); "" for a device without one (a pty).
    const char* driver;
    const char* alias;  // another name of the same driver, or nullptr
    // false: the driver answers TIOCGICOUNT with a CTS count that never
    // moves, so the port compares levels instead.
    bool counts_cts;
    // The driver reports CTS on whatever the line does: the module cannot
    // pace a download, and the user is told so when the port opens.
    bool cts_always_on;
    // What the device is, in that warning ("serial 1: ... is <kind> (driver
    // <driver>), which always reports CTS as on ..."); nullptr without one.
    const char* kind;
    // The doc's words, column by column: after the name(s), in parentheses
    // (the row's name when there is no driver), or nullptr; the devices it
    // serves; how it gets the CTS level (TIOCMGET); whether it counts CTS
    // changes (TIOCGICOUNT); what the port uses to see a change.
    const char* family;
    const char* devices;
    const char* cts_level;
    const char* counter;
    const char* used;
};

// In the doc's order (checked in the Linux 6.1 sources).
inline constexpr DriverQuirks kDriverQuirks[] = {
    {"serial", "serial8250", true, false, nullptr, "8250_pnp, 8250_pci, exar ...",
     "built-in UARTs, PCI(e) multi-port cards", "read from the UART",
     "only while the modem-status interrupt is on: a line setting with `CLOCAL` and without "
     "`CRTSCTS` turns it off; one `TIOCMIWAIT` turns it back on",
     "the counter, woken after every line setting"},
    {"ftdi_sio", nullptr, true, false, nullptr, nullptr, "FTDI FT232R, FT2232, FT4232 ...",
     "asked from the chip over USB (a control request per read)",
     "yes, per USB status packet (one per latency-timer period)", "the counter"},
    {"pl2303", nullptr, true, false, nullptr, nullptr, "Prolific PL2303",
     "from the last interrupt-endpoint notification", "counts, but does not answer `TIOCGICOUNT`",
     "the level"},
    {"ch341", nullptr, true, false, nullptr, nullptr, "WCH CH340, CH341",
     "from the last notification", "counts, but does not answer", "the level"},
    {"cp210x", nullptr, false, false, nullptr, nullptr, "Silicon Labs CP210x",
     "asked from the chip", "answers, but never counts CTS", "the level"},
    {"mos7840", nullptr, false, false, nullptr, nullptr, "MosChip 7840", "from the chip",
     "answers, but never counts CTS", "the level"},
    {"cdc_acm", nullptr, false, true, "a USB CDC-ACM device", nullptr,
     "USB modems, many microcontroller boards (`ttyACM*`)", "**always on**",
     "answers, never counts CTS", "the level, which never changes"},
    {"", nullptr, true, false, nullptr, "pseudo-terminals", "(tests)", "no modem lines", "no",
     "CTS reads off"},
};

// The row of the driver named `driver` (by its name or its alias), or a
// row for a driver not listed: counts_cts, no warning, no doc words.
const DriverQuirks& driver_quirks(const std::string& driver);

}  // namespace linux_serial
}  // namespace platform
