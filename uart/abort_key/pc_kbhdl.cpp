// pc_kbhdl: the abort key.
#include "uart/abort_key/pc_kbhdl.h"

// Both hooks just store to one atomic flag that the port loops poll, so an abort takes effect at a
// loop's next look.
std::atomic<s8> EscPressed{0};
KbdState kbd;

static_assert(std::atomic<s8>::is_always_lock_free, "EscPressed is stored from a signal handler");

namespace {
void on_break() { CBreak_Hdl(); }
}  // namespace

void KbdHandler() { EscPressed.store(1); }

int CBreak_Hdl() {
    EscPressed.store(1);
    return 1;
}

void Install_New_KBD_HDL() {
    platform::AbortHook previous = platform::set_escape_hook(&KbdHandler);
    // Installed twice, the handler in force before is still the first one's.
    if (previous != &KbdHandler) kbd.OldKbdHandler = previous;
    platform::set_break_hook(&on_break);
    kbd.CBreakInstalled = true;
}

void Install_Old_KBD_HDL() {
    platform::set_escape_hook(kbd.OldKbdHandler);
    kbd.OldKbdHandler = nullptr;
}

void reset_kbhdl_state() {
    // Has to run before kbd is reset below, which would lose the saved hook.
    Install_Old_KBD_HDL();
    if (kbd.CBreakInstalled) platform::clear_break_hook();
    // Cleared after the hooks are detached, so a late key press does not set it again.
    EscPressed.store(0);
    kbd = KbdState{};
}
