/*
 * Reads one line into a local buffer, cuts it to its first word on request, then copies what fits
 * to the caller.
 */
#include "common/config/line_reader.h"

#include <cstring>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

void TraceMsg(const char* Msg) { (void)Msg; }

int fscanUncomment(platform::DosFile* InFileLog, char* string, u8 Scan, int size) {
    if (!InFileLog || !string || size <= 0) return 0;
    char line[1024];
    if (!InFileLog->gets(line, sizeof line)) return 0;
    TraceMsg(line);
    if (Scan) {
        const char* p = line;
        while (*p && is_blank(*p)) ++p;
        // A line of blanks alone has no word and is passed on whole.
        if (*p) {
            size_t n = 0;
            while (p[n] && !is_blank(p[n])) ++n;
            // Source and target overlap after leading blanks, which memcpy does not allow.
            memmove(line, p, n);
            line[n] = 0;
        }
    }
    // A smaller buffer gets the start of the line only.
    size_t n = strlen(line);
    // One byte stays for the terminator: with size 4, "COM1" gives "COM".
    if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
    memcpy(string, line, n);
    string[n] = 0;
    return 1;
}

int fscanUncomment(platform::DosFile* InFileLog, char* string, u8 Scan) {
    return fscanUncomment(InFileLog, string, Scan, 1024);
}
