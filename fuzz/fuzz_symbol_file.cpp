// The symbol listing "s": any bytes as the listing, read by
// Analyse_Symbol_File with a trace log.
//
// Oracle, from the listing's described format (not from the reader's code):
//  - the result is always 0;
//  - the sizes are shown (on the screen at column 45 of rows 4 to 6, and the
//    same three lines in the trace) exactly when each of the four region
//    symbols is the first word of some line; otherwise nothing at all is
//    written to the screen or the trace;
//  - where each symbol's first line holds a plain value (blanks, an optional
//    0x, at most 8 hexadecimal digits, then a blank or the end), the sizes
//    are the ones those values give.
#include <cctype>
#include <cstdio>
#include <string>

#include "dwl/pc_dwl.h"
#include "fuzz/fuzz_support.h"
#include "platform/screen_model.h"

namespace {

const char* const kNames[4] = {"Image$$RW$$Base", "Image$$RO$$Limit", "Image$$ZI$$Base",
                               "Image$$ZI$$Limit"};
// The reader's line buffer: 255 bytes, so a line is seen up to 254 characters.
constexpr size_t kSeen = 254;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

bool same_ignoring_case(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && !b[i];
}

// The plain hexadecimal value of a symbol line's rest; false when the rest
// is not plainly one.
bool plain_value(const std::string& rest, u32* value) {
    size_t i = 0;
    while (i < rest.size() && blank(rest[i])) ++i;
    if (i + 1 < rest.size() && rest[i] == '0' && (rest[i + 1] == 'x' || rest[i + 1] == 'X')) i += 2;
    u32 v = 0;
    size_t digits = 0;
    for (; i < rest.size() && fuzz::hex_digit(rest[i]) >= 0; ++i, ++digits)
        v = v << 4 | static_cast<u32>(fuzz::hex_digit(rest[i]));
    if (digits == 0 || digits > 8 || (i < rest.size() && !blank(rest[i]))) return false;
    *value = v;
    return true;
}

struct Listing {
    bool found[4] = {};
    bool plain = true;  // every symbol's line holds a plain value
    u32 value[4] = {};
    bool all() const { return found[0] && found[1] && found[2] && found[3]; }
};

Listing model(const std::string& bytes) {
    Listing l;
    for (const std::string& piece : fuzz::dos_lines(bytes)) {
        std::string line = piece.substr(0, kSeen);
        size_t b = 0;
        while (b < line.size() && blank(line[b])) ++b;
        size_t e = b;
        while (e < line.size() && !blank(line[e])) ++e;
        std::string word = line.substr(b, e - b);
        for (int s = 0; s < 4; ++s) {
            if (l.found[s] || !same_ignoring_case(word, kNames[s])) continue;
            l.found[s] = true;
            l.plain = plain_value(line.substr(e), &l.value[s]) && l.plain;
            break;
        }
    }
    return l;
}

std::string shown(const platform::ScreenModel& screen) {
    std::string all;
    for (int row = 1; row <= platform::ScreenModel::kRows; ++row) all += screen.row_text(row);
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    fuzz::InScratch scratch;
    const std::string bytes = fuzz::as_text(data, size);
    fuzz::lay("s", bytes);

    platform::ScreenModel screen;
    platform::Platform p;
    p.screen = &screen;
    platform::Platform previous = platform::install(p);
    DosFile* trc = platform::dos_fopen("dwl.trc", "at");
    FUZZ_CHECK(trc, "the trace cannot be opened");
    s32 result = Analyse_Symbol_File(trc);
    platform::dos_fclose(trc);
    platform::install(previous);

    FUZZ_CHECK(result == 0, "the result is %d, not 0", static_cast<int>(result));
    const std::string trace = fuzz::read("dwl.trc");
    const Listing expected = model(bytes);
    if (!expected.all()) {
        FUZZ_CHECK(trace.empty(), "a symbol is missing, yet the trace holds \"%s\"", trace.c_str());
        FUZZ_CHECK(shown(screen).empty(), "a symbol is missing, yet the screen shows \"%s\"",
                   shown(screen).c_str());
        return 0;
    }

    unsigned drom = 0, rom = 0, ram = 0;
    int end = 0;
    FUZZ_CHECK(sscanf(trace.c_str(), "DROM : %u k\nROM  : %u k\nRAM  : %u k\n%n", &drom, &rom, &ram,
                      &end) == 3 &&
                   static_cast<size_t>(end) == trace.size(),
               "the four symbols are there, but the trace holds \"%s\"", trace.c_str());
    char line[3][40];
    snprintf(line[0], sizeof line[0], "DROM : %u k", drom);
    snprintf(line[1], sizeof line[1], "ROM  : %u k", rom);
    snprintf(line[2], sizeof line[2], "RAM  : %u k", ram);
    for (int row = 1; row <= platform::ScreenModel::kRows; ++row) {
        std::string want = row >= 4 && row <= 6 ? std::string(44, ' ') + line[row - 4] : "";
        FUZZ_CHECK(screen.row_text(row) == want, "screen row %d is \"%s\", not \"%s\"", row,
                   screen.row_text(row).c_str(), want.c_str());
    }
    if (expected.plain) {
        const u32* v = expected.value;  // RW base, RO limit, ZI base, ZI limit
        unsigned want[3] = {(v[2] - v[0]) / 1024, (v[1] + v[2] - v[0]) / 1024,
                            (v[3] - v[0]) / 1024};
        FUZZ_CHECK(drom == want[0] && rom == want[1] && ram == want[2],
                   "sizes %u %u %u, where the listing gives %u %u %u", drom, rom, ram, want[0],
                   want[1], want[2]);
    }
    return 0;
}
