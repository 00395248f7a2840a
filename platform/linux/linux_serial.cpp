#include "platform/linux/linux_serial.h"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/linux/driver_quirks.h"
#include "platform/linux/pacing.h"
#include "platform/linux/port_list.h"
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
    const DriverQuirks& quirks = driver_quirks(port.driver());
    switch (pacing_of(port.driver(), port.reports_modem_lines())) {
        case Pacing::CtsAlwaysOn:
            warn(report, k,
                 where + " is " + quirks.kind + " (driver " + port.driver() +
                     "), which always reports CTS as on, so the module cannot pace the download: "
                     "a RAM job works, a flash or parameter job fails with \"Time out while "
                     "waiting CTS change\".");
            break;
        case Pacing::NoModemLines:
            warn(report, k,
                 "the driver of " + where +
                     " does not report the modem lines: CTS reads as off, so "
                     "only a RAM job can run on it.");
            break;
        case Pacing::CtsChanges: break;
    }
}

// Step 3: the earlier port whose device this one is under another name
// (a link, another path), or -1.
int earlier_port_on(const std::string& device, const std::vector<dev_t>& opened, int k) {
    struct stat st;
    if (::stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return -1;
    for (int j = 0; j < k; ++j)
        if (opened[static_cast<size_t>(j)] == st.st_rdev) return j;
    return -1;
}

// The device number of an opened port, for step 3 of the ports after it.
dev_t device_number(SerialSys& sys, int fd) {
    struct stat st;
    return sys.fstat(fd, &st) == 0 ? st.st_rdev : 0;
}

// Steps 2 to 6 for port k. The port, or nullptr once the reason it is left
// out of the run has been reported.
std::unique_ptr<LinuxSerialPort> open_port(SerialSys& sys, std::FILE* report, int k,
                                           const DeviceChoice& c, std::vector<dev_t>& opened,
                                           bool paced_job) {
    // 2. A device was found for it.
    if (c.device.empty()) {
        left_out(report, k, c.problem);
        return nullptr;
    }
    // 3. Not the device of an earlier port: one line cannot serve two modules.
    int same = earlier_port_on(c.device, opened, k);
    if (same >= 0) {
        left_out(report, k, c.where + " is the device of serial " + std::to_string(same + 1));
        return nullptr;
    }
    if (!c.warning.empty()) warn(report, k, c.warning);
    // 4. Opened for this run alone.
    OpenResult r = open_exclusive(sys, c.device);
    if (r.fd < 0) {
        left_out(report, k, c.where + " " + r.reason);
        return nullptr;
    }
    opened[static_cast<size_t>(k)] = device_number(sys, r.fd);
    // 5. Its line set up for the run; a device lost on the way has said so.
    auto port = std::make_unique<LinuxSerialPort>(
        sys, r.fd, "serial " + std::to_string(k + 1) + ": " + c.where, report);
    if (port->lost()) return nullptr;
    // 6. What the user must know before a run on it. A job that CTS paces
    // cannot run where CTS reads as off: it would wait for CTS in vain.
    if (paced_job &&
        pacing_of(port->driver(), port->reports_modem_lines()) == Pacing::NoModemLines) {
        left_out(report, k,
                 "the driver of " + c.where +
                     " does not report the modem lines: CTS reads as off, and a flash or "
                     "parameter job needs CTS to pace it");
        return nullptr;
    }
    warn_about_lines(report, k, c.where, *port);
    return port;
}

}  // namespace

AttachOptions AttachOptions::from_environment() {
    AttachOptions o;
    if (const char* env = std::getenv("DWL_PORTS")) o.ports = env;
    return o;
}

// In steps: 1 the register windows, 2 a device for each port, 3 not an
// earlier port's device, 4 opened for this run alone, 5 set up as a port,
// 6 the warnings, 7 on the bus. Steps 2 to 7 leave a port out, reported,
// and go on with the next.
std::string LinuxSerialPorts::attach(IoBus& bus, const u16* ComBase, int count,
                                     const AttachOptions& options) {
    release();
    // 1. Each port needs its 8 registers to itself, or the run would hang or
    // double bytes on the other's line: refused before any device opens.
    std::string refusal = port_windows_refusal(ComBase, count);
    if (!refusal.empty()) return refusal;
    bus_ = &bus;
    SerialSys& sys = options.sys ? *options.sys : posix_serial_sys();
    std::FILE* report = options.report;
    std::vector<DeviceChoice> choices = choose_devices(
        ComBase, count, options.ports ? options.ports->c_str() : nullptr, options.paths);
    std::vector<dev_t> opened(count > 0 ? static_cast<size_t>(count) : 0, 0);

    for (int k = 0; k < count; ++k) {
        const DeviceChoice& c = choices[static_cast<size_t>(k)];
        std::unique_ptr<LinuxSerialPort> port =
            open_port(sys, report, k, c, opened, options.paced_job);
        if (!port) continue;
        // 7. On the bus, in a window of its own (step 1).
        bus.attach(ComBase[k], port.get());
        bus.describe(ComBase[k], c.where);
        bus.name_device(ComBase[k],
                        {real_device_path(c.device), by_path_name(options.paths, c.device)});
        ports_.push_back(Attached{k, ComBase[k], std::move(port)});
    }
    if (!ports_.empty()) timers_ = std::make_unique<PreciseTimers>();
    // Many ports whose write calls would set the pace hand them to threads.
    std::vector<LinuxSerialPort*> devices;
    for (Attached& a : ports_) devices.push_back(a.device.get());
    behind_ = std::make_unique<WriteBehinds>(sys, devices, options.write_behind);
    std::fflush(report);
    return "";
}

void LinuxSerialPorts::release() {
    for (Attached& a : ports_)
        if (bus_ && bus_->device_at(a.base) == a.device.get()) bus_->detach(a.base);
    ports_.clear();
    behind_.reset();
    timers_.reset();
}

void LinuxSerialPorts::drain_writes() {
    for (Attached& a : ports_) a.device->drain_writes();
}

LinuxSerialPort* LinuxSerialPorts::port(int k) const {
    for (const Attached& a : ports_)
        if (a.index == k) return a.device.get();
    return nullptr;
}

}  // namespace linux_serial

}  // namespace platform
