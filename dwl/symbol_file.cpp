// The ROM and RAM sizes of the image, from the linker's region symbols in
// the symbol listing "s".
#include <strings.h>
#include <cstdlib>
#include <cstring>

#include "dwl/pc_dwl.h"
#include "platform/platform.h"

namespace {

const char SymFileName[] = "s";
constexpr int kSymbols = 4;
// In the order of the NotFound bits.
const char* const kSymbolNames[kSymbols] = {
    "Image$$RW$$Base",   // RamBase
    "Image$$RO$$Limit",  // RomLimit
    "Image$$ZI$$Base",   // ZeroBase
    "Image$$ZI$$Limit",  // ZeroLimit
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// A size line on the screen at (45, row), then the same in the trace.
void report(int row, const char* label, u32 kilobytes, DosFile* Trc) {
    int kb = static_cast<int>(kilobytes);
    platform::gotoxy(45, row);
    platform::cprintf("%s : %i k", label, kb);
    platform::dos_fprintf(Trc, "%s : %i k\n", label, kb);
}

}  // namespace

s32 Analyse_Symbol_File(DosFile* Trc) {
    DosFile* file = platform::dos_fopen(SymFileName, "rt");
    if (!file) return 0;

    u32 value[kSymbols] = {};
    u8 NotFound = 0x0F;
    // Lines are cut to the buffer; the symbols of interest are on short lines.
    char String[255];
    while (NotFound != 0 && fscanUncomment(file, String, 0, sizeof String)) {
        // First word of the line, then what follows it.
        char* word = String;
        while (*word && is_blank(*word)) ++word;
        char* rest = word;
        while (*rest && !is_blank(*rest)) ++rest;
        size_t word_len = static_cast<size_t>(rest - word);
        if (word_len == 0) continue;

        for (int s = 0; s < kSymbols; ++s) {
            if (!(NotFound & (1u << s))) continue;
            if (strlen(kSymbolNames[s]) != word_len ||
                strncasecmp(word, kSymbolNames[s], word_len) != 0)
                continue;
            NotFound = static_cast<u8>(NotFound & ~(1u << s));
            // The hexadecimal value after the name, "0x" optional; a line
            // without one counts the symbol as found with the value 0.
            value[s] = static_cast<u32>(strtoul(rest, nullptr, 16));
            break;
        }
    }
    platform::dos_fclose(file);
    if (NotFound != 0) return 0;

    u32 RamBase = value[0], RomLimit = value[1], ZeroBase = value[2], ZeroLimit = value[3];
    report(4, "DROM", (ZeroBase - RamBase) / 1024, Trc);
    report(5, "ROM ", (RomLimit + ZeroBase - RamBase) / 1024, Trc);
    report(6, "RAM ", (ZeroLimit - RamBase) / 1024, Trc);
    return 0;
}
