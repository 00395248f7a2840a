// What a module received and answered, one line per message:
//   <stage> TAB <line rate in baud> TAB <bytes as upper-case hex pairs>
// The module's own bytes are lines of their own: "flash-type" for the
// FLASH type byte, "answer" for every answer byte. Lines that begin with
// "# " are notes (a decoded start record, a fault the module committed,
// why it stopped). A log that no longer fits in memory stops where it is,
// with a note, instead of ending the program: the run goes on.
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
    // Whether the log stopped early for want of memory.
    bool cut() const { return cut_; }
    // The log, then a note of the bytes of an unfinished message, if any,
    // or of where it was cut.
    bool save(const std::string& path, const std::vector<u8>& partial = {}) const;

private:
    // Appends a whole line built by `add`, or, when memory runs out while
    // it is built, drops that line and stops the log.
    template <typename Add>
    void line(Add add);

    bool enabled_ = true;
    bool cut_ = false;
    std::string text_;
};

}  // namespace modsim
