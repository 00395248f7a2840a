#include "platform/linux/linux_serial.h"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/linux/serial_open.h"

namespace platform {
namespace linux_serial {

namespace {

void left_out(std::FILE* report, int k, const std::string& why) {
    std::fprintf(report, "serial %d: %s; it is left out of this run.\n", k + 1, why.c_str());
}

void warn(std::FILE* report, int k, const std::string& what) {
    std::fprintf(report, "serial %d: %s\n", k + 1, what.c_str());
}

// The warnings a user must have before a run that cannot pace.
void warn_about_lines(std::FILE* report, int k, const std::string& where,
                      const LinuxSerialPort& port) {
    if (port.driver() == "cdc_acm") {
        warn(report, k,
             where + " is a USB CDC-ACM device (driver cdc_acm), which always reports CTS as "
                     "on, so the module cannot pace the download: a RAM job works, a flash or "
                     "parameter job fails with \"Time out while waiting CTS change\".");
    } else if (!port.reports_modem_lines()) {
        warn(report, k,
             "the driver of " + where + " does not report the modem lines: CTS reads as off, so "
             "only a RAM job can run on it.");
    }
}

}  // namespace

AttachOptions AttachOptions::from_environment() {
    AttachOptions o;
    if (const char* env = std::getenv("DWL_PORTS")) o.ports = env;
    return o;
}

std::string LinuxSerialPorts::attach(IoBus& bus, const u16* ComBase, int count,
                                     const AttachOptions& options) {
    release();
    // Each port needs its 8 registers to itself, or the run would hang or
    // double bytes on the other's line: refused before any device opens.
    std::string refusal = port_windows_refusal(ComBase, count);
    if (!refusal.empty()) return refusal;
    bus_ = &bus;
    SerialSys& sys = options.sys ? *options.sys : posix_serial_sys();
    std::FILE* report = options.report;
    std::vector<DeviceChoice> choices = choose_devices(
        ComBase, count, options.ports ? options.ports->c_str() : nullptr, options.paths);
    std::vector<dev_t> opened(count > 0 ? count : 0, 0);

    for (int k = 0; k < count; ++k) {
        const DeviceChoice& c = choices[k];
        if (c.device.empty()) {
            left_out(report, k, c.problem);
            continue;
        }
        struct stat st;
        if (::stat(c.device.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
            int same = -1;
            for (int j = 0; j < k && same < 0; ++j)
                if (opened[j] == st.st_rdev) same = j;
            if (same >= 0) {
                left_out(report, k,
                         c.where + " is the device of serial " + std::to_string(same + 1));
                continue;
            }
        }
        if (!c.warning.empty()) warn(report, k, c.warning);
        OpenResult r = open_exclusive(sys, c.device);
        if (r.fd < 0) {
            left_out(report, k, c.where + " " + r.reason);
            continue;
        }
        struct stat opened_st;
        if (sys.fstat(r.fd, &opened_st) == 0) opened[k] = opened_st.st_rdev;
        auto port = std::make_unique<LinuxSerialPort>(
            sys, r.fd, "serial " + std::to_string(k + 1) + ": " + c.where, report);
        if (port->lost()) continue;  // reported by the port
        warn_about_lines(report, k, c.where, *port);
        bus.attach(ComBase[k], port.get());  // a window of its own: checked above
        bus.describe(ComBase[k], c.where);
        ports_.push_back(Attached{k, ComBase[k], std::move(port)});
    }
    if (!ports_.empty()) timers_ = std::make_unique<PreciseTimers>();
    std::fflush(report);
    return "";
}

void LinuxSerialPorts::release() {
    for (Attached& a : ports_)
        if (bus_ && bus_->device_at(a.base) == a.device.get()) bus_->detach(a.base);
    ports_.clear();
    timers_.reset();
}

LinuxSerialPort* LinuxSerialPorts::port(int k) const {
    for (const Attached& a : ports_)
        if (a.index == k) return a.device.get();
    return nullptr;
}

}  // namespace linux_serial

std::string attach_linux_serial_ports(IoBus& bus, const u16* ComBase, int count,
                                      std::FILE* report) {
    // Lives to the end of the program and is never destroyed, so that it
    // never touches a bus that is gone; the exit path puts its lines back
    // and the system closes the devices.
    static linux_serial::LinuxSerialPorts* ports = new linux_serial::LinuxSerialPorts;
    linux_serial::AttachOptions options = linux_serial::AttachOptions::from_environment();
    options.report = report;
    return ports->attach(bus, ComBase, count, options);
}

}  // namespace platform
