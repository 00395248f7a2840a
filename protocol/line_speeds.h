// The link's speeds by speed index: the words "-r" takes, the index the
// configuration record and the speed byte carry, and the divisor init_COM
// programs. The module simulator reads the same table, so the two cannot
// disagree on what an index means.
#pragma once
#include "platform/types.h"

struct LineSpeed {
    u8 index;  // the speed index on the wire
    u32 baud;
    const char* word;  // what "-r" takes
    u16 divisor;       // DLL:DLM on the divisor clock; 0: none, the rate hook sets it
};

// clang-format off
inline constexpr LineSpeed kLineSpeeds[] = {
    {.index = 0, .baud = 1200,   .word = "1200",   .divisor = 96},
    {.index = 1, .baud = 2400,   .word = "2400",   .divisor = 48},
    {.index = 2, .baud = 4800,   .word = "4800",   .divisor = 24},
    {.index = 3, .baud = 9600,   .word = "9600",   .divisor = 12},
    {.index = 4, .baud = 19200,  .word = "19200",  .divisor = 6},
    {.index = 5, .baud = 38400,  .word = "38400",  .divisor = 3},
    {.index = 6, .baud = 57600,  .word = "57600",  .divisor = 2},
    {.index = 7, .baud = 115200, .word = "115200", .divisor = 1},
    {.index = 8, .baud = 230400, .word = "230400", .divisor = 0},
};
// clang-format on
constexpr int kSpeedCount = sizeof kLineSpeeds / sizeof kLineSpeeds[0];

constexpr int kSpeedByteIndex = 0;  // the downloader takes the speed byte at this speed
constexpr int kBootSpeedIndex = 1;  // the module's boot code listens at this speed
constexpr int kDefaultSpeedIndex = 7;
constexpr int kLastSpeedIndex = kSpeedCount - 1;

// Row i is speed index i, each faster than the one before.
constexpr bool speed_rows_in_order() {
    for (int i = 0; i < kSpeedCount; ++i) {
        if (kLineSpeeds[i].index != i) return false;
        if (i > 0 && kLineSpeeds[i].baud <= kLineSpeeds[i - 1].baud) return false;
    }
    return true;
}
static_assert(speed_rows_in_order(), "one row per speed index, in order of baud");
static_assert(kLineSpeeds[kDefaultSpeedIndex].baud == 115200, "115200 baud unless -r says");
// The speed byte and the configuration record carry the index in one byte.
static_assert(kLastSpeedIndex <= 0xFF, "a speed index fits in a byte");
