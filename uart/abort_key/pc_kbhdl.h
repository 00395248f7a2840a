// pc_kbhdl: the abort key. Esc and Ctrl-C / Ctrl-Break set EscPressed.
//
// Esc is watched by the platform's keyboard (Keyboard::set_escape_hook);
// Ctrl-C and Ctrl-Break reach the flag through a SIGINT handler, which
// keeps the program running. Both only ever store 1.
#pragma once
#include <atomic>

#include "platform/platform.h"
#include "platform/types.h"

// Set asynchronously to 1, never cleared during a run; read afresh by
// every wait.
extern std::atomic<s8> EscPressed;

struct KbdState {
    // The keyboard whose Esc watch Install_New_KBD_HDL started, so that
    // Install_Old_KBD_HDL stops that very one.
    platform::Keyboard* OldKbdHandler = nullptr;
    bool CBreakInstalled = false;
};
extern KbdState kbd;

// Starts watching Esc on the current platform's keyboard and installs
// CBreak_Hdl for SIGINT (Ctrl-C, and Ctrl-Break, which a terminal delivers
// as SIGINT).
void Install_New_KBD_HDL();
// Stops watching Esc (the keyboard puts the terminal back). The Ctrl-Break
// handler stays in place.
void Install_Old_KBD_HDL();
// The escape hook: Esc has been pressed.
void KbdHandler();
// The Ctrl-Break handler: sets the flag; returns 1, the program goes on.
int CBreak_Hdl();
// Flag and state back to the program's start: an Esc watch still running
// is stopped and a Ctrl-Break handler left installed goes back to the
// default action.
void reset_kbhdl_state();
