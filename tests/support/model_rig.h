// The serial link's own init_COM, send_msg and receive_ACK driving
// LinuxSerialPorts on model lines (line_model.h), with the model's clock (the
// machine's in real time, the model's own in virtual time): a flash job's
// image stage as a run does it, for the benchmark and tests.
#pragma once
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/config/run_config.h"
#include "common/outcome/outcome.h"
#include "dwl/pc_dwl.h"
#include "dwl/stage_common.h"
#include "platform/bios_tick.h"
#include "platform/linux/linux_serial_port.h"
#include "platform/linux/serial_open.h"
#include "platform/linux/write_behind.h"
#include "platform/platform.h"
#include "platform/real_clock.h"
#include "protocol/records.h"
#include "protocol/line_speeds.h"
#include "tests/support/line_model.h"
#include "uart/abort_key/pc_kbhdl.h"
#include "uart/pc_uart.h"

namespace linemodel {

constexpr int kSpeed115200 = kDefaultSpeedIndex;  // init_COM's speed indexes
constexpr int kSpeed230400 = kLastSpeedIndex;
using protocol::kImageRecordData;

// The tick count and the calendar on the model's clock.
class ModelClock : public platform::Clock {
public:
    explicit ModelClock(LineModel& model) : model_(model), start_ns_(model.monotonic_ns()) {}
    s32 ticks() override { return tick_at_ns(model_.monotonic_ns() - start_ns_); }
    s32 calendar_seconds() override {
        return kEpoch + static_cast<s32>((model_.monotonic_ns() - start_ns_) / 1000000000LL);
    }
    long long ns_until_tick(s32 tick) override {
        return start_ns_ + tick_start_ns(tick) - model_.monotonic_ns();
    }

private:
    static constexpr s32 kEpoch = 1016201220;  // 15 March 2002
    LineModel& model_;
    long long start_ns_;
};

class ModelRig {
public:
    // Cores enough for every writer thread: a test's result does not follow
    // the machine it runs on (the benchmark passes the real count).
    static constexpr int kManyCores = 64;

    // One port per entry of `ports`, at addresses 0x100, 0x108, ...;
    // write_behind: when their bytes go through WriteBehind threads (the
    // program's ports: WhenLoaded; in real time only, the threads' calls
    // would come in the machine's order); seam: the calls the ports make,
    // when not the model's own (a SpinningSys over it).
    ModelRig(LineModel& model, const std::vector<PortOptions>& ports, std::FILE* report,
             platform::linux_serial::WriteBehindUse write_behind =
                 platform::linux_serial::WriteBehindUse::Never,
             platform::linux_serial::SerialSys* seam = nullptr, int cores = kManyCores)
        : model_(model) {
        platform::linux_serial::SerialSys& sys = seam ? *seam : model_;
        if (model_.virtual_time() && write_behind != platform::linux_serial::WriteBehindUse::Never) {
            std::fprintf(stderr, "model rig: write-behind threads need the model in real time\n");
            std::abort();
        }
        if (model_.virtual_time())
            clock_ = std::make_unique<ModelClock>(model_);
        else
            clock_ = std::make_unique<platform::RealClock>();
        reset_all_state();
        run.NumberCom = static_cast<s8>(ports.size());
        platform::Platform p;
        p.bus = &bus_;
        p.clock = clock_.get();
        previous_ = platform::install(p);
        for (size_t k = 0; k < ports.size(); ++k) {
            run.ComBase[k] = static_cast<u16>(0x100 + 8 * k);
            std::string path = model_.add_port(ports[k]);
            auto r = platform::linux_serial::open_exclusive(sys, path);
            if (r.fd < 0) continue;
            devices_.push_back(std::make_unique<platform::linux_serial::LinuxSerialPort>(
                sys, r.fd, "serial " + std::to_string(k + 1) + ": " + path, report));
            bus_.attach(run.ComBase[k], devices_.back().get());
        }
        std::vector<platform::linux_serial::LinuxSerialPort*> set;
        for (auto& d : devices_) set.push_back(d.get());
        behind_ =
            std::make_unique<platform::linux_serial::WriteBehinds>(sys, set, write_behind, cores);
    }
    ~ModelRig() {
        for (size_t k = 0; k < devices_.size(); ++k) bus_.detach(run.ComBase[k]);
        devices_.clear();
        platform::install(previous_);
    }

    // The working speed, and CTS pacing every second byte from here on (as
    // from the start record).
    void start(int speed_index) {
        init_COM(speed_index);
        CTS_Check(2);
    }

    // One framed record of `data` to every port, then the answers.
    void send_record(const std::vector<u8>& data) {
        u8 rec[kImageRecordData + 2 + 125];
        std::copy(data.begin(), data.end(), rec + 1);
        s16 len = FrameRecord(rec, static_cast<u8>(data.size()));
        send_msg(rec, len);
        receive_ACK(5);
    }

    // `records` image records of pseudo-random data; returns the data.
    std::vector<u8> send_image(int records, unsigned seed = 1) {
        std::mt19937 rng(seed);
        std::vector<u8> all;
        std::vector<u8> data(kImageRecordData);
        for (int r = 0; r < records; ++r) {
            for (u8& b : data) b = static_cast<u8>(rng());
            send_record(data);
            all.insert(all.end(), data.begin(), data.end());
        }
        return all;
    }

    platform::linux_serial::LinuxSerialPort& port(int k) { return *devices_.at(static_cast<size_t>(k)); }
    platform::IoBus& bus() { return bus_; }
    const platform::linux_serial::WriteBehinds& write_behinds() const { return *behind_; }

private:
    LineModel& model_;
    platform::IoBus bus_;
    std::unique_ptr<platform::Clock> clock_;
    platform::Platform previous_;
    std::unique_ptr<platform::linux_serial::WriteBehinds> behind_;  // outlives the ports
    std::vector<std::unique_ptr<platform::linux_serial::LinuxSerialPort>> devices_;
};

}  // namespace linemodel
