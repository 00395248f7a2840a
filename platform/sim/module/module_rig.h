// The simulated modules of a run: one UART and one module on each distinct
// port address, set up as the scenario says, the scenario's Esc presses,
// and the dump of what every module has after the run.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/module/radio_module.h"
#include "platform/sim/module/scenario.h"
#include "platform/sim/sim.h"

namespace modsim {

class ModuleRig {
public:
    // Schedules the scenario's timed Esc presses on the machine's keyboard.
    ModuleRig(sim::SimMachine& machine, const Scenario& scenario);
    // Whether the modules keep their logs (on by default; a long benchmark
    // turns it off).
    void set_logging(bool on) { logging_ = on; }
    // Ports 0 to count - 1 at these base addresses. Ports that share an
    // address share one UART and one module, as on a real PC; that module
    // is set up as the lowest-numbered of them says.
    void attach(const u16* bases, int count);
    // Two ports at different addresses whose 8 registers overlap (counted
    // in the 16-bit I/O space, which wraps) cannot each have a UART: one
    // would answer for the other's registers, and a wait on a register
    // that is not the one the host means may never end. True, with the
    // two ports (0-based, *first < *second), when ports 0 to count - 1
    // have such a pair.
    static bool overlapping_ports(const u16* bases, int count, int* first, int* second);
    int ports() const { return static_cast<int>(by_port_.size()); }
    RadioModule* module_on_port(int port) const;
    // screen.txt, and moduleN.log, .flash and .eeprom for each port N.
    // The directory is created if missing.
    bool dump(const std::string& dir, std::string* error) const;
    // Memory the modules' FLASH chips hold (for the benchmark).
    size_t flash_bytes_held() const;

private:
    void observe(size_t index, Stage stage, int record);

    sim::SimMachine& machine_;
    Scenario scenario_;
    bool logging_ = true;
    std::vector<std::unique_ptr<RadioModule>> modules_;  // one per address
    std::vector<std::vector<int>> ports_of_;             // ports of each module
    std::vector<RadioModule*> by_port_;
    std::vector<bool> esc_done_;
};

}  // namespace modsim
