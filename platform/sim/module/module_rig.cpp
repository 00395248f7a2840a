#include "platform/sim/module/module_rig.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/staged_folder.h"

namespace modsim {

namespace {

// The file is closed even after a short write, and a failing fclose counts as a failure, since
// buffered bytes may reach the disk only then.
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

std::string ModuleRig::attach(const u16* bases, int count) {
    if (count > kMaxModules) count = kMaxModules;
    std::string refusal = platform::port_windows_refusal(bases, count);
    if (!refusal.empty()) return refusal;
    for (int port = 0; port < count; ++port) {
        sim::Uart16550& uart = machine_.add_uart(bases[port]);
        machine_.bus().describe(bases[port], "simulated module " + std::to_string(port + 1));
        modules_.push_back(std::make_unique<RadioModule>(uart.line(), scenario_.module[port]));
        // The UART and the observer work with plain addresses: unique_ptr keeps the module in
        // place while modules_ grows, and the rig itself must not move once its address is
        // captured here.
        RadioModule* m = modules_.back().get();
        m->log().set_enabled(logging_);
        m->set_observer(
            [this, port](Stage stage, int record, sim::Nanos) { observe(port, stage, record); });
        uart.attach(m);
    }
    return "";
}

void ModuleRig::observe(int port, Stage stage, int record) {
    for (size_t i = 0; i < scenario_.esc.size(); ++i) {
        const EscPress& e = scenario_.esc[i];
        // A press goes out once, for the first of its chosen ports to reach the message: with
        // stage Binary, record 3 and ports 0 and 1 chosen, whichever module first gets its third
        // image record sends Esc, and esc_done_ silences the other.
        if (esc_done_[i] || e.at_time || e.stage != stage || e.record != record) continue;
        if (!e.modules[port]) continue;
        esc_done_[i] = true;
        machine_.keyboard().press_now(sim::SimKeyboard::kEsc);
    }
}

RadioModule* ModuleRig::module_on_port(int port) const {
    return port >= 0 && port < ports() ? modules_[static_cast<size_t>(port)].get() : nullptr;
}

bool ModuleRig::dump(const std::string& dir, std::string* error) const {
    // A dump of 16 large FLASH images and their logs may not fit in memory:
    // said, not fatal (a log that did not fit during the run is cut).
    try {
        return dump_files(dir, error);
    } catch (const std::bad_alloc&) {
        *error = dir + ": not enough memory to write the dump";
        return false;
    }
}

namespace {

// The names of the files a dump holds: screen.txt, moduleN.log, .flash and
// .eeprom for N from 1 to the most modules a run has.
bool is_dump_file_name(const std::string& name) {
    if (name == "screen.txt") return true;
    unsigned n = 0;
    char ext[8] = {};
    int used = 0;
    if (sscanf(name.c_str(), "module%u.%7[a-z]%n", &n, ext, &used) != 2 ||
        static_cast<size_t>(used) != name.size() || n < 1 || n > kMaxModules ||
        name != "module" + std::to_string(n) + "." + ext)
        return false;
    return strcmp(ext, "log") == 0 || strcmp(ext, "flash") == 0 || strcmp(ext, "eeprom") == 0;
}

}  // namespace

bool ModuleRig::dump_files(const std::string& dir, std::string* error) const {
    std::string screen = machine_.screen().dump();
    std::vector<const RadioModule*> modules;
    for (const auto& m : modules_) modules.push_back(m.get());
    return dump_modules(dir, modules, &screen, error);
}

bool dump_modules(const std::string& dir, const std::vector<const RadioModule*>& modules,
                  const std::string* screen, std::string* error) {
    std::vector<std::string> names;
    if (screen) names.push_back("screen.txt");
    for (size_t port = 0; port < modules.size(); ++port)
        for (const char* ext : {".log", ".flash", ".eeprom"})
            names.push_back("module" + std::to_string(port + 1) + ext);
    // Written beside DIR, then put in its place as a whole: a signal or a
    // full disk on the way leaves the previous dump as it was.
    platform::StagedFolder folder(dir, names, &is_dump_file_name);
    if (!folder.begin(error)) return false;
    if (screen && !write_file(folder.path("screen.txt"), screen->data(), screen->size())) {
        *error = dir + "/screen.txt: cannot be written";
        return false;
    }
    for (size_t port = 0; port < modules.size(); ++port) {
        const RadioModule& m = *modules[port];
        std::string stem = "module" + std::to_string(port + 1);
        if (!m.log().save(folder.path(stem + ".log"), m.partial())) {
            *error = dir + "/" + stem + ".log: cannot be written";
            return false;
        }
        if (!m.flash().save(folder.path(stem + ".flash"))) {
            *error = dir + "/" + stem + ".flash: cannot be written";
            return false;
        }
        if (!write_file(folder.path(stem + ".eeprom"), m.eeprom().data(), m.eeprom().size())) {
            *error = dir + "/" + stem + ".eeprom: cannot be written";
            return false;
        }
    }
    if (!folder.commit(error)) return false;
    std::string cut;
    int cut_logs = 0;
    for (size_t port = 0; port < modules.size(); ++port)
        if (modules[port]->log().cut()) cut += (cut_logs++ ? ", " : "") + std::to_string(port + 1);
    if (cut_logs > 0) {
        *error = dir + (cut_logs == 1 ? ": the log of module " : ": the logs of modules ") + cut +
                 (cut_logs == 1 ? " stops" : " stop") +
                 " early: not enough memory to hold more during the run";
        return false;
    }
    return true;
}

size_t ModuleRig::flash_bytes_held() const {
    size_t n = 0;
    for (const auto& m : modules_) n += m->flash().bytes_held();
    return n;
}

}  // namespace modsim
