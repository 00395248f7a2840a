// The messages a simulated module received, read back from its log (one
// line per message: stage, line rate, the bytes in hex), for tests that
// check what the host sent.
#pragma once
#include <cstdlib>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sim/module/radio_module.h"

namespace testsupport {

struct ModuleMessage {
    modsim::Stage stage;
    u32 baud;
    std::vector<u8> bytes;
};

// Every message the module received whole, in order (not its own outputs:
// the FLASH type byte, the answers).
inline std::vector<ModuleMessage> received_messages(const modsim::RadioModule& module) {
    std::vector<ModuleMessage> out;
    std::istringstream in(module.log().text());
    std::string line;
    while (std::getline(in, line)) {
        size_t tab = line.find('\t');
        size_t tab2 = tab == std::string::npos ? tab : line.find('\t', tab + 1);
        modsim::Stage stage;
        if (tab2 == std::string::npos || !modsim::stage_from_name(line.substr(0, tab), &stage) ||
            !modsim::stage_info(stage).received)
            continue;
        ModuleMessage m{stage, static_cast<u32>(std::strtoul(line.c_str() + tab + 1, nullptr, 10)),
                        {}};
        for (size_t i = tab2 + 1; i + 1 < line.size(); i += 3)  // "0A 1B ..."
            m.bytes.push_back(static_cast<u8>(std::strtoul(line.substr(i, 2).c_str(), nullptr, 16)));
        out.push_back(std::move(m));
    }
    return out;
}

// Those of the given stages.
inline std::vector<ModuleMessage> received_messages(const modsim::RadioModule& module,
                                                    std::initializer_list<modsim::Stage> stages) {
    std::vector<ModuleMessage> out;
    for (ModuleMessage& m : received_messages(module))
        for (modsim::Stage s : stages)
            if (m.stage == s) out.push_back(m);
    return out;
}

// Whether the module took a byte it should not have: after it stopped or
// finished, or while it was not ready for one.
inline bool took_stray_bytes(const modsim::RadioModule& module) {
    const std::string& log = module.log().text();
    return log.find("# ignored from here on") != std::string::npos ||
           log.find("# lost ") != std::string::npos;
}

}  // namespace testsupport
