// pc_kbhdl: the abort key. Esc and Ctrl-C / Ctrl-Break set EscPressed.
//
// Esc is watched by the platform's keyboard (platform::set_escape_hook);
// Ctrl-C and Ctrl-Break reach the flag through the platform's break hook
// (platform::set_break_hook), which keeps the program running. Both only
// ever store 1.
#pragma once
#include <atomic>

#include "platform/platform.h"
#include "platform/types.h"

// Set asynchronously to 1, never cleared during a run; read afresh by
// every wait.
extern std::atomic<s8> EscPressed;

struct KbdState {
    // The escape hook in force before Install_New_KBD_HDL (none, in a
    // run), which Install_Old_KBD_HDL puts back; the platform stops the
    // watch on the very keyboard that had it.
    platform::AbortHook OldKbdHandler = nullptr;
    bool CBreakInstalled = false;
};
extern KbdState kbd;

// Starts watching Esc on the current platform's keyboard and makes
// CBreak_Hdl the break hook (Ctrl-C, and Ctrl-Break, which a terminal
// delivers as the same signal).
void Install_New_KBD_HDL();
// Stops watching Esc (the keyboard puts the terminal back). The Ctrl-Break
// handler stays in place.
void Install_Old_KBD_HDL();
// The escape hook: Esc has been pressed.
void KbdHandler();
// The Ctrl-Break handler: sets the flag; returns 1, the program goes on.
int CBreak_Hdl();
// Flag and state back to the program's start: an Esc watch still running
// is stopped and a Ctrl-Break handler left installed is removed (the
// signal does what it did before).
void reset_kbhdl_state();
