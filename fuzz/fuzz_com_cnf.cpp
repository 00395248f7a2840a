// "COM.CNF": the first byte of the input chooses the module count (0 to 17),
// the rest is the file; the command line "-C <count> -RAM ram.bin" is read
// by ReadCommandLine.
//
// Oracle, from the file's described format (each entry at most 9
// characters of a line, a longer line read as several entries):
//  - a count above 16, or an entry among the first <count> that is missing
//    or does not begin with a hexadecimal number (blank entries aside), is
//    refused, with "Not a valid COM address." for the entries;
//  - an accepted file gives each port exactly the address its entry
//    writes, and a blank entry keeps the port's default;
//  - entries that each give a 16-bit address whose 8 registers neither wrap
//    past 0xFFFF nor meet another port's are accepted;
//  - every refusal says why on the screen.
#include <cstdio>
#include <string>
#include <vector>

#include "dwl/pc_dwl.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr size_t kEntryChars = 9;  // the 10-byte line buffer of an entry
constexpr int kMaxCount = 16;
constexpr unsigned long long kTooWide = 0x10000;

bool space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

struct Entry {
    bool blank = false;
    bool number = false;
    unsigned long long value = 0;  // saturates at kTooWide
};

Entry read_entry(const std::string& text) {
    Entry e;
    size_t i = 0;
    while (i < text.size() && space(text[i])) ++i;
    if (i == text.size()) {
        e.blank = true;
        return e;
    }
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        fuzz::hex_digit(text[i + 2]) >= 0)
        i += 2;
    for (; i < text.size() && fuzz::hex_digit(text[i]) >= 0; ++i) {
        e.number = true;
        e.value = e.value * 16 + static_cast<unsigned>(fuzz::hex_digit(text[i]));
        if (e.value > kTooWide) e.value = kTooWide;
    }
    return e;
}

// Whether ports at these addresses can each have their own 8 registers.
bool separate_windows(const std::vector<unsigned long long>& bases) {
    for (size_t a = 0; a < bases.size(); ++a) {
        if (bases[a] + 8 > kTooWide) return false;
        for (size_t b = 0; b < a; ++b)
            if (bases[a] < bases[b] + 8 && bases[b] < bases[a] + 8) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size == 0) return 0;
    fuzz::InScratch scratch;
    const int count = data[0] % (kMaxCount + 2);
    const std::string file = fuzz::as_text(data + 1, size - 1);
    fuzz::lay("COM.CNF", file);
    fuzz::lay("ram.bin", "program");

    reset_all_state();
    const RunConfig defaults = run;
    fuzz::ScreenRecord screen;
    platform::Platform p;
    p.screen = &screen;
    platform::Platform previous = platform::install(p);
    std::string count_word = std::to_string(count);
    const char* args[] = {"dwl", "-C", count_word.c_str(), "-RAM", "ram.bin", nullptr};
    char** argv = const_cast<char**>(args);
    MainLocals m;
    const bool accepted = ReadCommandLine(5, argv, m) == CmdLine::Run;
    platform::install(previous);

    FUZZ_CHECK(accepted || !screen.written.empty(), "a refusal that says nothing");
    if (count > kMaxCount) {
        FUZZ_CHECK(!accepted, "a count of %d is accepted", count);
        return 0;
    }
    const std::vector<std::string> entries = fuzz::dos_lines(file, kEntryChars);
    bool valid = true;
    std::vector<unsigned long long> bases;
    for (int i = 0; i < count; ++i) {
        Entry e = i < static_cast<int>(entries.size()) ? read_entry(entries[static_cast<size_t>(i)]) : Entry{};
        if (i >= static_cast<int>(entries.size()) || (!e.blank && !e.number)) {
            FUZZ_CHECK(!accepted, "port %d has no valid entry, yet the file is accepted", i + 1);
            // Unless an earlier entry was refused for another reason.
            if (!valid || !separate_windows(bases)) return 0;
            const std::string tail = "Not a valid COM address.\r\n";
            FUZZ_CHECK(screen.written.size() >= tail.size() &&
                           screen.written.compare(screen.written.size() - tail.size(), tail.size(),
                                                  tail) == 0,
                       "a bad entry refused without \"Not a valid COM address.\"");
            return 0;
        }
        if (e.number) valid = valid && e.value < kTooWide;
        bases.push_back(e.blank ? defaults.ComBase[i] : e.value);
        if (accepted && run.ComBase[i] != bases.back()) {
            char wanted[32] = "more than 16 bits";
            if (bases.back() < kTooWide) snprintf(wanted, sizeof wanted, "0x%llX", bases.back());
            fuzz::fail("port %d is at 0x%X, but its entry \"%s\" gives %s", i + 1, run.ComBase[i],
                       entries[static_cast<size_t>(i)].c_str(), wanted);
        }
    }
    if (valid && separate_windows(bases))
        FUZZ_CHECK(accepted, "every entry is a good address, yet the file is refused: \"%s\"",
                   screen.written.c_str());
    return 0;
}
