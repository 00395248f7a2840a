// What every fuzz target shares: the way an oracle reports a finding, the
// scratch folder each input runs in, and the lines of a text file as the
// readers get them.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/types.h"

namespace fuzz {

// An oracle does not hold: prints what and aborts, so that libFuzzer keeps
// the input (and the replay runner fails).
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

#define FUZZ_CHECK(condition, ...)                   \
    do {                                             \
        if (!(condition)) ::fuzz::fail(__VA_ARGS__); \
    } while (0)

// The input's bytes as a string.
inline std::string as_text(const u8* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// One input's stay in the scratch folder: while it lives, the current
// directory is an empty folder of this process (made on first use under
// /tmp, removed at exit); when it ends, the folder is emptied again and the
// previous directory restored, so that nothing an input left can reach the
// next one and libFuzzer's own files land where it was started.
class InScratch {
public:
    InScratch();
    ~InScratch();
    InScratch(const InScratch&) = delete;
    InScratch& operator=(const InScratch&) = delete;
};

// Writes a file (relative to the current directory; parent folders made as
// needed), dated 15 March 2002 14:07 local time so that what the run sends
// about it does not depend on when it runs.
void lay(const std::string& name, const std::string& bytes);
bool exists(const std::string& name);
std::string read(const std::string& name);  // "" when it cannot be read

// The text as a DOS text-mode reader gets it, a buffer of piece + 1 bytes
// at a time: carriage returns dropped, a byte 0x1A ends the text, a line is
// read up to and including its line feed and a longer one in pieces of
// `piece` characters. Each piece is cut at its first NUL, as the readers
// see C strings.
std::vector<std::string> dos_lines(const std::string& bytes, size_t piece = 1023);

// The value of a hexadecimal digit, -1 for any other character.
int hex_digit(char c);

// Occurrences of a text in another.
size_t count_of(const std::string& text, const std::string& what);

// Every text written to the screen, in order (progress texts included; a
// clear is a form feed).
class ScreenRecord : public platform::Screen {
public:
    void clear() override { written += "\f"; }
    void gotoxy(int, int) override {}
    void write(const char* text) override { written += text; }
    std::string written;
};

}  // namespace fuzz
