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

inline constexpr LineSpeed kLineSpeeds[] = {
    {0, 1200, "1200", 96},  {1, 2400, "2400", 48},    {2, 4800, "4800", 24},
    {3, 9600, "9600", 12},  {4, 19200, "19200", 6},   {5, 38400, "38400", 3},
    {6, 57600, "57600", 2}, {7, 115200, "115200", 1}, {8, 230400, "230400", 0},
};
constexpr int kSpeedCount = sizeof kLineSpeeds / sizeof kLineSpeeds[0];

constexpr int kSpeedByteIndex = 0;  // the downloader takes the speed byte at this speed
constexpr int kBootSpeedIndex = 1;  // the module's boot code listens at this speed
constexpr int kDefaultSpeedIndex = 7;
constexpr int kLastSpeedIndex = kSpeedCount - 1;
