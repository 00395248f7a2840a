/*
 * Holds the table of FLASH chips and finds a row by using the type code directly as the index.
 */
#include "dwl/flash_types.h"

// The lookup never compares the code field, so a row's position must equal its code.
const FlashType kFlashTypes[kFlashTypeCount] = {
    {0, "", 0},
    {1, "AMD 29LV400T", 512},
    {2, "AMD 29LV400B", 512},
    {3, "AMD 29LV800T", 1024},
    {4, "AMD 29LV800B", 1024},
    {5, "AMD 29F800B", 1024},
    {6, "AMD DUAL BANK 16MB", 2048},
    {7, "Unknown AMD", 1024},
    {8, "FUJ MBM29LV400T", 512},
    {9, "FUJ MBM29LV400B", 512},
    {10, "FUJ MBM29LV800T", 1024},
    {11, "FUJ MBM29LV800B", 1024},
    {12, "FUJ MBM29F800B", 1024},
    {13, "ATMEL AT49BV8192", 1024},
    {14, "TOSHIBA TC58FVT800", 1024},
    {15, "TOSHIBA TC58FVB800", 1024},
    {16, "TOSHIBA TH50VSF1480AASB", 2048},
    {17, "TOSHIBA TH50VSF2580AASB", 4096},
    {18, "THOMSON M29R800T", 1024},
    {19, "THOMSON M29R800B", 1024},
    {20, "INTEL E28F800BE-T", 1024},
    {21, "INTEL TE28F160C3", 2048},
    {22, "INTEL TE28F320C3", 4096},
    {23, "SST 34VF1621", 2048},
    {24, "SHARP LH28F800BGET", 1024},
    {25, "SHARP LH28F800BGEB", 1024},
    {26, "SHARP LH28F800SGHET", 1024},
    {27, "SHARP LH28F800SGHEB", 1024},
    {28, "SHARP 16 MBYTES LRS1360", 2048},
    {29, "Unknown SHARP", 1024},
    {30, "MITSU M5M29FT800VP", 1024},
    {31, "MITSU M5M29FB800VP", 1024},
    {32, "Unknown MITSU", 1024},
};

// Code 4 gives the AMD 29LV800B row, 1024 k. Code 0 is refused although its row exists: its size
// of 0 would make Rec_Type_Flash compute 0 - 4 as the end address.
const FlashType* flash_type(int code) {
    return code > 0 && code < kFlashTypeCount ? &kFlashTypes[code] : nullptr;
}
