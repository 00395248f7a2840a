// The FLASH chips a module's downloader reports, by type code: the name the
// run shows and the size that fixes the end of the image transfer (and, in
// the simulated module, its chip's size).
#pragma once
#include "platform/types.h"

namespace protocol {

struct FlashType {
    u8 code;
    const char* name;
    u32 kbytes;
};

constexpr int kFlashTypeCount = 33;
// Row k has code k; row 0 stands for "no chip" ("", 0 k).
extern const FlashType kFlashTypes[kFlashTypeCount];

// The chip of a type code; nullptr for 0 and for codes beyond the table,
// which the run lists as unknown.
const FlashType* flash_type(int code);

}  // namespace protocol
