#include "protocol/flash_types.h"

namespace protocol {

// clang-format off
constexpr FlashType kFlashTypes[kFlashTypeCount] = {
    {.code = 0,  .name = "",                        .kbytes = 0},
    {.code = 1,  .name = "AMD 29LV400T",            .kbytes = 512},
    {.code = 2,  .name = "AMD 29LV400B",            .kbytes = 512},
    {.code = 3,  .name = "AMD 29LV800T",            .kbytes = 1024},
    {.code = 4,  .name = "AMD 29LV800B",            .kbytes = 1024},
    {.code = 5,  .name = "AMD 29F800B",             .kbytes = 1024},
    {.code = 6,  .name = "AMD DUAL BANK 16MB",      .kbytes = 2048},
    {.code = 7,  .name = "Unknown AMD",             .kbytes = 1024},
    {.code = 8,  .name = "FUJ MBM29LV400T",         .kbytes = 512},
    {.code = 9,  .name = "FUJ MBM29LV400B",         .kbytes = 512},
    {.code = 10, .name = "FUJ MBM29LV800T",         .kbytes = 1024},
    {.code = 11, .name = "FUJ MBM29LV800B",         .kbytes = 1024},
    {.code = 12, .name = "FUJ MBM29F800B",          .kbytes = 1024},
    {.code = 13, .name = "ATMEL AT49BV8192",        .kbytes = 1024},
    {.code = 14, .name = "TOSHIBA TC58FVT800",      .kbytes = 1024},
    {.code = 15, .name = "TOSHIBA TC58FVB800",      .kbytes = 1024},
    {.code = 16, .name = "TOSHIBA TH50VSF1480AASB", .kbytes = 2048},
    {.code = 17, .name = "TOSHIBA TH50VSF2580AASB", .kbytes = 4096},
    {.code = 18, .name = "THOMSON M29R800T",        .kbytes = 1024},
    {.code = 19, .name = "THOMSON M29R800B",        .kbytes = 1024},
    {.code = 20, .name = "INTEL E28F800BE-T",       .kbytes = 1024},
    {.code = 21, .name = "INTEL TE28F160C3",        .kbytes = 2048},
    {.code = 22, .name = "INTEL TE28F320C3",        .kbytes = 4096},
    {.code = 23, .name = "SST 34VF1621",            .kbytes = 2048},
    {.code = 24, .name = "SHARP LH28F800BGET",      .kbytes = 1024},
    {.code = 25, .name = "SHARP LH28F800BGEB",      .kbytes = 1024},
    {.code = 26, .name = "SHARP LH28F800SGHET",     .kbytes = 1024},
    {.code = 27, .name = "SHARP LH28F800SGHEB",     .kbytes = 1024},
    {.code = 28, .name = "SHARP 16 MBYTES LRS1360", .kbytes = 2048},
    {.code = 29, .name = "Unknown SHARP",           .kbytes = 1024},
    {.code = 30, .name = "MITSU M5M29FT800VP",      .kbytes = 1024},
    {.code = 31, .name = "MITSU M5M29FB800VP",      .kbytes = 1024},
    {.code = 32, .name = "Unknown MITSU",           .kbytes = 1024},
};
// clang-format on

namespace {

// Row k has code k; row 0 is no chip; every chip has a name and is 512,
// 1024, 2048 or 4096 k (a size the end address, kbytes * 1024 - 4, and the
// screen's "%lu k" both take).
constexpr bool rows_sound() {
    if (kFlashTypes[0].code != 0 || kFlashTypes[0].name[0] != 0 || kFlashTypes[0].kbytes != 0)
        return false;
    for (int k = 1; k < kFlashTypeCount; ++k) {
        const FlashType& t = kFlashTypes[k];
        u32 s = t.kbytes;
        if (t.code != k || t.name[0] == 0) return false;
        if (s != 512 && s != 1024 && s != 2048 && s != 4096) return false;
    }
    return true;
}
static_assert(rows_sound(), "row k is code k, each chip named and of a FLASH size");

}  // namespace

const FlashType* flash_type(int code) {
    return code > 0 && code < kFlashTypeCount ? &kFlashTypes[code] : nullptr;
}

}  // namespace protocol
