// One serial device of the machine behind the register interface of an
// 8250/16550 UART, so that the polled UART logic runs unchanged on it. The
// port puts together its parts: the register file (uart_register_file.h),
// the termios line, the read-ahead, the transmit room, the modem-line
// tracker and the write-behind hand-over; the logic's waits (await) sleep
// in the kernel until what they wait for may be there. docs/architecture.md and docs/serial-ports.md
// say how they behave; a lost device reads as an absent UART (0xFF).
#pragma once
#include <cstdio>
#include <string>

#include "platform/linux/modem_line_tracker.h"
#include "platform/linux/modem_wait.h"
#include "platform/linux/read_ahead.h"
#include "platform/linux/serial_device.h"
#include "platform/linux/serial_sys.h"
#include "platform/linux/termios_line.h"
#include "platform/linux/transmit_room.h"
#include "platform/linux/write_hand_over.h"
#include "platform/platform.h"
#include "platform/uart_register_file.h"

namespace platform {
namespace linux_serial {

// The longest a write waits in the kernel at a time for room to send,
// when the driver refused a byte it had said it had room for.
constexpr int kDataWaitUs = 2000;

class LinuxSerialPort : public PortDevice {
public:
    // Takes over fd, an open terminal device (see open_exclusive). Saves
    // its settings for the restore paths, asks the driver for low latency,
    // and sets the line raw, 8N1, no flow control, at its present rate.
    // label names the port in reports ("serial 2: /dev/ttyUSB1"). A rate
    // that the driver does not take leaves the port out, or is reported
    // (untaken).
    LinuxSerialPort(SerialSys& sys, int fd, std::string label, std::FILE* report = stderr,
                    UntakenRate untaken = UntakenRate::LeaveOut);
    // Puts the line back as it was found and closes the device.
    ~LinuxSerialPort() override;
    LinuxSerialPort(const LinuxSerialPort&) = delete;
    LinuxSerialPort& operator=(const LinuxSerialPort&) = delete;

    u8 read(u8 offset) override;
    void write(u8 offset, u8 value) override;
    void set_rate(u32 baud) override;
    // Data and room: ppoll until they come. A CTS change: a sleep until it
    // is due, looks without sleeping in a short window around it
    // (ModemWaitPlan). The CTS level: looks at growing intervals.
    void await(Awaited what, long long within_ns, const std::atomic<s8>* abort) override;
    // THR writes go through `behind` from now on; it must outlive the port.
    void use_write_behind(WriteBehind& behind) { behind_.use(behind); }
    // THR writes are the port's own again, once what was queued is out.
    void write_directly() { behind_.stop(); }
    // The THR writes this port makes itself are weighed by `set` (which
    // may then hand it a WriteBehind); it must outlive the port.
    void weigh_writes_for(WriteBehinds& set) { behind_.weigh_for(set); }

    // The rate the line runs at (read back), and whether it is the last one set.
    u32 rate() const { return line_.rate(); }
    bool rate_taken() const { return line_.rate_taken(); }
    // The driver's counter is in use (it answered and has not been caught
    // contradicting the level).
    bool counts_cts_changes() const { return modem_.counting(); }
    bool reports_modem_lines() const { return modem_.reports_lines(); }
    bool low_latency_requested() const { return line_.low_latency(); }
    const std::string& driver() const { return driver_; }  // "" when unknown
    bool lost() const { return device_.lost(); }
    const std::string& label() const { return device_.label(); }
    const ModemWaitPlan& wait_plan() const { return plan_; }
    bool writes_behind() const { return behind_.active(); }
    // Returns once what was queued behind is with the driver, or the port
    // is lost (a device that stopped taking bytes).
    void drain_writes() { behind_.drain(); }
    // The modem outputs (TIOCM_RTS, TIOCM_DTR) as found, before a change
    // through SerialSys: put back with the line on every end.
    void keep_modem_outputs(int bits) { line_.keep_modem_outputs(bits); }
    // The receive trigger set for the run (1), or -1 when it was left.
    int rx_trigger() const { return line_.rx_trigger_set() ? 1 : -1; }

private:
    u8 read_lsr();
    u8 read_msr();
    u8 read_rbr();
    void write_thr(u8 value);
    void apply_line(u32 baud);
    void poll_device(short events, int wait_us);
    u8 msr_value(const ModemSample& s, bool delta) const;

    SerialDevice device_;
    TermiosLine line_;
    ReadAhead input_;
    TransmitRoom room_;
    ModemLineTracker modem_;
    WriteHandOver behind_;
    uart_regs::RegisterFile regs_{uart_regs::kLcr8N1, 0};
    ModemWaitPlan plan_;
    // The last register access was an MSR read that looked at the driver
    // and found no change: a wait for one that follows need not look again.
    bool msr_looked_ = false;
    // Past the window, a wait for a CTS change waits in the kernel for it
    // (SerialSys::wait_modem_change) while the driver can.
    bool kernel_waits_ = true;
    // A CTS change a wait found, which the next MSR read shows.
    bool awaited_change_ = false;
    ModemSample awaited_sample_;
    std::string driver_;
};

}  // namespace linux_serial
}  // namespace platform
