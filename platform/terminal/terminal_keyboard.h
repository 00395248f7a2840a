// The keyboard of the controlling terminal (standard input by default).
//
// A terminal reports key presses as bytes, not key releases, so Esc is a
// lone Esc byte: one that is not followed at once by more bytes (arrow and
// function keys arrive as escape sequences that start with the same byte).
//
// While an escape hook is installed the terminal is in non-canonical,
// no-echo mode (signals kept: Ctrl-C still raises SIGINT) and a watcher
// thread reads every key: a lone Esc calls the hook, and every key, Esc
// included, goes to a buffer that key_pressed() consults, so the key test
// keeps working. Removing the hook stops the watcher and puts the terminal
// mode back; so do a normal exit and a fatal signal (a restorer of
// platform/fatal_signals.h).
//
// A wait for a key (await_key) sleeps until one comes, returning at once
// when it does, so that such a wait costs no core.
//
// On a descriptor that is not a terminal nothing is watched,
// interactive() is false and key_pressed() is always false. A program in
// the background of its terminal does not watch either (its keys go to
// the shell).
#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <termios.h>

#include "platform/platform.h"

namespace platform {

class TerminalKeyboard : public Keyboard {
public:
    // How long after an Esc byte the rest of an escape sequence may come.
    static constexpr int kSequenceGapMs = 40;
    // A wait for a key looks at the abort flag at least this often: Ctrl-C
    // sets it from a signal handler, which cannot wake the wait.
    static constexpr int kAbortLookMs = 10;

    explicit TerminalKeyboard(int fd = 0);
    ~TerminalKeyboard() override;
    TerminalKeyboard(const TerminalKeyboard&) = delete;
    TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;

    bool key_pressed() override;
    void await_key(long long within_ns, const std::atomic<s8>* abort) override;
    void set_escape_hook(void (*hook)()) override;
    bool interactive() override { return terminal_; }
    bool watching() const { return watcher_.joinable(); }
    // The bytes the watcher has taken, each with its Esc verdict (hook
    // called or not) done: what a test waits for instead of a guessed time.
    long bytes_taken() const { return taken_.load(); }

private:
    void start();
    void stop();
    void watch();
    void take(const char* bytes, long n, bool more_followed);
    bool more_input_within(int ms);
    int fd_;
    bool terminal_;
    std::atomic<void (*)()> hook_{nullptr};
    std::thread watcher_;
    int wake_[2] = {-1, -1};  // a byte on wake_[1] stops the watcher
    std::mutex mutex_;
    std::string keys_;  // keys read by the watcher, not consumed by anyone
    std::atomic<long> taken_{0};
    std::condition_variable key_came_;
    struct termios saved_ {};
};

}  // namespace platform
