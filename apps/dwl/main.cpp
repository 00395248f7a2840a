// dwl: the downloader on the machine's real serial ports.
#include <cstdio>

#include "dwl/outcome/outcome.h"
#include "dwl/pc_dwl.h"
#include "platform/linux/linux_serial.h"
#include "platform/platform.h"
#include "platform/real_clock.h"
#include "platform/report_tee.h"
#include "platform/standard_descriptors.h"
#include "platform/terminal/terminal_keyboard.h"
#include "platform/terminal/terminal_screen.h"

int main(int argc, char** argv) {
    platform::open_missing_standard_descriptors();
    // Static, so that the screen ends its output and the keyboard puts the
    // terminal back on every way out of the program, exit() included.
    static platform::IoBus bus;  // the serial ports are attached to it
    static platform::RealClock clock;
    static platform::TerminalScreen screen;
    static platform::TerminalKeyboard keyboard;
    platform::Platform p;
    p.bus = &bus;
    p.clock = &clock;
    p.screen = &screen;
    p.keyboard = &keyboard;
    platform::install(p);
    // Once the command line is accepted: the devices of the configured ports.
    // Their reports are kept, to be repeated at the end of the run.
    static platform::ReportTee* reports = new platform::ReportTee(stderr, KeepPortReport);
    auto attach_serial_ports = [] {
        return platform::attach_linux_serial_ports(bus, run.ComBase, run.NumberCom,
                                                   reports->stream());
    };
    std::string refusal;
    int status = dwl_main(argc, argv, attach_serial_ports, &refusal);
    if (!refusal.empty()) fprintf(stderr, "dwl: %s\n", refusal.c_str());
    return status;
}
