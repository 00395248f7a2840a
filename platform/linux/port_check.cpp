/*
 * Checks one serial device and sums up what it can be used for in a PortCheck. A system console is
 * turned away before it is opened, and a device that cannot be opened exclusively ends the check
 * early. Otherwise the receive trigger and serial flags are read first, then a LinuxSerialPort is
 * built on the descriptor, every line speed is tried and, if asked for, the loopback is measured.
 * What the port says goes to an in-memory stream that is drained after each stage, so that each
 * line can be tied to the step that caused it. The verdict comes last, from the collected facts
 * alone, on the early exits too.
 */
#include "platform/linux/port_check.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include "platform/linux/driver_quirks.h"
#include "platform/linux/linux_serial_port.h"
#include "platform/linux/serial_open.h"
#include "protocol/line_speeds.h"

namespace platform {
namespace linux_serial {

namespace {

// What the port reports, kept in memory to be read line by line.
class ReportBuffer {
public:
    // stream_ is declared last, so text_ and size_ have had their null and zero set before
    // open_memstream gets their addresses; declared earlier, it would be followed by initialisers
    // writing over them.
    ReportBuffer() : stream_(open_memstream(&text_, &size_)) {}
    ~ReportBuffer() {
        // Closing flushes and may still move the buffer, so the free has to come after it.
        if (stream_) std::fclose(stream_);
        std::free(text_);
    }
    ReportBuffer(const ReportBuffer&) = delete;
    ReportBuffer& operator=(const ReportBuffer&) = delete;

    std::FILE* stream() const { return stream_; }
    // The lines written since the previous call.
    std::vector<std::string> new_lines() {
        // text_ and size_ are brought up to date by a flush. The buffer may move as it grows,
        // which is why read_ is an offset and not a pointer: with 40 bytes read and size_ now 65,
        // the 25 bytes from offset 40 are new.
        std::fflush(stream_);
        std::string fresh(text_ ? text_ + read_ : "", size_ - read_);
        read_ = size_;
        std::vector<std::string> lines;
        std::istringstream in(fresh);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) lines.push_back(line);
        return lines;
    }

private:
    char* text_ = nullptr;
    size_t size_ = 0;
    size_t read_ = 0;
    std::FILE* stream_;
};

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += (s.empty() ? "" : " ") + l;
    return s;
}

// Leaves the port at the last rate it took. When the device is lost, the rate being tried is still
// recorded and the rest are not, so c.rates can be shorter than kLineSpeeds.
void check_rates(LinuxSerialPort& port, ReportBuffer& report, PortCheck& c) {
    for (const LineSpeed& s : kLineSpeeds) {
        set_port_rate(port, s.baud);
        std::vector<std::string> said = report.new_lines();
        c.reports.insert(c.reports.end(), said.begin(), said.end());
        RateCheck r;
        r.baud = s.baud;
        // Any line reported during the change counts against the rate, even if port.rate() agrees.
        // This relies on earlier lines having been drained, or the first rate would be blamed for
        // them.
        r.taken = !port.lost() && port.rate() == s.baud && said.empty();
        r.note = joined(said);
        if (r.note.empty() && !r.taken) r.note = "the line kept its rate";
        c.rates.push_back(r);
        if (port.lost()) return;
    }
}

// The serial flags as found, before the port asks for low latency.
struct SerialFlags {
    bool known = false;
    int flags = 0;
    int error = 0;
};

SerialFlags serial_flags_of(SerialSys& sys, int fd) {
    SerialFlags f;
    struct serial_struct serial = {};
    f.known = sys.get_serial(fd, &serial) == 0;
    // errno is saved at once, before another call can change it.
    f.error = f.known ? 0 : errno;
    f.flags = serial.flags;
    return f;
}

// before must date from before the port was built; otherwise a flag the port set itself would read
// as already on.
void note_low_latency(const SerialFlags& before, const LinuxSerialPort& port, PortCheck& c) {
    c.low_latency = port.low_latency_requested();
    if (!before.known)
        c.low_latency_note = std::string("the driver has no serial flags (TIOCGSERIAL: ") +
                             strerror(before.error) + "): nothing to set";
    else if (before.flags & static_cast<int>(ASYNC_LOW_LATENCY))
        c.low_latency_note = "already on";
    else if (c.low_latency)
        c.low_latency_note = "set for the check, put back at its end";
    else
        c.low_latency_note = "the driver refused it (TIOCSSERIAL)";
}

struct Trigger {
    std::string path;
    int bytes = -1;
};

Trigger trigger_of(SerialSys& sys, int fd) {
    Trigger t;
    struct stat st;
    // st_rdev names a device only for a device node, so anything but a character device gets no
    // path and keeps bytes at -1.
    if (sys.fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return t;
    t.path = sys.rx_trigger_path(st.st_rdev);
    if (!t.path.empty()) t.bytes = sys.read_rx_trigger(t.path.c_str());
    return t;
}

void note_rx_trigger(const Trigger& before, const LinuxSerialPort& port,
                     const std::vector<std::string>& said, PortCheck& c) {
    c.rx_trigger = port.rx_trigger() == 1;
    // The missing path is tested first because it also leaves bytes at -1, which would otherwise
    // read as a failed read.
    if (before.path.empty()) {
        c.rx_trigger_note = "none to set (no rx_trig_bytes: not a UART with a settable FIFO)";
    } else if (before.bytes < 0) {
        c.rx_trigger_note = "cannot be read (" + before.path + ")";
    } else if (before.bytes <= 1) {
        c.rx_trigger_note = "already 1 byte";
    } else if (c.rx_trigger) {
        c.rx_trigger_note = "set from " + std::to_string(before.bytes) +
                            " bytes to 1 for the check, put back at its end";
    } else {
        c.rx_trigger_note = "left at " + std::to_string(before.bytes) + " bytes";
        // The port's own words replace the general note; if several lines match, the last one
        // stays.
        for (const std::string& line : said)
            if (line.find("receive trigger") != std::string::npos) c.rx_trigger_note = line;
    }
}

// A problem outranks everything, then the driver's pacing decides, and a loopback can only lower a
// CanPace verdict.
void judge(PortCheck& c) {
    if (!c.problem.empty()) {
        c.verdict = Verdict::Unusable;
        c.verdict_note = c.problem;
        return;
    }
    switch (c.pacing) {
        case Pacing::NoModemLines:
            c.verdict = Verdict::RamOnly;
            c.verdict_note =
                "the driver does not report the modem lines: CTS reads as off, so a module "
                "cannot pace a flash or parameter job";
            return;
        case Pacing::CtsAlwaysOn:
            c.verdict = Verdict::RamOnly;
            c.verdict_note = std::string(driver_quirks(c.driver).kind) + " (driver " + c.driver +
                             ") always reports CTS as on, so a module cannot pace a flash or "
                             "parameter job";
            return;
        case Pacing::CtsChanges: break;
    }
    c.verdict = Verdict::CanPace;
    c.verdict_note = c.counts_cts ? "the driver counts CTS changes (TIOCGICOUNT)"
                                  : "CTS changes are seen by their level (TIOCMGET)";
    if (!c.loopback) return;
    const LoopbackResult& l = *c.loopback;
    // Compares only bytes that came back: 256 back with 250 intact gives "6 of 256". With none
    // back, as without a plug, the driver's verdict stands.
    if (l.bytes_back > 0 && l.bytes_intact < l.bytes_back) {
        c.verdict = Verdict::Unusable;
        c.verdict_note = std::to_string(l.bytes_back - l.bytes_intact) + " of " +
                         std::to_string(l.bytes_back) + " bytes came back through the plug changed";
    } else if (l.bytes_back > 0 && !l.cts_seen) {
        c.verdict = Verdict::RamOnly;
        c.verdict_note = "bytes come back through the plug but CTS does not follow RTS: " +
                         l.cts_problem;
    }
}

}  // namespace

const char* verdict_name(Verdict v) {
    switch (v) {
        case Verdict::CanPace: return "can pace a flash or parameter job";
        case Verdict::RamOnly: return "RAM job only";
        case Verdict::Unusable: return "cannot be used";
    }
    return "?";
}

PortCheck check_port(SerialSys& sys, const std::string& device, const CheckOptions& options) {
    PortCheck c;
    c.device = device;
    if (read_consoles(options.paths).include(device)) {
        c.problem = device +
                    " is the system console: the kernel and the console's programs write "
                    "there; it is not opened";
        judge(c);
        return c;
    }
    OpenResult opened = open_exclusive(sys, device);
    if (opened.fd < 0) {
        c.problem = device + " " + opened.reason;
        judge(c);
        return c;
    }
    const int fd = opened.fd;
    Trigger trigger = trigger_of(sys, fd);
    SerialFlags flags = serial_flags_of(sys, fd);
    // Declared outside the port's block so that the stream is still open while the port is
    // destroyed.
    ReportBuffer report;
    {
        // Every rate is tried and noted, a rate the driver keeps another
        // in place of included; the loopback measures at the rates taken.
        LinuxSerialPort port(sys, fd, device, report.stream(), UntakenRate::Report);
        // Drained here so that the lines from opening serve the trigger note and are not charged
        // to the first rate.
        std::vector<std::string> said = report.new_lines();
        c.reports = said;
        c.driver = port.driver();
        c.modem_lines = port.reports_modem_lines();
        c.counts_cts = port.counts_cts_changes();
        c.pacing = pacing_of(c.driver, c.modem_lines);
        if (!port.lost()) {
            note_low_latency(flags, port, c);
            note_rx_trigger(trigger, port, said, c);
            check_rates(port, report, c);
        }
        if (!port.lost() && options.loopback)
            c.loopback = measure_loopback(sys, fd, port, options.loopback_options);
        std::vector<std::string> more = report.new_lines();
        c.reports.insert(c.reports.end(), more.begin(), more.end());
        // The newest report line is taken as the reason for the loss, and a non-empty problem
        // makes judge() answer Unusable.
        if (port.lost()) c.problem = c.reports.empty() ? device + " stopped answering" : c.reports.back();
        // The port's end puts back the line, the low latency and the trigger.
    }
    judge(c);
    return c;
}

}  // namespace linux_serial
}  // namespace platform
