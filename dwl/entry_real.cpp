// dwl: the downloader on the machine's real serial ports.
#include "dwl/pc_dwl.h"
#include "platform/linux/linux_serial.h"
#include "platform/platform.h"
#include "platform/real_clock.h"
#include "platform/standard_descriptors.h"
#include "platform/terminal/terminal_keyboard.h"
#include "platform/terminal/terminal_screen.h"

// Once the command line is accepted: the devices of the configured ports.
static void attach_serial_ports() {
    platform::attach_linux_serial_ports(*platform::current().bus, run.ComBase, run.NumberCom);
}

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
    return dwl_main(argc, argv, attach_serial_ports);
}
