// The abort end told to the operator. The screen says nothing when Esc or
// Ctrl-C ends a run, and the abort end leaves status 0 and no Exit.trc,
// which a person or a script could take for a run that went well: standard
// error says that the operator aborted the run, at which stage, and that
// no Exit.trc was written; on a terminal the status line says it too.
#pragma once
#include <string>

// "the run was aborted by the operator (Esc or Ctrl-C) at stage binary,
// record 3: ...", for the stage the run was in.
std::string AbortEndText();
// The status line's word, then the screen ended and the text on standard
// error, after the program's name.
void TellAbortEnd();
