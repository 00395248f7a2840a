// One simulated module on a real serial line: the project's RadioModule,
// the one dwl-sim puts behind its simulated UART, with the line's bytes and
// the host's CTS carried by a tty instead. Its times are the machine's
// monotonic clock in nanoseconds.
//
//  - a byte the host sends is given to the module as heard at its own rate
//    when it is read (a real line garbles one sent at another rate on its
//    own; a pseudo-terminal carries no rate), or, on a pseudo-terminal,
//    which has it the moment it is written, one byte time later, when a
//    line would have brought it;
//  - the module's answers are written when their start bit is due (on a
//    pseudo-terminal, which has them at once, when their stop bit ends);
//  - the module's CTS is this line's RTS (a null-modem cable takes it to
//    the host's CTS), changed the reaction time after the module's moment;
//  - the line follows the module's listening rate: once the answer sent at
//    the old rate has left (TCSADRAIN), it is set to the new one, as the
//    module's UART is. A pseudo-terminal's master is never set: its
//    settings are the slave's, which are the host's.
//
// "A pseudo-terminal" is either end: the master of one dwl-module made, or
// a slave named as the device (the far end of an emulated serial port).
//
// Whether the line has modem lines is only what the modem-line ioctls
// answer through SerialSys (TIOCMGET, and TIOCMBIC to drop RTS at the
// start), never its name or kind: a library that answers them for a
// pseudo-terminal makes it a line with modem lines.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/serial_device.h"
#include "platform/linux/serial_sys.h"
#include "platform/linux/termios_line.h"
#include "platform/sim/module/radio_module.h"
#include "platform/sim/sim.h"

namespace dwlmodule {

namespace ls = platform::linux_serial;

// How a line's device is held.
enum class LineKind {
    Device,     // a named tty, opened as dwl opens one: its settings taken over and put back
    PtyMaster,  // the master of a pseudo-terminal that dwl-module made
};

// A planned rate change is made this long after the module's moment (the
// end of its answer's stop bit), so that the answer has left a native UART
// and the drain does not have to wait for it.
constexpr sim::Nanos kRateChangeMarginNs = 30 * sim::kMicrosecond;
// A write the driver has no room for is tried again this much later.
constexpr sim::Nanos kWriteRetryNs = sim::kMillisecond;

class ModuleLine : public sim::FarLine {
public:
    // Takes over fd, open and non-blocking. A Device's settings are saved
    // for every restore path and it is set raw, 8N1, at the boot rate.
    // label names it in reports ("module 1 on /dev/ttyUSB1").
    ModuleLine(ls::SerialSys& sys, int fd, LineKind kind, std::string label,
               const modsim::ModuleConfig& config, sim::Nanos reaction_ns, std::FILE* report);
    // Puts a Device's line (its modem outputs included) back as it was
    // found, takes off its exclusive mark, and closes fd.
    ~ModuleLine() override;
    ModuleLine(const ModuleLine&) = delete;
    ModuleLine& operator=(const ModuleLine&) = delete;

    int fd() const { return device_.fd(); }
    bool lost() const { return device_.lost(); }
    bool modem_lines() const { return modem_lines_; }
    const std::string& label() const { return device_.label(); }
    const modsim::RadioModule& module() const { return *module_; }
    int rts_changes() const { return rts_changes_; }
    u32 line_rate() const { return line_rate_; }

    // Reads what the host has sent and gives it to the module, heard now.
    // hung_up: the poll said the device has hung up or failed; with
    // nothing left to read, the line is lost.
    void take_input(sim::Nanos now, bool hung_up = false);
    // Does what has fallen due by now, in the order of its times: bytes,
    // RTS changes, the line's rate.
    void act(sim::Nanos now);
    // When act has something to do next (sim::kNever: nothing planned).
    sim::Nanos next_due(sim::Nanos now) const;
    // One line on how the module's run went, for the end.
    std::string summary() const;
    // A fresh module for the host's next run: what was queued is dropped,
    // RTS goes down, and a Device's line is set back to the boot rate.
    void start_afresh();

    void send(u8 byte, u32 baud, sim::Nanos at) override;
    void set_cts(bool level, sim::Nanos at) override;

private:
    struct Event {
        sim::Nanos due;
        bool is_byte;
        u8 byte;
        u32 baud;    // is_byte: the rate it is sent at
        bool level;  // !is_byte: the RTS level
    };
    void queue(const Event& e);
    u32 target_rate(sim::Nanos now) const;
    sim::Nanos rate_due(sim::Nanos now) const;
    void set_rate(sim::Nanos now, bool early);
    void drain_output(u32 next_baud);  // before the change to next_baud
    bool write_byte(const Event& e, sim::Nanos now);  // false: try again later
    void set_rts(bool level);

    ls::SerialDevice device_;
    LineKind kind_;
    bool pty_;  // either end of a pseudo-terminal: a byte written is with the far end at once
    std::unique_ptr<ls::TermiosLine> termios_;  // a Device's
    modsim::ModuleConfig config_;
    sim::Nanos reaction_ns_;
    bool modem_lines_ = false;
    bool told_no_rts_ = false;
    int rts_changes_ = 0;
    u32 line_rate_;
    sim::Nanos early_change_ = sim::kNever;  // a planned change made before its time
    sim::Nanos retry_at_ = 0;
    std::vector<Event> events_;  // by due time, equal times in the order queued
    size_t head_ = 0;
    std::unique_ptr<modsim::RadioModule> module_;
};

}  // namespace dwlmodule
