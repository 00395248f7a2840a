// The signals whose default action ends the program, for every part that
// puts something back before the program ends: the serial lines' settings
// and the terminal's mode.
//
// SIGINT is one of them: until the run takes Ctrl-C as its abort key (the
// ports are already set up by then), a Ctrl-C ends the program, and the
// lines and the terminal must come back first. Once the abort key holds
// SIGINT its handler only sets the abort flag, and the program ends
// through exit(), which puts everything back; nothing here may take SIGINT
// back from it. The other signals whose default ends the program
// (SIGALRM, SIGUSR1, SIGPROF, ...) are not sent to it by the terminal or
// the system in normal use and are left out.
#pragma once
#include <csignal>

namespace platform {

inline constexpr int kFatalSignals[] = {SIGHUP, SIGINT,  SIGQUIT, SIGILL,  SIGABRT, SIGBUS,
                                        SIGFPE, SIGSEGV, SIGPIPE, SIGTERM, SIGXCPU, SIGXFSZ};
constexpr int kFatalSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];

}  // namespace platform
