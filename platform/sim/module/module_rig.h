// The simulated modules of a run: one UART and one module on each port,
// set up as the scenario says, the scenario's Esc presses,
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
    // One UART and one module on each of ports 0 to count - 1, at these
    // base addresses, set up as the scenario says. Refused, with nothing
    // attached, when the ports cannot each have their own 8 registers
    // (platform::port_windows_refusal): the reason, or "" once attached.
    std::string attach(const u16* bases, int count);
    int ports() const { return static_cast<int>(modules_.size()); }
    RadioModule* module_on_port(int port) const;
    // screen.txt, and moduleN.log, .flash and .eeprom for each port N.
    // The directory is created if missing.
    bool dump(const std::string& dir, std::string* error) const;
    // Memory the modules' FLASH chips hold (for the benchmark).
    size_t flash_bytes_held() const;

private:
    void observe(int port, Stage stage, int record);
    bool dump_files(const std::string& dir, std::string* error) const;

    sim::SimMachine& machine_;
    Scenario scenario_;
    bool logging_ = true;
    std::vector<std::unique_ptr<RadioModule>> modules_;  // by port
    std::vector<bool> esc_done_;
};

// A dump: screen.txt when there is a screen, and moduleN.log, .flash and
// .eeprom for the Nth module (from 1), put in dir as a whole. False with
// *error naming what could not be written, or the modules whose logs stop
// early.
bool dump_modules(const std::string& dir, const std::vector<const RadioModule*>& modules,
                  const std::string* screen, std::string* error);

}  // namespace modsim
