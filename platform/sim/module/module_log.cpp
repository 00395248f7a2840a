/*
 * Collects a log as text in memory and saves it on request. Messages, answers and notes are
 * appended through line, which takes back a line that runs out of memory and then accepts no more,
 * so the text holds whole lines only.
 */
#include "platform/sim/module/module_log.h"

#include <cstdio>
#include <new>

namespace modsim {

namespace {
const char kCutNote[] = "# the log stops here: not enough memory to hold more of it\n";
}

template <typename Add>
void ModuleLog::line(Add add) {
    if (!enabled_ || cut_) return;
    const size_t before = text_.size();
    try {
        add();
    } catch (const std::bad_alloc&) {
        text_.resize(before);  // shrinking allocates nothing
        cut_ = true;
    }
}

void ModuleLog::message(const char* stage, u32 baud, const u8* bytes, size_t n) {
    line([&] {
        static const char kHex[] = "0123456789ABCDEF";
        text_ += stage;
        text_ += '\t';
        text_ += std::to_string(baud);
        text_ += '\t';
        for (size_t i = 0; i < n; ++i) {
            if (i) text_ += ' ';
            text_ += kHex[bytes[i] >> 4];
            text_ += kHex[bytes[i] & 15];
        }
        text_ += '\n';
    });
}

void ModuleLog::answer(u32 baud, u8 byte) { message("answer", baud, &byte, 1); }

void ModuleLog::note(const std::string& text) {
    line([&] {
        text_ += "# ";
        text_ += text;
        text_ += '\n';
    });
}

bool ModuleLog::save(const std::string& path, const std::vector<u8>& partial) const {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(text_.data(), 1, text_.size(), f) == text_.size();
    if (cut_) {
        // The cut note is a constant, so writing it needs no string to be built when memory has
        // already run out.
        ok = ok && fputs(kCutNote, f) >= 0;
    } else if (enabled_ && !partial.empty()) {
        std::string note = "# unfinished message:";
        // Room for a blank, two hex digits and the terminating null.
        char buf[4];
        for (u8 b : partial) {
            snprintf(buf, sizeof buf, " %02X", b);
            note += buf;
        }
        note += '\n';
        ok = ok && fwrite(note.data(), 1, note.size(), f) == note.size();
    }
    // Closes the file whatever happened before, and counts a failed close as a failed save.
    return fclose(f) == 0 && ok;
}

}  // namespace modsim
