#include "common/config/port_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/config/number_scan.h"
#include "platform/dosfile.h"

using platform::DosFile;

namespace {

const char kPortFile[] = "COM.CNF";

// The ports that have an address without COM.CNF (0x3F8, 0x2F8, 0x3E8, 0x2E8).
constexpr int kPortsWithDefaults = 4;
// A line buffer of 10 bytes: an entry is at most 9 characters of its line.
constexpr size_t kEntryChars = 9;
// How much of a line that goes on past its entry is kept to be shown.
constexpr size_t kShownLineChars = 80;

bool line_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A text for a one-line message: its line end dropped, control characters
// and NUL bytes as \xNN, so that it never breaks the line it is shown in.
std::string escaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' && i + 1 == text.size()) break;
        if (c < 0x20 || c == 0x7F) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// One line's entry as the line buffer holds it, and whether the line went
// on past it with more than blanks.
struct PortEntry {
    std::string text;     // at most 9 characters, the newline included when it fits
    std::string line;     // the line as read, up to kShownLineChars, for a refusal
    bool longer = false;  // text other than blanks past the ninth character
    bool nul = false;     // a NUL byte in the line
};

// The next entry of the file; false at the end of the text.
bool read_entry(DosFile* f, PortEntry* e) {
    *e = PortEntry{};
    int c = EOF;
    while (e->text.size() < kEntryChars && (c = f->getc()) != EOF) {
        e->text += static_cast<char>(c);
        if (c == 0) e->nul = true;
        if (c == '\n') break;
    }
    if (e->text.empty()) return false;
    e->line = e->text;
    if (c == '\n' || e->text.size() < kEntryChars) return true;
    // Nine characters without a newline: the rest of the line is no entry.
    while ((c = f->getc()) != EOF && c != '\n') {
        if (c == 0) e->nul = true;
        if (!line_blank(static_cast<char>(c))) e->longer = true;
        if (e->line.size() < kShownLineChars) e->line += static_cast<char>(c);
    }
    if (c == '\n') e->line += '\n';
    return true;
}

PortFileReading refused(PortFile file, std::string shown, std::string why) {
    PortFileReading r;
    r.file = file;
    r.refused = true;
    r.shown = std::move(shown);
    r.why = std::move(why);
    return r;
}

// dwl's line for a COM.CNF that is there but is no file it can read.
PortFileReading unusable(const std::string& why) {
    return refused(PortFile::Unusable, why + ".\r\n", why);
}

// A COM.CNF that is there but is no file of addresses.
bool port_file_unusable(PortFileReading* r) {
    const std::string name = kPortFile;
    switch (platform::dos_file_kind(kPortFile)) {
        case platform::DosFileKind::Folder:
            *r = unusable(name + " is a folder, not a file of port addresses");
            return true;
        case platform::DosFileKind::Device:
            *r = unusable(name + " is a device, not a file of port addresses");
            return true;
        case platform::DosFileKind::Missing:
        case platform::DosFileKind::Regular:
        case platform::DosFileKind::Stream: break;
    }
    return false;
}

}  // namespace

PortFileReading ReadPortFile(int count, u16* ComBase) {
    PortFileReading r;
    if (port_file_unusable(&r)) return r;
    DosFile* f = platform::dos_fopen(kPortFile, "rt");
    if (!f) {
        int error = errno;
        if (platform::dos_file_kind(kPortFile) != platform::DosFileKind::Missing)
            return unusable(std::string(kPortFile) + " cannot be read (" +
                            platform::dos_open_error_text(error) + ")");
        r.file = PortFile::Missing;
        r.refused = count > kPortsWithDefaults;
        if (r.refused)
            r.why = std::string(kPortFile) + " is missing, and only ports 1 to " +
                    std::to_string(kPortsWithDefaults) + " have default addresses";
        return r;
    }
    std::string last;  // the text most recently read
    for (int i = 0; i < count; ++i) {
        PortEntry e;
        const std::string line = "line " + std::to_string(i + 1);
        if (!read_entry(f, &e)) {
            bool error = f->read_error();
            platform::dos_fclose(f);
            if (error)
                return unusable(std::string(kPortFile) + " cannot be read (" + strerror(EIO) + ")");
            return refused(
                PortFile::Invalid, last,
                std::string(kPortFile) + " has no " + line + " for port " + std::to_string(i + 1));
        }
        last = e.text;
        const char* problem = nullptr;
        unsigned long long address = 0;
        bool blank = false;
        if (e.nul) {
            problem = "holds a NUL byte";
        } else if (e.longer) {
            problem = "goes on past the ninth character";
            last = e.line;
        } else {
            blank = *skip_space(e.text.c_str()) == 0;
            // An address beyond 16 bits is no I/O address: refused, not cut.
            if (!blank && !scan_hex(e.text.c_str(), &address))
                problem = "is not a hexadecimal address";
            else if (address > 0xFFFF)
                problem = "is beyond 16 bits";
        }
        if (problem) {
            platform::dos_fclose(f);
            std::string why = line + ", \"" + escaped(e.line) + "\", " + problem;
            // A NUL byte would cut the text on the screen: the reason instead.
            if (e.nul) last = std::string(kPortFile) + " " + line + " holds a NUL byte.\r\n";
            return refused(PortFile::Invalid, last, why);
        }
        if (!blank) ComBase[i] = static_cast<u16>(address);
    }
    platform::dos_fclose(f);
    return r;
}
