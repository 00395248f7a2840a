// The stages of a download, in the order a run goes through them, for both
// sides: the host enters them (the stage a module reached or failed at, in
// the run's reasons and report) and the simulated module logs its messages
// and takes a scenario's changes by them. One row each: the name both use,
// which side has it, and what the module does at it. The host has one stage
// of its own (none: before the first record); the module has three that the
// host does not count as stages (the memory format byte, the downloader's
// end record, the end-of-download byte).
#pragma once
#include <string>

#include "platform/types.h"

namespace protocol {

enum class Stage : u8 {
    None,           // the host: no stage yet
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
    EepromEnd,      // the end-of-download byte
    Count
};

constexpr int kStageCount = static_cast<int>(Stage::Count);

// One stage's row. The module's traits are what a scenario may change there.
struct StageInfo {
    Stage stage;
    const char* name;         // in the run's reasons and report, the module's log, scenarios
    bool host = false;        // a stage of the host's run
    bool module = false;      // a stage of the module's side
    bool received = false;    // a message the module receives, not its own output
    bool answered = false;    // the module answers with a byte (a scenario may change it)
    bool raises_cts = false;  // the module raises CTS after it (a scenario may delay it)
    bool paced = false;       // the module paces it with CTS
    bool many = false;        // it has more than one message
};

// The row of a stage; a row named "?" for a value beyond the table.
const StageInfo& stage_info(Stage s);
const char* stage_name(Stage s);

// The module's stage of that name; false when no module stage has it.
bool module_stage_from_name(const std::string& name, Stage* out);

}  // namespace protocol
