// Error and warning reports of the parameter programming. Each report is
// counted (the counts decide the driver's verdict) and written, with a line
// feed after it, to the error stream: the trace log when the driver was
// given one, else standard error. The stream is flushed at once so that the
// trace log is complete even if the run is cut short.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "eeprom/pc_eepro.h"

namespace {

// Formats into the 1024-character report buffer; a text that does not fit
// (a long parameter text above all) is formatted again at its full length
// instead of being cut, so the trace log keeps the whole report.
void write_report(const char* strFormat, va_list args) {
    if (!e2p.pErrorFile) e2p.pErrorFile = DosFile::standard_error();
    char strMsgBuffer[1024];
    strMsgBuffer[0] = 0;
    std::string longText;
    const char* text = strMsgBuffer;
    if (strFormat && strFormat[0]) {
        va_list again;
        va_copy(again, args);
        int n = vsnprintf(strMsgBuffer, sizeof strMsgBuffer, strFormat, args);
        if (n >= static_cast<int>(sizeof strMsgBuffer)) {
            longText.resize(static_cast<size_t>(n) + 1);
            vsnprintf(&longText[0], longText.size(), strFormat, again);
            longText.resize(static_cast<size_t>(n));
            text = longText.c_str();
        } else if (n < 0) {
            strMsgBuffer[0] = 0;
        }
        va_end(again);
    }
    e2p.pErrorFile->write(text);
    e2p.pErrorFile->write("\n");
    e2p.pErrorFile->flush();
}

// One more report. The counters are 16-bit: they stop at 32767 rather than
// wrap, which would turn many warnings into a negative count or into none
// at all (65536 warnings read as "OK").
void count(s16& counter) {
    if (counter < INT16_MAX) ++counter;
}

}  // namespace

void pc_DisplayError(const char* strFormat, ...) {
    count(e2p.nNbError);
    va_list args;
    va_start(args, strFormat);
    write_report(strFormat, args);
    va_end(args);
}

void pc_DisplayWarning(const char* strFormat, ...) {
    count(e2p.nNbWarning);
    va_list args;
    va_start(args, strFormat);
    write_report(strFormat, args);
    va_end(args);
}

// The readers' trace hook. It emits nothing, so the text is not even
// formatted.
void pc_Display(const char* strFormat, ...) { (void)strFormat; }
