// A LinuxSerialPort on the slave of a pty pair, attached to a bus that is
// installed as the platform with the machine's clock, so that the serial
// link's own init_COM, send_msg and receive_ACK drive it as in a run.
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "common/config/run_config.h"
#include "dwl/pc_dwl.h"
#include "platform/linux/linux_serial_port.h"
#include "platform/linux/serial_open.h"
#include "platform/platform.h"
#include "platform/real_clock.h"
#include "platform/uart_regs.h"
#include "tests/platform/linux/pty_pair.h"
#include "uart/abort_key/pc_kbhdl.h"
#include "uart/pc_uart.h"

namespace ls = platform::linux_serial;

constexpr u16 kBase = 0x3F8;
using uart_regs::kLsr;
using uart_regs::kMsr;

class PortRig {
public:
    explicit PortRig(ls::SerialSys& sys = ls::posix_serial_sys()) : sys_(sys) {
        reset_all_state();
        run.NumberCom = 1;
        run.ComBase[0] = kBase;
        platform::Platform p;
        p.bus = &bus_;
        p.clock = &clock_;
        previous_ = platform::install(p);
        open();
    }
    ~PortRig() {
        close();
        platform::install(previous_);
    }

    void open() {
        ls::OpenResult r = ls::open_exclusive(sys_, pty_.slave_path());
        if (r.fd < 0) {
            ADD_FAILURE() << "cannot open " << pty_.slave_path() << ": " << r.reason;
            return;
        }
        port_ = std::make_unique<ls::LinuxSerialPort>(sys_, r.fd, "serial 1: test",
                                                      report_.stream());
        bus_.attach(kBase, port_.get());
    }
    void close() {
        bus_.detach(kBase);
        port_.reset();
    }

    PtyPair& pty() { return pty_; }
    ls::LinuxSerialPort& port() { return *port_; }
    platform::IoBus& bus() { return bus_; }
    std::string report() const { return report_.text(); }

    // The far end's bytes, once they wait in the line's input.
    void far_end_sends(const std::vector<u8>& bytes) {
        int before = pty_.queued_input();
        pty_.send(bytes);
        ASSERT_TRUE(pty_.wait_queued(before + static_cast<int>(bytes.size())));
    }

private:
    ls::SerialSys& sys_;
    PtyPair pty_;
    ReportCapture report_;
    platform::IoBus bus_;
    platform::RealClock clock_;
    platform::Platform previous_;
    std::unique_ptr<ls::LinuxSerialPort> port_;
};
