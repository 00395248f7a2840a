// The end-of-run verdict on the job itself: a module that answered every
// record still lacks what the job was for when the image held data past
// its FLASH, or when the parameter programming could not read its file or
// stopped. Such a module fails, with the stage and the reason, so that the
// mask (Exit.trc, the exit status) and the report say what the trace says.
#include <string>

#include "common/outcome/outcome.h"
#include "dwl/run_outcome.h"
#include "eeprom/pc_eepro.h"

void FailUnfinishedJob(const MainLocals& m) {
    if (m.Binary_Name[0] && outcome.ImageDone && outcome.ImagePastFlash) {
        std::string why = ImageCutText();
        for (int k = 0; k < run_port_count(); ++k)
            if (!module_failed(k) && outcome.Module[k].Reached >= RunStage::Binary)
                FailModuleAt(k, RunStage::Binary, 0, why.c_str());
    }
    if (m.Parameter_Name[0] && !e2p.Unfinished.empty()) {
        for (int k = 0; k < run_port_count(); ++k)
            if (!module_failed(k)) FailModuleAt(k, RunStage::Eeprom, 0, e2p.Unfinished.c_str());
    }
}
