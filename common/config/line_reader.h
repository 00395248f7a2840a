// The line reader of the symbol listing and the parameter files.
#pragma once
#include "platform/dosfile.h"
#include "platform/types.h"

// Reads the next line (at most 1023 characters, line feed kept) into
// string (at least 1024 bytes); with Scan not 0 keeps only its first word.
// Result 0 at the end of the file (string unchanged), else 1.
int fscanUncomment(platform::DosFile* InFileLog, char* string, u8 Scan);
// The same for a caller whose buffer holds only size bytes.
int fscanUncomment(platform::DosFile* InFileLog, char* string, u8 Scan, int size);
// Trace hook for each line read; has no effect.
void TraceMsg(const char* Msg);
