// dwl-sim: the downloader on simulated modules. Its own options come first,
// as long options the downloader never uses; the rest of the command line
// is the downloader's own, untouched.
//
//   dwl-sim [--scenario FILE] [--dump DIR] [--realtime] SYSTEM-OPTIONS...
//   dwl-sim --help
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "dwl/pc_dwl.h"
#include "platform/sim/module/module_rig.h"
#include "platform/sim/operator_keyboard.h"
#include "platform/sim/sim.h"
#include "platform/standard_descriptors.h"
#include "platform/terminal/terminal_keyboard.h"
#include "platform/terminal/terminal_screen.h"

namespace {

// A scenario or option error: nothing has run yet.
constexpr int kUsageStatus = 64;
// Longer than any byte takes on the line (8.3 ms at 1200 baud).
constexpr sim::Nanos kDrainTime = 100 * sim::kMillisecond;

void list_options(FILE* out) {
    fprintf(out,
            "usage: dwl-sim [--scenario FILE] [--dump DIR] [--realtime] DOWNLOADER-OPTIONS...\n"
            "  --scenario FILE  set up the simulated modules and Esc presses from FILE\n"
            "  --dump DIR       after the run, write the screen and each module's log,\n"
            "                   FLASH and EEPROM into DIR\n"
            "  --realtime       let virtual time follow the wall clock\n"
            "  --help           list these options\n"
            "The downloader's own options follow (dwl-sim -? lists them).\n");
}

int usage(const char* what) {
    fprintf(stderr, "dwl-sim: %s\n", what);
    list_options(stderr);
    return kUsageStatus;
}

}  // namespace

int main(int argc, char** argv) {
    platform::open_missing_standard_descriptors();
    std::string scenario_path, dump_dir;
    bool realtime = false;
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--scenario" || a == "--dump") {
            if (i + 1 >= argc) return usage((a + " needs a value").c_str());
            (a == "--scenario" ? scenario_path : dump_dir) = argv[++i];
        } else if (a == "--realtime") {
            realtime = true;
        } else if (a == "--help") {
            list_options(stdout);
            return 0;
        } else if (a.compare(0, 2, "--") == 0) {
            // The downloader has no such option either: a mistyped one of ours.
            return usage(("unknown option " + a).c_str());
        } else {
            break;  // the downloader's own command line begins here
        }
    }

    modsim::Scenario scenario;
    if (!scenario_path.empty()) {
        std::string error;
        if (!modsim::load_scenario(scenario_path, &scenario, &error)) {
            fprintf(stderr, "dwl-sim: scenario %s\n", error.c_str());
            return kUsageStatus;
        }
    }

    platform::TerminalScreen terminal;
    platform::TerminalKeyboard operator_keys;
    sim::SimMachine machine;
    machine.mirror_screen_to(&terminal);
    machine.clock().set_epoch(static_cast<s32>(time(nullptr)));
    if (realtime) machine.clock().set_realtime(true);
    machine.install();
    // Esc on the terminal aborts a simulated run as it would a real one
    // (with --realtime there is time to).
    sim::OperatorKeyboard keys(machine.keyboard(), operator_keys, machine.clock());
    platform::Platform installed = platform::current();
    installed.keyboard = &keys;
    platform::install(installed);

    modsim::ModuleRig rig(machine, scenario);
    rig.set_logging(!dump_dir.empty());

    std::vector<char*> args;
    args.push_back(argv[0]);
    for (int k = i; k < argc; ++k) args.push_back(argv[k]);
    args.push_back(nullptr);
    // The modules go on the ports the command line and "COM.CNF" name.
    auto attach_modules = [&rig] {
        return rig.attach(run.ComBase, run.NumberCom > 0 ? run.NumberCom : 0);
    };
    std::string refusal;
    int status =
        dwl_main(static_cast<int>(args.size() - 1), args.data(), attach_modules, &refusal);
    if (!refusal.empty()) {
        fprintf(stderr, "dwl-sim: %s\n", refusal.c_str());
        status = kUsageStatus;
    }
    terminal.finish();
    // The last bytes the program wrote are still on the line: let them
    // reach the modules before their state is written out.
    machine.clock().advance(kDrainTime);

    if (!dump_dir.empty()) {
        std::string error;
        if (!rig.dump(dump_dir, &error)) fprintf(stderr, "dwl-sim: dump %s\n", error.c_str());
    }
    return status;
}
