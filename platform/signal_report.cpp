/*
 * Prepares a report and a trace line while the program runs normally, so that a fatal signal's
 * handler only has to write them out with the signal's name filled in. Arming resolves the target
 * and registers the handler; the keep functions then publish new texts, and the handler writes the
 * latest of each, once per arming. The two sides share g_state, where atomics decide which text is
 * complete and who may touch it. A separate guard class holds back fatal signals for the thread
 * during its lifetime.
 */
#include "platform/signal_report.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/atomic_file.h"
#include "platform/fatal_signals.h"

namespace platform {

namespace {

// A text cut where the signal's name goes.
struct SignalText {
    std::string before, after;
    bool has_mark = false;
};

// Cuts at the first mark only; a further one stays in `after` as plain text. Without a mark the
// whole text is `before`.
SignalText split(const std::string& text) {
    SignalText t;
    size_t at = text.find(kSignalNameMark);
    t.has_mark = at != std::string::npos;
    t.before = t.has_mark ? text.substr(0, at) : text;
    if (t.has_mark) t.after = text.substr(at + strlen(kSignalNameMark));
    return t;
}

// Two buffers and the one published (-1: none).
struct DoubleText {
    SignalText slot[2];
    std::atomic<int> active{-1};
};

struct SignalReportState {
    NamedFileTarget target;
    std::string temporary;  // for a Replace target: the name it is written under first
    mode_t mode = 0644;
    DoubleText report;
    DoubleText trace;
    std::atomic<int> trace_fd{-1};
    std::atomic<bool> armed{false};
    // Set by the handler before it reads anything: from then on the main
    // path leaves the buffers alone.
    std::atomic<bool> fired{false};
};
SignalReportState g_state;

// Fills the slot that is not published and only then switches the index, so a handler that
// interrupts the copy still finds the previous text whole. The index goes from -1 to 0, then
// alternates between 1 and 0. This relies on one caller at a time.
void publish(DoubleText& d, const std::string& text) {
    if (g_state.fired.load()) return;
    int next = d.active.load() == 0 ? 1 : 0;
    d.slot[next] = split(text);
    d.active.store(next);
}

void write_text(int fd, const SignalText& t, const char* name) {
    (void)write_all(fd, t.before.data(), t.before.size());
    if (!t.has_mark) return;
    (void)write_all(fd, name, strlen(name));
    (void)write_all(fd, t.after.data(), t.after.size());
}

void write_report(const SignalText& t, const char* name) {
    const NamedFileTarget& target = g_state.target;
    switch (target.kind) {
        case NamedFileTarget::Kind::Replace: {
            const char* temp = g_state.temporary.c_str();
            int fd = ::open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                            g_state.mode);
            if (fd < 0) return;
            write_text(fd, t, name);
            // EINVAL means the file does not support syncing, which is no reason to discard the
            // report.
            bool ok = fsync(fd) == 0 || errno == EINVAL;
            if (close(fd) != 0) ok = false;
            // The rename puts the new report in place in one step; if it is not reached or fails,
            // the earlier file keeps its name.
            if (!ok || rename(temp, target.path.c_str()) != 0) unlink(temp);
            break;
        }
        case NamedFileTarget::Kind::Open: {
            // O_NONBLOCK keeps the handler from hanging on a FIFO that has no reader: the open
            // fails instead.
            int fd = ::open(target.path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) return;
            write_text(fd, t, name);
            close(fd);
            break;
        }
        case NamedFileTarget::Kind::Descriptor: write_text(target.fd, t, name); break;
        case NamedFileTarget::Kind::Refused: break;
    }
}

void on_fatal_signal() { write_signal_report(fatal_signal_caught()); }

}  // namespace

// Disarms first, so the handler ignores the state while its plain strings change, and sets `armed`
// only once they are complete.
bool arm_signal_report(const std::string& path) {
    disarm_signal_report();
    g_state.fired.store(false);
    g_state.report.active.store(-1);
    g_state.trace.active.store(-1);
    g_state.trace_fd.store(-1);
    g_state.target = named_file_target(path);
    // The handler's own temporary name: this process's, so that two runs
    // killed at once do not share one.
    std::string temp = temporary_name_beside(g_state.target.path);
    g_state.temporary = temp.substr(0, temp.size() - 6) + std::to_string(getpid());
    // The mask can only be read by setting it, hence the second call to restore it. A mask of 022
    // gives mode 0644.
    mode_t mask = umask(0);
    umask(mask);
    g_state.mode = 0666 & ~mask;
    g_state.armed.store(true);
    add_fatal_restorer(&on_fatal_signal);
    return g_state.target.kind == NamedFileTarget::Kind::Replace;
}

void keep_signal_report_text(const std::string& text) { publish(g_state.report, text); }

void keep_signal_trace(int fd, const std::string& line) {
    // The handler writes the trace only when it has both a text and a descriptor.
    publish(g_state.trace, line);
    g_state.trace_fd.store(fd);
}

void disarm_signal_report() {
    if (!g_state.armed.exchange(false)) return;
    remove_fatal_restorer(&on_fatal_signal);
}

void write_signal_report(int sig) {
    // The exchange lets only the first call through, and it also stops publish() before a slot is
    // read.
    if (g_state.fired.exchange(true) || !g_state.armed.load()) return;
    const char* name = fatal_signal_name(sig);
    int fd = g_state.trace_fd.load();
    int trace = g_state.trace.active.load();
    if (fd >= 0 && trace >= 0) write_text(fd, g_state.trace.slot[trace], name);
    int report = g_state.report.active.load();
    if (report >= 0) write_report(g_state.report.slot[report], name);
}

FatalSignalsHeld::FatalSignalsHeld() {
    sigset_t fatal;
    sigemptyset(&fatal);
    // These four are raised by the faulting instruction itself and cannot usefully wait; the
    // others stay pending until the destructor restores the earlier mask.
    for (int sig : kFatalSignals)
        if (sig != SIGSEGV && sig != SIGBUS && sig != SIGFPE && sig != SIGILL)
            sigaddset(&fatal, sig);
    pthread_sigmask(SIG_BLOCK, &fatal, &before_);
}

FatalSignalsHeld::~FatalSignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

}  // namespace platform
