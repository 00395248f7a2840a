// Ctrl-C / Ctrl-Break: a terminal delivers both as SIGINT. The hook runs in
// the signal handler, so it may only store to a lock-free flag.
#include <csignal>

#include "platform/platform.h"

namespace platform {

namespace {
volatile AbortHook g_break_hook = nullptr;
volatile sig_atomic_t g_breaks = 0;
bool g_installed = false;
struct sigaction g_before;  // what SIGINT did before set_break_hook

void on_break(int) {
    g_breaks = g_breaks + 1;
    if (AbortHook hook = g_break_hook) hook();
}
}  // namespace

void set_break_hook(AbortHook hook) {
    g_break_hook = hook;
    struct sigaction sa = {};
    sa.sa_handler = &on_break;
    sigemptyset(&sa.sa_mask);
    // A read or a wait that the signal interrupts goes on; the waits of the
    // run notice the flag themselves.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, g_installed ? nullptr : &g_before);
    g_installed = true;
}

unsigned break_count() { return static_cast<unsigned>(g_breaks); }

void clear_break_hook() {
    if (!g_installed) return;
    // Only while the break handler is still the signal's: a handler put in
    // after it stays.
    struct sigaction now = {};
    if (sigaction(SIGINT, nullptr, &now) == 0 && now.sa_handler == &on_break)
        sigaction(SIGINT, &g_before, nullptr);
    g_installed = false;
    g_break_hook = nullptr;
}

}  // namespace platform
