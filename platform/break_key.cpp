// Ctrl-C / Ctrl-Break: a terminal delivers both as SIGINT, which the fatal
// signals' handler hands to on_break while a hook is set. It runs in the
// signal handler, so it and the hook may only store to lock-free flags.
#include "platform/fatal_signals.h"
#include "platform/platform.h"

namespace platform {

namespace {
volatile AbortHook g_break_hook = nullptr;
volatile sig_atomic_t g_breaks = 0;

void on_break() {
    g_breaks = g_breaks + 1;
    if (AbortHook hook = g_break_hook) hook();
}
}  // namespace

void set_break_hook(AbortHook hook) {
    g_break_hook = hook;
    set_interrupt_hook(&on_break);
}

unsigned break_count() { return static_cast<unsigned>(g_breaks); }

void clear_break_hook() {
    set_interrupt_hook(nullptr);
    g_break_hook = nullptr;
}

}  // namespace platform
