// The stages of a module's side of the download, by the names its log and
// the scenario files use, with what a scenario may change at each.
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

// One stage's properties: one row each, in the order of Stage.
struct StageInfo {
    Stage stage;
    const char* name;  // in the module's log and in scenario files
    bool received;     // a message the module receives, not its own output
    bool answered;     // the module answers with a byte (a scenario may change it)
    bool raises_cts;   // the module raises CTS after it (a scenario may delay it)
    bool paced;        // the module paces it with CTS
    bool many;         // it has more than one message
};
const StageInfo& stage_info(Stage s);

const char* stage_name(Stage s);
// False when the name is not one of the stage names.
bool stage_from_name(const std::string& name, Stage* out);

}  // namespace modsim
