/*
 * Flips two modem outputs of one serial device in step and returns what was found, how many
 * changes were made and any problem met. A listed console is turned away before anything is
 * opened. After that the open, the port object and a reading of the lines must each succeed before
 * the first change, and the first failure fills the problem text and ends the call.
 */
#include "platform/linux/identify.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/linux_serial_port.h"
#include "platform/linux/serial_open.h"

namespace platform {
namespace linux_serial {

namespace {

constexpr int kOutputs = TIOCM_DTR | TIOCM_RTS;

}  // namespace

std::string identify_warning(const std::string& device, const IdentifyOptions& options) {
    char seconds[32];
    // The cast turns the whole product into floating point, so large options cannot overflow int;
    // the defaults give 20 * 250000 / 1e6, printed as "5.0".
    std::snprintf(seconds, sizeof seconds, "%.1f",
                  static_cast<double>(options.toggles) * options.interval_us / 1e6);
    return "Toggling DTR and RTS on " + device + " for " + seconds +
           " s, then putting them back; no byte is sent. A module wired to these lines may "
           "reset or start: watch for the connector whose LED blinks.";
}

IdentifyResult identify_port(SerialSys& sys, const std::string& device,
                             const IdentifyOptions& options) {
    IdentifyResult r;
    if (read_consoles(options.paths).include(device)) {
        r.problem = device + " is the system console: it is not opened";
        return r;
    }
    OpenResult opened = open_exclusive(sys, device);
    if (opened.fd < 0) {
        r.problem = device + " " + opened.reason;
        return r;
    }
    LinuxSerialPort port(sys, opened.fd, device, options.report);
    int bits = 0;
    if (port.lost()) {
        r.problem = device + " stopped answering";
    } else if (!port.reports_modem_lines() || sys.modem_lines(opened.fd, &bits) != 0) {
        r.problem = device + ": the driver does not report the modem lines, so DTR and RTS "
                             "cannot be toggled";
    }
    if (!r.problem.empty()) return r;
    // Drops the input lines, leaving just the two outputs this function changes.
    r.found = bits & kOutputs;
    // Saved first: a signal amid the toggles puts them back with the line.
    port.keep_modem_outputs(r.found);
    // Both lines move together, first away from DTR's level as found.
    bool on = !(r.found & TIOCM_DTR);
    // With DTR found on and RTS off, the first pass turns both off, so RTS first moves on the
    // second. A failed change breaks out before the increment, so the count holds successful
    // changes only.
    for (; r.toggles < options.toggles; ++r.toggles, on = !on) {
        if (sys.set_modem_outputs(opened.fd, kOutputs, on) != 0) {
            r.problem = device + ": DTR and RTS cannot be set: " + std::string(strerror(errno));
            break;
        }
        // Also runs after the last change, so that state lasts a full interval before the lines go
        // back.
        sys.sleep_us(options.interval_us);
    }
    // The port's end sets them back as found, with the line.
    return r;
}

}  // namespace linux_serial
}  // namespace platform
