// The stages of a module's side of the download, by the names its log and
// the scenario files use, with what a scenario may change at each: the
// module's rows of the one stage table (protocol/stages.h).
#pragma once
#include <string>

#include "protocol/stages.h"

namespace modsim {

using protocol::kStageCount;
using protocol::Stage;
using protocol::stage_info;
using protocol::stage_name;
using protocol::StageInfo;

// False when the name is not one of the module's stage names ("none", the
// host's stage before the first record, is not).
inline bool stage_from_name(const std::string& name, Stage* out) {
    return protocol::module_stage_from_name(name, out);
}

}  // namespace modsim
