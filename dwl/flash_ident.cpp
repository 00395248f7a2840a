// The FLASH type each module's downloader reports, and the end of the image
// transfer fixed from the first chip recognised.
#include "common/outcome/outcome.h"
#include "dwl/pc_dwl.h"
#include "platform/platform.h"
#include "protocol/flash_types.h"
#include "uart/pc_uart.h"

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
        const protocol::FlashType* type = protocol::flash_type(code);
        if (!type) {
            platform::gotoxy(1, row);
            platform::cprintf("Unknown FLASH Type %d.", i + 1);
            continue;
        }
        u32 bytes = type->kbytes * 1024;
        // The first valid chip fixes the end of the transfer for every port.
        if (xfer.LastAddress == 0) xfer.LastAddress = bytes - 4;
        platform::gotoxy(1, row);
        if (bytes < xfer.LastAddress) {
            platform::cprintf("FLASH %d too small.", i + 1);
        } else {
            platform::cprintf("FLASH Type %i= %s", i + 1, type->name);
            platform::gotoxy(45, row);
            platform::cprintf("FLASH size %i= %lu k", i + 1,
                              static_cast<unsigned long>(type->kbytes));
        }
    }
}
