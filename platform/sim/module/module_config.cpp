#include "platform/sim/module/module_config.h"

namespace modsim {

namespace {
// By type code 0 to 32, as the downloader reports them. A copy of the
// downloader's chip sizes kept here on purpose: the module checks the end
// address the host sends against its own chip, so a wrong size on either
// side shows up as a failed module. A test checks that the two copies agree.
const u32 kChipKbytes[33] = {
    0,    512,  512,  1024, 1024, 1024, 2048, 1024, 512,  512,  1024,
    1024, 1024, 1024, 1024, 1024, 2048, 4096, 1024, 1024, 1024, 2048,
    4096, 2048, 1024, 1024, 1024, 1024, 2048, 1024, 1024, 1024, 1024,
};
}  // namespace

u32 chip_kbytes_for_type(u8 type_code) { return type_code <= 32 ? kChipKbytes[type_code] : 0; }

u32 ModuleConfig::chip_bytes() const {
    u32 k = flash_kbytes ? flash_kbytes : chip_kbytes_for_type(flash_type);
    if (k == 0) k = 1024;
    return k * 1024;
}

const Fault* ModuleConfig::answer_fault(Stage stage, int record) const {
    for (const Fault& f : faults)
        if ((f.kind == FaultKind::Silent || f.kind == FaultKind::Answer) && f.stage == stage &&
            f.record == record)
            return &f;
    return nullptr;
}

bool ModuleConfig::no_cts(Stage stage) const {
    for (const Fault& f : faults)
        if (f.kind == FaultKind::NoCts && f.stage == stage) return true;
    return false;
}

bool ModuleConfig::cts_stuck_after(Stage stage, int record) const {
    for (const Fault& f : faults)
        if (f.kind == FaultKind::CtsStuck && f.stage == stage && f.record == record) return true;
    return false;
}

}  // namespace modsim
