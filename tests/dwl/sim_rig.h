// A simulated PC with simulated radio modules on its first ports, set up by
// a scenario as dwl-sim's are, in a fresh temporary directory, with every
// module global at its start value.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "dwl/pc_dwl.h"
#include "platform/sim/module/module_rig.h"
#include "platform/sim/module/scenario.h"
#include "platform/sim/sim.h"
#include "tests/support/module_messages.h"
#include "tests/support/recording_screen.h"
#include "tests/support/scratch_dir.h"
#include "uart/abort_key/pc_kbhdl.h"

// The rig's tests lay their files into its directory and read them back.
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::ScratchDir;
using testsupport::write_file;
using Stage = modsim::Stage;
using testsupport::ModuleMessage;

class SimRig {
public:
    static constexpr u16 kBases[16] = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x100, 0x108, 0x110, 0x118,
                                       0x120, 0x128, 0x130, 0x138, 0x140, 0x148, 0x150, 0x158};
    // 15 March 2002, a fixed calendar start for the virtual clock.
    static constexpr s32 kEpoch = 1016201220;

    // `scenario` in the form of dwl-sim's scenario files (docs/simulator.md).
    explicit SimRig(int count, const std::string& scenario = "") {
        reset_all_state();
        machine.clock().set_epoch(kEpoch);
        machine.mirror_screen_to(&screen_log);
        machine.install();
        modsim::Scenario parsed;
        std::string error;
        if (!modsim::parse_scenario(scenario, &parsed, &error)) ADD_FAILURE() << error;
        modules = std::make_unique<modsim::ModuleRig>(machine, parsed);
        run.NumberCom = static_cast<s8>(count);
        for (int i = 0; i < count; ++i) run.ComBase[i] = kBases[i];
        std::string refused = modules->attach(kBases, count);
        if (!refused.empty()) ADD_FAILURE() << refused;
    }
    ~SimRig() { reset_all_state(); }

    modsim::RadioModule& module(int i) { return *modules->module_on_port(i); }
    // Every module from now on as though the stages before `stage` were
    // done, with the configuration record's speed (for a test of one stage).
    void start_modules_at(Stage stage, u8 speed_index = 7) {
        for (int k = 0; k < modules->ports(); ++k)
            EXPECT_TRUE(module(k).start_at(stage, speed_index, now()));
    }
    // The messages module k received whole, all or those of some stages.
    std::vector<ModuleMessage> messages(int k) {
        return testsupport::received_messages(module(k));
    }
    std::vector<ModuleMessage> messages(int k, std::initializer_list<Stage> stages) {
        return testsupport::received_messages(module(k), stages);
    }
    platform::ScreenModel& screen() { return machine.screen(); }
    sim::Nanos now() { return machine.clock().now(); }
    std::string trace() const { return read_file("dwl.trc"); }
    // Lets the bytes still on the line reach the modules (a stage returns
    // as soon as its last byte is handed to the UART).
    void settle() { machine.clock().advance(50 * sim::kMillisecond); }

    ScratchDir dir;  // first: the machine's files live in it
    sim::SimMachine machine;
    testsupport::RecordingScreen screen_log;
    std::unique_ptr<modsim::ModuleRig> modules;
};
