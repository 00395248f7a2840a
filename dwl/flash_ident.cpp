// The FLASH type each module's downloader reports, and the end of the image
// transfer fixed from the first chip recognised.
#include "dwl/outcome/outcome.h"
#include "dwl/pc_dwl.h"
#include "platform/platform.h"
#include "uart/pc_uart.h"

const char* const Type_Flash[33] = {
    "",
    "AMD 29LV400T",
    "AMD 29LV400B",
    "AMD 29LV800T",
    "AMD 29LV800B",
    "AMD 29F800B",
    "AMD DUAL BANK 16MB",
    "Unknown AMD",
    "FUJ MBM29LV400T",
    "FUJ MBM29LV400B",
    "FUJ MBM29LV800T",
    "FUJ MBM29LV800B",
    "FUJ MBM29F800B",
    "ATMEL AT49BV8192",
    "TOSHIBA TC58FVT800",
    "TOSHIBA TC58FVB800",
    "TOSHIBA TH50VSF1480AASB",
    "TOSHIBA TH50VSF2580AASB",
    "THOMSON M29R800T",
    "THOMSON M29R800B",
    "INTEL E28F800BE-T",
    "INTEL TE28F160C3",
    "INTEL TE28F320C3",
    "SST 34VF1621",
    "SHARP LH28F800BGET",
    "SHARP LH28F800BGEB",
    "SHARP LH28F800SGHET",
    "SHARP LH28F800SGHEB",
    "SHARP 16 MBYTES LRS1360",
    "Unknown SHARP",
    "MITSU M5M29FT800VP",
    "MITSU M5M29FB800VP",
    "Unknown MITSU",
};

// Chip sizes in kilobytes, by type code.
const u32 Taille_Flash[33] = {
    0,    512,  512,  1024, 1024, 1024, 2048, 1024, 512,  512,  1024,
    1024, 1024, 1024, 1024, 1024, 2048, 4096, 1024, 1024, 1024, 2048,
    4096, 2048, 1024, 1024, 1024, 1024, 2048, 1024, 1024, 1024, 1024,
};

void Rec_Type_Flash() {
    EnterStage(RunStage::FlashType);
    for (s8 i = 0; i < run.NumberCom; ++i) {
        // A port that failed earlier answers 0 at once and is listed as unknown.
        int Rec_Type = receive_Type_Flash(i, 2);
        int row = i + 7;
        if (Rec_Type & ~0xFF) {  // -1: nothing came
            platform::gotoxy(1, row);
            platform::cprintf("FLASH Type not received %d.", i + 1);
            continue;
        }
        u8 code = static_cast<u8>(Rec_Type & 0xFF);
        if (!outcome.Module[i].Failed) outcome.Module[i].FlashCode = code;
        if (code == 0 || code >= 33) {
            platform::gotoxy(1, row);
            platform::cprintf("Unknown FLASH Type %d.", i + 1);
            continue;
        }
        u32 bytes = Taille_Flash[code] * 1024;
        // The first valid chip fixes the end of the transfer for every port.
        if (xfer.LastAddress == 0) xfer.LastAddress = bytes - 4;
        platform::gotoxy(1, row);
        if (bytes < xfer.LastAddress) {
            platform::cprintf("FLASH %d too small.", i + 1);
        } else {
            platform::cprintf("FLASH Type %i= %s", i + 1, Type_Flash[code]);
            platform::gotoxy(45, row);
            platform::cprintf("FLASH size %i= %lu k", i + 1,
                              static_cast<unsigned long>(Taille_Flash[code]));
        }
    }
}
