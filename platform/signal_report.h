// What a run leaves when a fatal signal ends it: the report file's last
// text and a line at the end of its trace, written by the fatal signals'
// handler (platform/fatal_signals.h) with async-signal-safe calls only.
// Everything they need is prepared on the main path beforehand: where and
// how the report is written (a temporary file beside it that takes its
// name, as write_named_file does; a FIFO or a device opened and written;
// the program's own standard output or error), the texts, the trace's
// descriptor.
//
// The text is kept in one of two buffers and a new one goes into the other
// before it is published, so that a handler never reads a text that is
// being rewritten; once a signal has come, the texts no longer change.
#pragma once
#include <csignal>
#include <string>

namespace platform {

// Where this stands in a text, the handler writes the signal's name.
inline constexpr char kSignalNameMark[] = "\x01SIGNAL\x01";

// Prepares the report for path (how write_named_file would write it) and
// takes the fatal signals. Whether path is replaced as a file (a regular
// file or nothing): only then may an early report (the run under way) be
// written to it beforehand.
bool arm_signal_report(const std::string& path);
// The report's text for a fatal signal from now on (kSignalNameMark at
// most once in it, where the signal's name goes).
void keep_signal_report_text(const std::string& text);
// The trace's descriptor (-1: none) and the line the handler appends to it
// (kSignalNameMark at most once in it).
void keep_signal_trace(int fd, const std::string& line);
// From now on a fatal signal writes neither (the run has written its own
// end, or nothing is to be written).
void disarm_signal_report();

// What the handler does, for a test: writes the report and the trace line
// for signal sig, as a fatal signal would. Async-signal-safe.
void write_signal_report(int sig);

// Blocks the fatal signals in this thread for its life, so that a step
// that must be whole (the final report, a dump put in place) is not cut:
// a signal that comes meanwhile is taken once it ends.
class FatalSignalsHeld {
public:
    FatalSignalsHeld();
    ~FatalSignalsHeld();
    FatalSignalsHeld(const FatalSignalsHeld&) = delete;
    FatalSignalsHeld& operator=(const FatalSignalsHeld&) = delete;

private:
    sigset_t before_;
};

}  // namespace platform
