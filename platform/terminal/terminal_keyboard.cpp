#include "platform/terminal/terminal_keyboard.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "platform/fatal_signals.h"

namespace platform {

namespace {

constexpr char kEsc = 0x1B;
constexpr size_t kBufferLimit = 256;

// The terminal mode to put back if the program ends while a watcher has
// changed it. Process-wide, because exit handlers and signal handlers
// have no other way to reach it; only one keyboard watches at a time.
volatile sig_atomic_t g_changed = 0;
int g_fd = -1;
struct termios g_saved;

// Also the fatal signals' restorer: async-signal-safe calls only.
void restore_terminal() {
    if (g_changed) {
        tcsetattr(g_fd, TCSANOW, &g_saved);
        g_changed = 0;
    }
}

void at_exit_restore() { restore_terminal(); }

// Job control: Ctrl-Z gives the shell back its terminal in the mode it
// left it, and the watch goes on in raw mode once the program is back in
// the foreground.
struct termios g_raw;
volatile sig_atomic_t g_resume_raw = 0;
struct sigaction g_previous_tstp, g_previous_cont;
bool g_job_control = false;

void on_stop_signal(int) {
    int saved_errno = errno;
    if (g_changed) {
        restore_terminal();
        g_resume_raw = 1;
    }
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGTSTP, &dfl, nullptr);
    raise(SIGTSTP);  // the program stops once this handler returns
    errno = saved_errno;
}

void on_continue_signal(int) {
    int saved_errno = errno;
    struct sigaction sa = {};
    sa.sa_handler = &on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTSTP, &sa, nullptr);
    // Continued in the background ("bg"), the terminal stays as the shell
    // has it; the next "fg" continues the program again.
    if (g_resume_raw && tcgetpgrp(g_fd) == getpgrp()) {
        tcsetattr(g_fd, TCSANOW, &g_raw);
        g_changed = 1;
        g_resume_raw = 0;
    }
    errno = saved_errno;
}

void install_job_control() {
    g_job_control = false;
    if (sigaction(SIGTSTP, nullptr, &g_previous_tstp) != 0) return;
    if (g_previous_tstp.sa_handler != SIG_DFL) return;  // someone else's, or ignored
    sigaction(SIGCONT, nullptr, &g_previous_cont);
    struct sigaction sa = {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = &on_continue_signal;
    sigaction(SIGCONT, &sa, nullptr);
    sa.sa_handler = &on_stop_signal;
    sigaction(SIGTSTP, &sa, nullptr);
    g_job_control = true;
}

void remove_job_control() {
    if (!g_job_control) return;
    sigaction(SIGTSTP, &g_previous_tstp, nullptr);
    sigaction(SIGCONT, &g_previous_cont, nullptr);
    g_resume_raw = 0;
    g_job_control = false;
}

}  // namespace

TerminalKeyboard::TerminalKeyboard(int fd) : fd_(fd), terminal_(isatty(fd) == 1) {}

TerminalKeyboard::~TerminalKeyboard() { stop(); }

bool TerminalKeyboard::key_pressed() {
    if (!terminal_) return false;
    if (watching()) {
        std::lock_guard<std::mutex> lock(mutex_);
        return !keys_.empty();
    }
    // Not watching: a key is pending when the terminal has input to read
    // (in canonical mode, once a line has been entered).
    struct pollfd p = {fd_, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

void TerminalKeyboard::await_key(long long within_ns, const std::atomic<s8>* abort) {
    if (!terminal_) return;
    auto until = std::chrono::steady_clock::now();
    until += within_ns == kWaitForever ? std::chrono::hours(24 * 365)
                                       : std::chrono::nanoseconds(within_ns);
    for (;;) {
        if (abort && abort->load() != 0) return;
        auto now = std::chrono::steady_clock::now();
        if (now >= until) return;
        auto step = std::min<std::chrono::steady_clock::duration>(
            until - now, std::chrono::milliseconds(kAbortLookMs));
        if (watching()) {
            std::unique_lock<std::mutex> lock(mutex_);
            if (key_came_.wait_for(lock, step, [this] { return !keys_.empty(); })) return;
        } else {
            struct pollfd p = {fd_, POLLIN, 0};
            int ms = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(step).count());
            int r = poll(&p, 1, ms);
            if (r == 1 && (p.revents & POLLIN)) return;
            // A terminal that hung up reports it at once: no busy loop.
            if (r == 1) std::this_thread::sleep_for(step);
        }
    }
}

void TerminalKeyboard::set_escape_hook(void (*hook)()) {
    hook_.store(hook);
    if (hook && !watching() && terminal_) start();
    if (!hook) stop();
}

void TerminalKeyboard::start() {
    // A program in the background cannot be typed to, and changing the
    // terminal's mode from there would stop it (SIGTTOU).
    if (tcgetpgrp(fd_) != getpgrp()) return;
    if (tcgetattr(fd_, &saved_) != 0) return;
    if (pipe(wake_) != 0) return;
    static bool exit_hook_registered = false;
    if (!exit_hook_registered) {
        atexit(&at_exit_restore);
        exit_hook_registered = true;
    }
    g_fd = fd_;
    g_saved = saved_;
    add_fatal_restorer(&restore_terminal);
    struct termios raw = saved_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));  // ISIG kept
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    g_raw = raw;
    g_changed = 1;
    tcsetattr(fd_, TCSANOW, &raw);
    install_job_control();
    // The watcher takes no signals: they go to the program's own thread.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    watcher_ = std::thread([this] { watch(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void TerminalKeyboard::stop() {
    if (!watching()) return;
    char c = 0;
    (void)!write(wake_[1], &c, 1);
    watcher_.join();
    close(wake_[0]);
    close(wake_[1]);
    wake_[0] = wake_[1] = -1;
    remove_job_control();
    restore_terminal();
    remove_fatal_restorer(&restore_terminal);
    std::lock_guard<std::mutex> lock(mutex_);
    keys_.clear();
}

bool TerminalKeyboard::more_input_within(int ms) {
    struct pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
        int r = poll(p, 2, ms);
        if (r < 0 && errno == EINTR) continue;
        return r > 0 && (p[0].revents & POLLIN);
    }
}

void TerminalKeyboard::take(const char* bytes, long n, bool more_followed) {
    // An Esc byte that ends what was read, with nothing more within the gap,
    // is the Esc key; an Esc followed at once by more starts another key's
    // escape sequence.
    bool lone_esc = n > 0 && bytes[n - 1] == kEsc && !more_followed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Nobody reads the keys; keep what a key test needs, not everything.
        size_t room = kBufferLimit - std::min(keys_.size(), kBufferLimit);
        keys_.append(bytes, std::min(room, static_cast<size_t>(n)));
    }
    key_came_.notify_all();
    if (lone_esc) {
        if (void (*h)() = hook_.load()) h();
    }
    taken_ += n;
}

void TerminalKeyboard::watch() {
    char buf[64];
    struct pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
        int r = poll(p, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents) return;
        if (!(p[0].revents & POLLIN)) {
            if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return;  // terminal gone
            continue;
        }
        long n = read(fd_, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return;
        bool ends_in_esc = buf[n - 1] == kEsc;
        take(buf, n, ends_in_esc && more_input_within(kSequenceGapMs));
    }
}

}  // namespace platform
