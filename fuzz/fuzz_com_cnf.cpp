// "COM.CNF": the first byte of the input chooses the module count (0 to 17),
// the rest is the file; the command line "-C <count> -RAM ram.bin" is read
// by ReadCommandLine.
//
// Oracle, from the file's described format (one entry a line, at most 9
// characters of it; past them only blanks and a CR):
//  - a count above 16, or an entry among the first <count> that is missing,
//    does not begin with a hexadecimal number (blank entries aside), whose
//    line goes on past its ninth character with other text, or whose line
//    holds a NUL byte, is refused, with "Not a valid COM address." for the
//    entries;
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
bool line_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// One line of the file as a DOS text-mode reader gets it (carriage returns
// dropped, 0x1A ends the text), cut to its entry.
struct Line {
    std::string entry;    // its first 9 characters, the newline included if it fits
    bool longer = false;  // other text than blanks past them
    bool nul = false;     // a NUL byte anywhere in the line
};

std::vector<Line> lines_of(const std::string& bytes) {
    std::vector<std::string> texts(1);
    for (char c : bytes) {
        if (c == '\r') continue;
        if (c == 0x1A) break;
        texts.back() += c;
        if (c == '\n') texts.emplace_back();
    }
    if (texts.back().empty()) texts.pop_back();
    std::vector<Line> lines;
    for (const std::string& t : texts) {
        Line l;
        l.entry = t.substr(0, kEntryChars);
        for (size_t i = kEntryChars; i < t.size(); ++i)
            if (t[i] != '\n' && !line_blank(t[i])) l.longer = true;
        l.nul = t.find('\0') != std::string::npos;
        lines.push_back(l);
    }
    return lines;
}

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
    const std::vector<Line> lines = lines_of(file);
    bool valid = true;
    std::vector<unsigned long long> bases;
    for (int i = 0; i < count; ++i) {
        const bool there = i < static_cast<int>(lines.size());
        const Line line = there ? lines[static_cast<size_t>(i)] : Line{};
        Entry e = read_entry(line.entry);
        if (!there || line.longer || line.nul || (!e.blank && !e.number)) {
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
                       line.entry.c_str(), wanted);
        }
    }
    if (valid && separate_windows(bases))
        FUZZ_CHECK(accepted, "every entry is a good address, yet the file is refused: \"%s\"",
                   screen.written.c_str());
    return 0;
}
