// The stages of a module's side of the download, by the names its log and
// the scenario files use.
#pragma once
#include <string>

#include "platform/types.h"

namespace modsim {

enum class Stage : u8 {
    Format,         // the memory format byte (boot code, 2400 baud)
    Conf,           // the configuration record (boot code, 2400 baud)
    Downloader,     // a downloader (or RAM program) record
    DownloaderEnd,  // the end record of the downloader; the downloader starts
    Speed,          // the speed byte (1200 baud)
    Start,          // the 180-byte start record
    FlashType,      // the FLASH type byte the module sends
    Erase,          // the erasure and its answer (no message received)
    Binary,         // an image record
    SizeDate,       // the size/date record
    End,            // the end record of the image
    Checksum,       // the 4 global checksum bytes
    Eeprom,         // an EEPROM parameter message
    EepromEnd,      // the end-of-download byte 0x1F
    Count
};

constexpr int kStageCount = static_cast<int>(Stage::Count);

const char* stage_name(Stage s);
// False when the name is not one of the stage names.
bool stage_from_name(const std::string& name, Stage* out);

}  // namespace modsim
