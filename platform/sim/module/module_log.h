// What a module received and answered, one line per message:
//   <stage> TAB <line rate in baud> TAB <bytes as upper-case hex pairs>
// The module's own bytes are lines of their own: "flash-type" for the
// FLASH type byte, "answer" for every answer byte. Lines that begin with
// "# " are notes (a decoded start record, a fault the module committed,
// why it stopped).
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "platform/types.h"

namespace modsim {

class ModuleLog {
public:
    void set_enabled(bool on) { enabled_ = on; }
    bool enabled() const { return enabled_; }
    void message(const char* stage, u32 baud, const u8* bytes, size_t n);
    void answer(u32 baud, u8 byte);
    void note(const std::string& text);
    const std::string& text() const { return text_; }
    // The log, then a note of the bytes of an unfinished message, if any.
    bool save(const std::string& path, const std::vector<u8>& partial = {}) const;

private:
    bool enabled_ = true;
    std::string text_;
};

}  // namespace modsim
