// A simulated PC with fake modules on its first ports, in a fresh
// temporary directory, with every module global at its start value.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "dwl/pc_dwl.h"
#include "fake_module.h"
#include "platform/sim/sim.h"
#include "tests/support/recording_screen.h"
#include "tests/support/scratch_dir.h"
#include "uart/abort_key/pc_kbhdl.h"

// The rig's tests lay their files into its directory and read them back.
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::ScratchDir;
using testsupport::write_file;

class SimRig {
public:
    static constexpr u16 kBases[16] = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x100, 0x108, 0x110, 0x118,
                                       0x120, 0x128, 0x130, 0x138, 0x140, 0x148, 0x150, 0x158};
    // 15 March 2002, a fixed calendar start for the virtual clock.
    static constexpr s32 kEpoch = 1016201220;

    explicit SimRig(int count) {
        reset_all_state();
        machine.clock().set_epoch(kEpoch);
        machine.mirror_screen_to(&screen_log);
        machine.install();
        run.NumberCom = static_cast<s8>(count);
        for (int i = 0; i < count; ++i) {
            run.ComBase[i] = kBases[i];
            auto module = std::make_unique<FakeModule>(machine.add_uart(kBases[i]));
            module->press_esc = [this] { machine.keyboard().press_now(sim::SimKeyboard::kEsc); };
            modules.push_back(std::move(module));
        }
    }
    ~SimRig() { reset_all_state(); }

    FakeModule& module(int i) { return *modules.at(static_cast<size_t>(i)); }
    platform::ScreenModel& screen() { return machine.screen(); }
    sim::Nanos now() { return machine.clock().now(); }
    std::string trace() const { return read_file("dwl.trc"); }
    // Lets the bytes still on the line reach the modules (a stage returns
    // as soon as its last byte is handed to the UART).
    void settle() { machine.clock().advance(50 * sim::kMillisecond); }

    ScratchDir dir;  // first: the machine's files live in it
    sim::SimMachine machine;
    testsupport::RecordingScreen screen_log;
    std::vector<std::unique_ptr<FakeModule>> modules;
};
