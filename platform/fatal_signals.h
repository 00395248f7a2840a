// The signals whose default action ends the program, and the one handler
// that puts things back before it ends: every part that changes something
// outside the program (the serial lines' settings, the terminal's mode)
// registers a restorer, and a fatal signal runs them all, the last
// registered first, whatever order the parts were set up in.
//
// SIGINT is one of them: until the run takes Ctrl-C as its abort key (the
// ports are already set up by then), a Ctrl-C ends the program, and the
// lines and the terminal must come back first. While the abort key holds
// it (set_interrupt_hook) SIGINT only calls the hook, and the program ends
// through exit(), whose own handlers put everything back. The other
// signals whose default ends the program (SIGALRM, SIGUSR1, SIGPROF, ...)
// are not sent to it by the terminal or the system in normal use and are
// left out.
//
// A signal that was ignored stays ignored. One that had a handler of its
// own before (a sanitizer's) gets it back once the restorers have run, and
// that handler then takes the signal.
#pragma once
#include <csignal>

namespace platform {

inline constexpr int kFatalSignals[] = {SIGHUP, SIGINT,  SIGQUIT, SIGILL,  SIGABRT, SIGBUS,
                                        SIGFPE, SIGSEGV, SIGPIPE, SIGTERM, SIGXCPU, SIGXFSZ};
constexpr int kFatalSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];

// A restorer runs in a signal handler: async-signal-safe calls only. It may
// run while the main path is putting the same thing back. The restorers run
// once, at the first fatal signal: one that follows it finds them done.
using Restorer = void (*)();
constexpr int kMaxRestorers = 8;

// Adds a restorer (once: a second add of the same one does nothing) and
// takes the fatal signals. False when the table is full.
bool add_fatal_restorer(Restorer restorer);
// Removes it; with the last one gone (and no interrupt hook), every fatal
// signal the handler still holds gets back what it did before.
void remove_fatal_restorer(Restorer restorer);

// The signal whose restorers are running or have run; 0 before any. A
// restorer reads it to say what ended the program.
int fatal_signal_caught();
// The name of a fatal signal ("SIGTERM"), from a table: safe in a handler.
const char* fatal_signal_name(int sig);

// While hook is set, SIGINT calls it from the handler and the program goes
// on (an interrupted system call is restarted); nullptr ends that. The
// abort key's Ctrl-C (set_break_hook).
void set_interrupt_hook(void (*hook)());

}  // namespace platform
