// The PC of one dwl run: its serial ports on the I/O bus, the wall clock,
// and the terminal for the screen and the keyboard. It owns all of them
// and puts them back in a known order when the run is over.
#pragma once
#include <cstdio>
#include <string>

#include "common/outcome/outcome.h"
#include "dwl/pc_dwl.h"
#include "platform/linux/linux_serial.h"
#include "platform/platform.h"
#include "platform/real_clock.h"
#include "platform/report_tee.h"
#include "platform/terminal/terminal_keyboard.h"
#include "platform/terminal/terminal_screen.h"

class RealPc {
public:
    // Installed as the program's platform until it is destroyed.
    RealPc() {
        platform::Platform p;
        p.bus = &bus_;
        p.clock = &clock_;
        p.screen = &screen_;
        p.keyboard = &keyboard_;
        previous_ = platform::install(p);
    }
    // The ports first, while the platform is still this one: what each has
    // queued behind goes out, then its line is put back and it closes.
    // Then the members in the reverse order: the reports' stream, the
    // keyboard (the terminal's mode back) and the screen, which ends its
    // output last.
    ~RealPc() {
        ports_.release();
        platform::install(previous_);
    }
    RealPc(const RealPc&) = delete;
    RealPc& operator=(const RealPc&) = delete;

    // The run's before_run: the devices of its ports, with DWL_PORTS from
    // the environment. Their reports are kept, to be repeated at the end
    // of the run. The reason the ports were refused, or "".
    std::string attach(const RunPorts& ports) {
        platform::linux_serial::AttachOptions options =
            platform::linux_serial::AttachOptions::from_environment();
        options.report = reports_.stream();
        options.paced_job = ports.paced;
        return ports_.attach(bus_, ports.bases, ports.count, options);
    }

private:
    platform::Platform previous_;
    platform::IoBus bus_;
    platform::RealClock clock_;
    platform::TerminalScreen screen_;
    platform::TerminalKeyboard keyboard_;
    platform::ReportTee reports_{stderr, KeepPortReport};
    platform::linux_serial::LinuxSerialPorts ports_;
};
