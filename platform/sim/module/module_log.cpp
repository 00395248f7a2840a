#include "platform/sim/module/module_log.h"

#include <cstdio>

namespace modsim {

void ModuleLog::message(const char* stage, u32 baud, const u8* bytes, size_t n) {
    if (!enabled_) return;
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
}

void ModuleLog::answer(u32 baud, u8 byte) { message("answer", baud, &byte, 1); }

void ModuleLog::note(const std::string& text) {
    if (!enabled_) return;
    text_ += "# ";
    text_ += text;
    text_ += '\n';
}

bool ModuleLog::save(const std::string& path, const std::vector<u8>& partial) const {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(text_.data(), 1, text_.size(), f) == text_.size();
    if (enabled_ && !partial.empty()) {
        std::string note = "# unfinished message:";
        char buf[4];
        for (u8 b : partial) {
            snprintf(buf, sizeof buf, " %02X", b);
            note += buf;
        }
        note += '\n';
        ok = ok && fwrite(note.data(), 1, note.size(), f) == note.size();
    }
    return fclose(f) == 0 && ok;
}

}  // namespace modsim
