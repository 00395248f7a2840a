#include "platform/linux/termios_line.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/line_settings.h"

namespace platform {
namespace linux_serial {

namespace {

struct RateSpeed {
    u32 baud;
    speed_t speed;
};

const RateSpeed kRates[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

}  // namespace

speed_t speed_constant(u32 baud) {
    for (const RateSpeed& r : kRates)
        if (r.baud == baud) return r.speed;
    return B0;
}

u32 baud_of(speed_t speed) {
    for (const RateSpeed& r : kRates)
        if (r.speed == speed) return r.baud;
    return 0;
}

bool TermiosLine::take_over() {
    SerialSys& sys = device_.sys();
    int fd = device_.fd();
    struct termios original = {};
    if (sys.tcgetattr(fd, &original) != 0) {
        device_.lose("cannot read the line settings", errno);
        return false;
    }
    // Save before changing anything, so that every later end of the
    // program finds the line's own settings to put back.
    struct serial_struct serial = {};
    bool serial_known = sys.get_serial(fd, &serial) == 0;
    bool ask_latency = serial_known && !(serial.flags & static_cast<int>(ASYNC_LOW_LATENCY));
    saved_ = save_line(sys, fd, original, ask_latency, serial);
    original_ = original;
    original_serial_ = serial;
    latency_changed_ = ask_latency;
    if (ask_latency) {
        struct serial_struct low = serial;
        low.flags |= ASYNC_LOW_LATENCY;
        low_latency_ = sys.set_serial(fd, &low) == 0;
    } else {
        low_latency_ = serial_known;
    }
    return true;
}

u32 TermiosLine::found_rate() const { return baud_of(cfgetospeed(&original_)); }

// An 8250/16550A holds received bytes in its FIFO until it has as many as
// the trigger (8 by default) or for 4 byte times: a lone answer waits
// those 4 byte times.
void TermiosLine::set_rx_trigger(dev_t rdev) {
    SerialSys& sys = device_.sys();
    std::string path = sys.rx_trigger_path(rdev);
    if (path.empty()) return;
    int before = sys.read_rx_trigger(path.c_str());
    if (before <= 1) return;
    save_rx_trigger(saved_, path.c_str(), before);
    if (sys.write_rx_trigger(path.c_str(), 1) == 0) {
        rx_trigger_set_ = true;
        rx_trigger_before_ = before;
        rx_trigger_path_ = path;
        return;
    }
    int error = errno;
    save_rx_trigger(saved_, path.c_str(), -1);
    std::fprintf(device_.report(),
                 "%s keeps its receive trigger of %d bytes (%s), so every answer waits 4 byte "
                 "times in the UART; root can set it for faster runs: echo 1 > %s\n",
                 device_.label().c_str(), before, strerror(error), path.c_str());
}

bool TermiosLine::can_run_at(u32 baud) {
    if (speed_constant(baud) != B0) return true;
    if (refused_rate_ != baud)
        std::fprintf(device_.report(),
                     "%s cannot run at %u baud (no such line rate); it stays at %u.\n",
                     device_.label().c_str(), baud, rate_);
    refused_rate_ = baud;
    return false;
}

// 8N1, raw, no flow control. CLOCAL: the carrier line is not looked at.
bool TermiosLine::set(u32 baud) {
    SerialSys& sys = device_.sys();
    int fd = device_.fd();
    speed_t speed = speed_constant(baud);
    struct termios t = {};
    if (sys.tcgetattr(fd, &t) != 0) {
        device_.lose("cannot read the line settings", errno);
        return false;
    }
    cfmakeraw(&t);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    // TCSADRAIN: the bytes already written leave at the rate they were
    // written at, as on the UART.
    if (set_line(sys, fd, TCSADRAIN, t) != 0) {
        int error = errno;
        if (device_gone(error)) {
            device_.lose("cannot set the line", error);
        } else if (refused_rate_ != baud) {
            std::fprintf(device_.report(), "%s cannot be set to %u baud (%s).\n",
                         device_.label().c_str(), baud, strerror(error));
            refused_rate_ = baud;
        }
        return false;
    }
    report_what_the_line_kept(baud, t);
    // Whatever came before the change is not an answer to anything sent at
    // the new rate. The UART keeps at most one such byte, which init_COM
    // reads away; the driver may hold several.
    sys.tcflush(fd, TCIFLUSH);
    rate_ = baud;
    return true;
}

// Once per rate: the run goes on, and a module at the far end that cannot
// follow fails as it would on a line set wrongly in any other way.
void TermiosLine::report_what_the_line_kept(u32 baud, const struct termios& settings) {
    if (untaken_rate_ == baud) return;
    std::string kept = settings_not_taken(device_.sys(), device_.fd(), settings);
    if (kept.empty()) return;
    std::fprintf(device_.report(),
                 "%s did not take all of %u baud, 8N1, no flow control: it kept %s.\n",
                 device_.label().c_str(), baud, kept.c_str());
    untaken_rate_ = baud;
}

void TermiosLine::keep_modem_outputs(int bits) {
    if (modem_outputs_ >= 0) return;  // the first found are the ones to put back
    modem_outputs_ = bits;
    save_modem_outputs(saved_, bits);
}

void TermiosLine::give_back() {
    bool lost = device_.lost();
    if (saved_.slot >= 0) {
        restore_line(saved_, !lost);
        return;
    }
    if (lost && !latency_changed_) return;
    // More ports than the table holds: only this path puts it back. A lost
    // device's output may never drain: do not wait for it.
    SerialSys& sys = device_.sys();
    int fd = device_.fd();
    if (modem_outputs_ >= 0) {
        const int outputs = TIOCM_RTS | TIOCM_DTR;
        if (modem_outputs_ & outputs) sys.set_modem_outputs(fd, modem_outputs_ & outputs, true);
        if (~modem_outputs_ & outputs) sys.set_modem_outputs(fd, ~modem_outputs_ & outputs, false);
    }
    if (latency_changed_) sys.set_serial(fd, &original_serial_);
    if (lost)
        set_line_discarding_output(sys, fd, original_);
    else
        set_line_after_drain(sys, fd, original_);
    if (rx_trigger_set_) sys.write_rx_trigger(rx_trigger_path_.c_str(), rx_trigger_before_);
}

}  // namespace linux_serial
}  // namespace platform
