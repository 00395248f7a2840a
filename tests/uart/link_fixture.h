// A simulated PC with N ports, each UART with a scripted far end, and the
// link's state reset: the common ground of the link's tests.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/config/run_config.h"
#include "platform/sim/sim.h"
#include "platform/uart_regs.h"
#include "tests/support/scripted_far_end.h"
#include "uart/abort_key/pc_kbhdl.h"
#include "uart/pc_uart.h"

class LinkTest : public ::testing::Test {
protected:
    static constexpr u16 kBase[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};

    // The state is fresh (the tests' main resets it); the abort key lets go
    // of the machine's keyboard before the machine goes.
    void SetUp() override { machine.install(); }
    void TearDown() override { reset_kbhdl_state(); }

    // Ports 0..n-1 on the usual bases, CTS low, programmed for `speed`
    // (the register log is cleared afterwards).
    void ports(int n, int speed = 7) {
        run.NumberCom = static_cast<s8>(n);
        for (int k = 0; k < n; ++k) {
            run.ComBase[k] = kBase[k];
            far.push_back(std::make_unique<sim::ScriptedFarEnd>(machine.add_uart(kBase[k])));
        }
        init_COM(speed);
        machine.clear_register_log();
    }
    sim::Uart16550& uart_of(int k) { return *machine.uart(kBase[k]); }
    sim::Nanos now() { return machine.clock().now(); }
    s32 ticks_now() { return sim::tick_at(now()); }
    std::string row(int r) { return machine.screen().row_text(r); }
    // The text at (column, row) of the given length.
    std::string at(int column, int r, int length) {
        return machine.screen().text(column, r, length);
    }
    // Reads of port k's LSR and MSR in the register log.
    int lsr_reads(int k) { return register_reads(k, uart_regs::kLsr); }
    int msr_reads(int k) { return register_reads(k, uart_regs::kMsr); }
    int register_reads(int k, u8 offset) {
        int n = 0;
        for (const sim::RegAccess& a : machine.register_log())
            if (a.base == kBase[k] && a.offset == offset && !a.write) ++n;
        return n;
    }

    sim::SimMachine machine;
    std::vector<std::unique_ptr<sim::ScriptedFarEnd>> far;
};
