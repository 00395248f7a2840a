// pc_kbhdl: the abort key.
#include "uart/abort_key/pc_kbhdl.h"

#include <csignal>

std::atomic<s8> EscPressed{0};
KbdState kbd;

static_assert(std::atomic<s8>::is_always_lock_free, "EscPressed is stored from a signal handler");

namespace {
void on_sigint(int) { CBreak_Hdl(); }
}  // namespace

void KbdHandler() { EscPressed.store(1); }

int CBreak_Hdl() {
    EscPressed.store(1);
    return 1;
}

void Install_New_KBD_HDL() {
    if (platform::Keyboard* k = platform::current().keyboard) {
        k->set_escape_hook(&KbdHandler);
        kbd.OldKbdHandler = k;
    }
    struct sigaction sa = {};
    sa.sa_handler = &on_sigint;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    kbd.CBreakInstalled = true;
}

void Install_Old_KBD_HDL() {
    if (kbd.OldKbdHandler) kbd.OldKbdHandler->set_escape_hook(nullptr);
    kbd.OldKbdHandler = nullptr;
}

void reset_kbhdl_state() {
    Install_Old_KBD_HDL();
    if (kbd.CBreakInstalled) signal(SIGINT, SIG_DFL);
    EscPressed.store(0);
    kbd = KbdState{};
}
