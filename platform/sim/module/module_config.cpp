#include "platform/sim/module/module_config.h"

#include "protocol/flash_types.h"

namespace modsim {

u32 ModuleConfig::chip_bytes() const {
    // The chip its type code names in the downloader's table; the module
    // checks every write against it, so an end address the host fixed
    // wrongly from that size shows up as a failed module.
    const protocol::FlashType* type = protocol::flash_type(flash_type);
    u32 k = flash_kbytes ? flash_kbytes : type ? type->kbytes : 0;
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
