// Scenario files for dwl-sim: per module, its FLASH chip, how long it takes
// to erase and to answer, the faults it commits; and when the operator
// presses Esc. The format is described in docs/simulator.md.
#pragma once
#include <string>
#include <vector>

#include "platform/sim/module/module_config.h"
#include "protocol/port_limit.h"

namespace modsim {

constexpr int kMaxModules = kMaxPorts;

// One Esc press: at a virtual time, or when one of the chosen modules has
// received the Nth message of a stage.
struct EscPress {
    bool at_time = true;
    sim::Nanos time = 0;
    Stage stage = Stage::Conf;
    int record = 1;
    bool modules[kMaxModules] = {};  // module N is index N - 1
};

struct Scenario {
    ModuleConfig module[kMaxModules];
    std::vector<EscPress> esc;
};

// False with "line N: what is wrong" in *error; *out is then unspecified.
bool parse_scenario(const std::string& text, Scenario* out, std::string* error);
// As parse_scenario, for a file of at most kScenarioLimit bytes; the error
// names the file and the line.
constexpr size_t kScenarioLimit = 1 << 20;
bool load_scenario(const std::string& path, Scenario* out, std::string* error);

}  // namespace modsim
