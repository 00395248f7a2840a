// pc_kbhdl: the abort key. Esc and Ctrl-C / Ctrl-Break set EscPressed.
#pragma once
#include <atomic>

#include "platform/types.h"

// Set asynchronously to 1, never cleared during a run; read afresh by
// every wait.
extern std::atomic<s8> EscPressed;

void Install_New_KBD_HDL();
void Install_Old_KBD_HDL();
void reset_kbhdl_state();
