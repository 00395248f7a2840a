#include "platform/sim/module/module_rig.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace modsim {

namespace {

bool write_file(const std::string& path, const void* data, size_t n) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(data, 1, n, f) == n;
    return fclose(f) == 0 && ok;
}

}  // namespace

ModuleRig::ModuleRig(sim::SimMachine& machine, const Scenario& scenario)
    : machine_(machine), scenario_(scenario), esc_done_(scenario.esc.size(), false) {
    for (const EscPress& e : scenario_.esc)
        if (e.at_time) machine_.keyboard().press_at(e.time, sim::SimKeyboard::kEsc);
}

bool ModuleRig::overlapping_ports(const u16* bases, int count, int* first, int* second) {
    if (count > kMaxModules) count = kMaxModules;
    for (int b = 1; b < count; ++b) {
        for (int a = 0; a < b; ++a) {
            if (bases[a] == bases[b]) continue;  // one UART, shared
            // Distance from the lower window to the higher, modulo 64 K.
            u16 ab = static_cast<u16>(bases[b] - bases[a]);
            u16 ba = static_cast<u16>(bases[a] - bases[b]);
            if (ab < 8 || ba < 8) {
                *first = a;
                *second = b;
                return true;
            }
        }
    }
    return false;
}

void ModuleRig::attach(const u16* bases, int count) {
    for (int port = 0; port < count && port < kMaxModules; ++port) {
        u16 base = bases[port];
        size_t index = modules_.size();
        for (size_t k = 0; k < modules_.size(); ++k)
            if (bases[ports_of_[k].front()] == base) index = k;
        if (index == modules_.size()) {
            sim::Uart16550& uart = machine_.add_uart(base);
            machine_.bus().describe(base, "simulated module " + std::to_string(port + 1));
            modules_.push_back(std::make_unique<RadioModule>(uart.line(), scenario_.module[port]));
            ports_of_.emplace_back();
            RadioModule* m = modules_.back().get();
            m->log().set_enabled(logging_);
            m->set_observer([this, index](Stage stage, int record, sim::Nanos) {
                observe(index, stage, record);
            });
            uart.attach(m);
        }
        ports_of_[index].push_back(port);
        by_port_.push_back(modules_[index].get());
    }
}

void ModuleRig::observe(size_t index, Stage stage, int record) {
    for (size_t i = 0; i < scenario_.esc.size(); ++i) {
        const EscPress& e = scenario_.esc[i];
        if (esc_done_[i] || e.at_time || e.stage != stage || e.record != record) continue;
        bool chosen = false;
        for (int port : ports_of_[index]) chosen = chosen || e.modules[port];
        if (!chosen) continue;
        esc_done_[i] = true;
        machine_.keyboard().press_now(sim::SimKeyboard::kEsc);
    }
}

RadioModule* ModuleRig::module_on_port(int port) const {
    return port >= 0 && port < ports() ? by_port_[port] : nullptr;
}

bool ModuleRig::dump(const std::string& dir, std::string* error) const {
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        *error = dir + ": " + strerror(errno);
        return false;
    }
    std::string screen = machine_.screen().dump();
    std::string path = dir + "/screen.txt";
    if (!write_file(path, screen.data(), screen.size())) {
        *error = path + ": cannot be written";
        return false;
    }
    for (int port = 0; port < ports(); ++port) {
        const RadioModule& m = *by_port_[port];
        std::string stem = dir + "/module" + std::to_string(port + 1);
        if (!m.log().save(stem + ".log", m.partial())) {
            *error = stem + ".log: cannot be written";
            return false;
        }
        if (!m.flash().save(stem + ".flash")) {
            *error = stem + ".flash: cannot be written";
            return false;
        }
        if (!write_file(stem + ".eeprom", m.eeprom().data(), m.eeprom().size())) {
            *error = stem + ".eeprom: cannot be written";
            return false;
        }
    }
    return true;
}

size_t ModuleRig::flash_bytes_held() const {
    size_t n = 0;
    for (const auto& m : modules_) n += m->flash().bytes_held();
    return n;
}

}  // namespace modsim
