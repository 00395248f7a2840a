// A parameter job on simulated modules: N UARTs whose far ends take the
// EEPROM parameter messages, toggle CTS once per byte and answer each
// message (0x06 unless told otherwise); a parameter file in a temporary
// directory; a trace log to read back.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/config/run_config.h"
#include "eeprom/pc_eepro.h"
#include "platform/sim/sim.h"
#include "tests/support/eeprom_peer.h"
#include "tests/support/line_bytes.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scripted_far_end.h"
#include "uart/abort_key/pc_kbhdl.h"
#include "uart/pc_uart.h"

namespace e2ptest {

using testsupport::Bytes;
using testsupport::hex;
using testsupport::to_hex;

// An EEPROM parameter message as a module must receive it, for bodies too
// long to write out by hand.
inline Bytes frame(u16 offset, const Bytes& body) {
    return testsupport::eeprom_message(offset, body);
}

using Module = testsupport::EepromPeer;

// The shared test main has reset every module's state before the fixture
// is built; each test, and each row of a table, gets a fresh fixture.
class ParamJob : public ::testing::Test {
protected:
    void SetUp() override { start(ports()); }

    // The number of modules the job drives.
    virtual int ports() const { return 1; }

    // `ports` modules, CTS pacing on every byte.
    void start(int ports) {
        machine_ = std::make_unique<sim::SimMachine>();
        machine_->install();
        run.NumberCom = static_cast<s8>(ports);
        for (int k = 0; k < ports; ++k) {
            run.ComBase[k] = static_cast<u16>(0x1000 + 0x10 * k);
            modules_.push_back(std::make_unique<Module>(machine_->add_uart(run.ComBase[k])));
        }
        init_COM(7);
        CTS_Check(1);
        // Ready for the first byte: the module has just moved CTS.
        for (auto& m : modules_) m->toggle_cts_now(machine_->clock().now());
    }

    void TearDown() override {
        modules_.clear();
        machine_.reset();
    }

    // Writes the parameter file and names it in E2pFileName.
    void write_file(const std::string& text, const char* name = "W.EEP") {
        std::string path = dir_ + "/" + name;
        testsupport::write_file(path, text);
        ASSERT_LT(path.size(), sizeof run.E2pFileName);
        strcpy(run.E2pFileName, path.c_str());
    }

    // Runs the parameter programming with a trace log; returns the log.
    std::string run_with_trace() {
        std::string path = dir_ + "/dwl.trc";
        DosFile* trc = DosFile::open(path.c_str(), "a");
        EXPECT_NE(trc, nullptr);
        GetE2promParam(trc);
        settle();
        platform::dos_fclose(trc);
        e2p.pErrorFile = nullptr;  // the stream is gone
        return testsupport::read_file(path);
    }

    // Lets the last bytes written reach the far ends (the end-of-download
    // byte is not answered, so nothing waits for it).
    void settle() { machine_->clock().advance(20 * sim::kSecond / 1000); }

    std::string run_file(const std::string& text) {
        write_file(text);
        return run_with_trace();
    }

    Module& module(int k = 0) { return *modules_[static_cast<size_t>(k)]; }
    const std::vector<Bytes>& sent(int k = 0) { return modules_[static_cast<size_t>(k)]->messages(); }
    platform::ScreenModel& screen() { return machine_->screen(); }

    testsupport::TempDir temp_dir_;  // the parameter file and the trace log
    std::string dir_ = temp_dir_.path();
    std::unique_ptr<sim::SimMachine> machine_;
    std::vector<std::unique_ptr<Module>> modules_;
};

// A table of cases on one module: each row a test of its own.
template <class Case>
class ParamJobCases : public ParamJob, public ::testing::WithParamInterface<Case> {};

const Bytes kEnd = {0x1F};

}  // namespace e2ptest
