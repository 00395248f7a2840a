// What a simulated module is like (its FLASH chip, how long it takes) and
// the faults it is told to commit. Filled from a scenario file or by a test.
#pragma once
#include <vector>

#include "platform/sim/module/module_stage.h"
#include "platform/sim/sim.h"
#include "platform/types.h"

namespace modsim {

enum class FaultKind : u8 {
    Silent,    // no answer at that message; the module stops there
    Answer,    // this answer byte instead of its own; stops unless it is 0x06
    NoCts,     // the CTS raise that follows the stage never comes
    CtsStuck,  // CTS no longer changes once that message is received
};

struct Fault {
    Stage stage = Stage::Conf;
    int record = 1;  // the Nth message of the stage, counted from 1
    FaultKind kind = FaultKind::Silent;
    u8 answer = 0;  // FaultKind::Answer
};

struct ModuleConfig {
    u8 flash_type = 4;  // "AMD 29LV800B"
    // 0: the size of flash_type's chip (protocol/flash_types.h; 1024 k if none).
    u32 flash_kbytes = 0;
    sim::Nanos erase_time = 2 * sim::kSecond;
    // Time from a message (or, for flash-type and erase, from the moment the
    // module is ready) to the start of its answer, per stage.
    sim::Nanos answer_delay[kStageCount] = {};
    // Time from the stage to the CTS raise that follows it: downloader-end
    // (the downloader starts), speed (the working speed), erase (ready to
    // erase). Other stages have none.
    sim::Nanos cts_delay[kStageCount] = {};
    std::vector<Fault> faults;

    u32 chip_bytes() const;
    // The fault of this kind class at the Nth message of a stage, if any.
    const Fault* answer_fault(Stage stage, int record) const;  // Silent or Answer
    bool no_cts(Stage stage) const;
    bool cts_stuck_after(Stage stage, int record) const;
};

}  // namespace modsim
