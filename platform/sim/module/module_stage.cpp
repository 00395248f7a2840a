#include "platform/sim/module/module_stage.h"

namespace modsim {

namespace {
const char* const kNames[kStageCount] = {
    "format", "conf",       "downloader", "downloader-end", "speed",
    "start",  "flash-type", "erase",      "binary",         "size-date",
    "end",    "checksum",   "eeprom",     "eeprom-end",
};
}  // namespace

const char* stage_name(Stage s) {
    int i = static_cast<int>(s);
    return i >= 0 && i < kStageCount ? kNames[i] : "?";
}

bool stage_from_name(const std::string& name, Stage* out) {
    for (int i = 0; i < kStageCount; ++i) {
        if (name == kNames[i]) {
            *out = static_cast<Stage>(i);
            return true;
        }
    }
    return false;
}

}  // namespace modsim
