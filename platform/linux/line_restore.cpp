// The table of saved line settings and the exit and signal paths.
#include "platform/linux/line_restore.h"

#include <sys/ioctl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/fatal_signals.h"
#include "platform/linux/line_settings.h"

namespace platform {
namespace linux_serial {

namespace {

// kRestoring: a restore is under way on the main path. A fatal signal that
// lands then (a drain can take seconds) restores the line itself, as the
// main path will never get to finish.
enum SlotState : int { kFree = 0, kFilling = 1, kSaved = 2, kRestoring = 3 };

struct SavedLine {
    std::atomic<int> state{kFree};
    std::atomic<unsigned> generation{0};
    SerialSys* sys = nullptr;
    int fd = -1;
    struct termios settings = {};
    bool latency_changed = false;
    struct serial_struct serial = {};
    // The UART's receive trigger as found (-1: not changed), and its file.
    std::atomic<int> rx_trigger{-1};
    char rx_trigger_path[160] = {};
    // The device was lost: its output may never drain, so no restore waits.
    std::atomic<bool> no_drain{false};
    // The modem outputs as found (-1: not changed).
    std::atomic<int> modem_outputs{-1};
};

SavedLine g_lines[kMaxSavedLines];

// A descriptor held for exclusive use (kSaved once registered, before the
// mark is set).
struct ExclusiveMark {
    std::atomic<int> state{kFree};
    SerialSys* sys = nullptr;
    int fd = -1;
};

ExclusiveMark g_marks[kMaxSavedLines];
std::once_flag g_paths_installed;

enum class Output { Drain, Keep, Discard };

// With Keep or Discard, only calls that are safe in a signal handler:
// tcsetattr, tcflush and ioctl. The drain has a time limit: a device that
// stopped sending would otherwise hold the program at its end. The
// exclusive mark is the marks' own (hold_exclusive).
void put_back(SavedLine& line, Output output) {
    int outputs = line.modem_outputs.load();
    if (outputs >= 0) {
        const int kOutputs = TIOCM_RTS | TIOCM_DTR;
        if (outputs & kOutputs) line.sys->set_modem_outputs(line.fd, outputs & kOutputs, true);
        if (~outputs & kOutputs) line.sys->set_modem_outputs(line.fd, ~outputs & kOutputs, false);
    }
    if (line.latency_changed) line.sys->set_serial(line.fd, &line.serial);
    switch (output) {
        case Output::Drain: set_line_after_drain(*line.sys, line.fd, line.settings); break;
        case Output::Keep: set_line(*line.sys, line.fd, TCSANOW, line.settings); break;
        case Output::Discard: set_line_discarding_output(*line.sys, line.fd, line.settings); break;
    }
    int rx_trigger = line.rx_trigger.load();
    if (rx_trigger >= 0) line.sys->write_rx_trigger(line.rx_trigger_path, rx_trigger);
}

// Every mark still held: after the lines, so that a program that opens the
// device next finds it as it was.
void release_all_marks() {
    for (ExclusiveMark& m : g_marks)
        if (m.state.load() == kSaved) m.sys->clear_exclusive(m.fd);
}

// A lost device's output will never leave, and the close would wait for it.
Output output_of(const SavedLine& line, bool drain) {
    if (line.no_drain.load()) return Output::Discard;
    return drain ? Output::Drain : Output::Keep;
}

void restore_slot(SavedLine& line, bool drain) {
    int expected = kSaved;
    if (line.state.compare_exchange_strong(expected, kRestoring)) {
        put_back(line, output_of(line, drain));
        line.state.store(kFree);
    }
}

// A fatal signal's restorer. A line the main path is restoring is put back
// here too: the signal ends the program before that restore can finish.
// Putting a line back twice does no harm.
void restore_lines_on_signal() {
    for (SavedLine& line : g_lines) {
        int state = line.state.load();
        if (state == kSaved || state == kRestoring) put_back(line, output_of(line, false));
    }
    release_all_marks();
}

void at_exit() {
    restore_all_lines(true);
    release_all_marks();
}

void install_paths() {
    atexit(at_exit);
    add_fatal_restorer(restore_lines_on_signal);
}

}  // namespace

SavedLineId save_line(SerialSys& sys, int fd, const struct termios& settings, bool latency_changed,
                      const struct serial_struct& serial) {
    std::call_once(g_paths_installed, install_paths);
    for (int i = 0; i < kMaxSavedLines; ++i) {
        int expected = kFree;
        if (!g_lines[i].state.compare_exchange_strong(expected, kFilling)) continue;
        SavedLine& line = g_lines[i];
        line.sys = &sys;
        line.fd = fd;
        line.settings = settings;
        line.latency_changed = latency_changed;
        line.serial = serial;
        line.no_drain.store(false);
        line.rx_trigger.store(-1);
        line.modem_outputs.store(-1);
        unsigned generation = line.generation.load() + 1;
        line.generation.store(generation);
        line.state.store(kSaved);
        return SavedLineId{i, generation};
    }
    return SavedLineId{};
}

void restore_line(SavedLineId id, bool drain) {
    if (id.slot < 0 || id.slot >= kMaxSavedLines) return;
    SavedLine& line = g_lines[id.slot];
    if (line.generation.load() != id.generation) return;
    restore_slot(line, drain);
}

void save_rx_trigger(SavedLineId id, const char* path, int bytes) {
    if (id.slot < 0 || id.slot >= kMaxSavedLines) return;
    SavedLine& line = g_lines[id.slot];
    if (line.generation.load() != id.generation || strlen(path) >= sizeof line.rx_trigger_path)
        return;
    strcpy(line.rx_trigger_path, path);
    line.rx_trigger.store(bytes);
}

void never_drain(SavedLineId id) {
    if (id.slot < 0 || id.slot >= kMaxSavedLines) return;
    SavedLine& line = g_lines[id.slot];
    if (line.generation.load() == id.generation) line.no_drain.store(true);
}

void save_modem_outputs(SavedLineId id, int bits) {
    if (id.slot < 0 || id.slot >= kMaxSavedLines) return;
    SavedLine& line = g_lines[id.slot];
    if (line.generation.load() == id.generation) line.modem_outputs.store(bits);
}

void restore_all_lines(bool drain) {
    for (SavedLine& line : g_lines) restore_slot(line, drain);
}

bool hold_exclusive(SerialSys& sys, int fd) {
    std::call_once(g_paths_installed, install_paths);
    for (ExclusiveMark& m : g_marks) {
        int expected = kFree;
        if (!m.state.compare_exchange_strong(expected, kFilling)) continue;
        m.sys = &sys;
        m.fd = fd;
        m.state.store(kSaved);
        // Registered: from here on every end takes the mark off.
        sys.set_exclusive(fd);
        return true;
    }
    return false;
}

void release_exclusive(SerialSys& sys, int fd) {
    for (ExclusiveMark& m : g_marks) {
        if (m.state.load() != kSaved || m.fd != fd || m.sys != &sys) continue;
        sys.clear_exclusive(fd);
        m.state.store(kFree);
        return;
    }
}

}  // namespace linux_serial
}  // namespace platform
