// The simulated PC of one dwl-sim run and the terminal it shows on: the
// machine with its screen mirrored to the terminal and a keyboard that
// hears both the scenario's keys and the person's, and the modules on it.
#pragma once
#include <ctime>

#include "platform/sim/module/module_rig.h"
#include "platform/sim/operator_keyboard.h"
#include "platform/sim/sim.h"
#include "platform/terminal/terminal_keyboard.h"
#include "platform/terminal/terminal_screen.h"

struct SimulatedPc {
    // Destroyed in the reverse order: the modules first, the terminal last,
    // so that the terminal is put back once nothing uses it any more.
    platform::TerminalScreen terminal;
    platform::TerminalKeyboard operator_keys;
    sim::SimMachine machine;
    // Esc on the terminal aborts a simulated run as it would a real one
    // (with --realtime there is time to).
    sim::OperatorKeyboard keys{machine.keyboard(), operator_keys, machine.clock()};
    modsim::ModuleRig rig;

    // Installed as the program's platform, its calendar clock starting now.
    // With realtime, virtual time follows the wall clock; with logging, the
    // modules keep their logs (for the dump).
    SimulatedPc(const modsim::Scenario& scenario, bool realtime, bool logging)
        : rig(machine, scenario) {
        machine.mirror_screen_to(&terminal);
        // The status line's rate and time left are those of the simulated line.
        terminal.set_status_clock([this] { return machine.clock().now() / sim::kMillisecond; });
        machine.clock().set_epoch(static_cast<s32>(time(nullptr)));
        if (realtime) machine.clock().set_realtime(true);
        machine.use_keyboard(&keys);
        machine.install();
        rig.set_logging(logging);
    }
};
