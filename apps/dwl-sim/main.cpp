// dwl-sim: the downloader on simulated modules. Its own options come first,
// as long options the downloader never uses; the rest of the command line
// is the downloader's own, untouched.
//
//   dwl-sim [--scenario FILE] [--dump DIR] [--realtime] SYSTEM-OPTIONS...
//   dwl-sim --help
//   dwl-sim --version
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "apps/dwl-sim/simulated_pc.h"
#include "dwl/pc_dwl.h"
#include "platform/standard_descriptors.h"

namespace {

// A scenario or option error: nothing has run yet.
constexpr int kUsageStatus = 64;
// Longer than any byte takes on the line (8.3 ms at 1200 baud).
constexpr sim::Nanos kDrainTime = 100 * sim::kMillisecond;

struct SimOptions {
    std::string scenario_path, dump_dir;
    bool realtime = false;
    int first_downloader_arg = 1;  // argv index where the downloader's own options begin
};

void list_options(FILE* out) {
    fprintf(out,
            "usage: dwl-sim [--scenario FILE] [--dump DIR] [--realtime] DOWNLOADER-OPTIONS...\n"
            "  --scenario FILE  set up the simulated modules and Esc presses from FILE\n"
            "  --dump DIR       after the run, write the screen and each module's log,\n"
            "                   FLASH and EEPROM into DIR\n"
            "  --realtime       let virtual time follow the wall clock\n"
            "  --help           list these options\n"
            "  --version        print the program's name and version\n"
            "The downloader's own options follow (dwl-sim -? lists them).\n");
}

int usage(const char* what) {
    fprintf(stderr, "dwl-sim: %s\n", what);
    list_options(stderr);
    return kUsageStatus;
}

// dwl-sim's own options, up to the first word that is not one. An exit
// status when the program ends here (--help, or a usage error).
std::optional<int> read_sim_options(int argc, char** argv, SimOptions* o) {
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--scenario" || a == "--dump") {
            if (i + 1 >= argc) return usage((a + " needs a value").c_str());
            (a == "--scenario" ? o->scenario_path : o->dump_dir) = argv[++i];
        } else if (a == "--realtime") {
            o->realtime = true;
        } else if (a == "--help") {
            list_options(stdout);
            return 0;
        } else if (a == kVersionWord) {
            break;  // the downloader's own word: it answers with this program's name
        } else if (a.compare(0, 2, "--") == 0) {
            // The downloader has no such option either: a mistyped one of ours.
            return usage(("unknown option " + a).c_str());
        } else {
            break;  // the downloader's own command line begins here
        }
    }
    o->first_downloader_arg = i;
    return std::nullopt;
}

// The scenario file, if one is named; false once its error is reported.
bool load_scenario_or_report(const std::string& path, modsim::Scenario* scenario) {
    if (path.empty()) return true;
    std::string error;
    if (modsim::load_scenario(path, scenario, &error)) return true;
    fprintf(stderr, "dwl-sim: scenario %s\n", error.c_str());
    return false;
}

// The downloader on the program's name and its own options. The modules
// go on the ports the command line and "COM.CNF" name, once it has read
// them; ports the modules cannot be put on refuse the run, as they do in
// dwl: the reason on standard error, exit status 0.
int run_downloader(int argc, char** argv, int first, modsim::ModuleRig& rig) {
    std::vector<char*> args;
    args.push_back(argv[0]);
    for (int k = first; k < argc; ++k) args.push_back(argv[k]);
    args.push_back(nullptr);
    auto attach_modules = [&rig](const RunPorts& ports) {
        return rig.attach(ports.bases, ports.count);
    };
    std::string refusal;
    int status = dwl_main(static_cast<int>(args.size() - 1), args.data(), attach_modules, &refusal);
    if (!refusal.empty()) fprintf(stderr, "dwl-sim: %s\n", refusal.c_str());
    return status;
}

// After the run: the terminal ends its output and, with --dump, the
// modules' state is written out.
void finish(SimulatedPc& pc, const std::string& dump_dir) {
    pc.terminal.finish();
    // The last bytes the program wrote are still on the line: let them
    // reach the modules before their state is written out.
    pc.machine.clock().advance(kDrainTime);
    if (dump_dir.empty()) return;
    std::string error;
    if (!pc.rig.dump(dump_dir, &error)) fprintf(stderr, "dwl-sim: dump %s\n", error.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    platform::open_missing_standard_descriptors();
    SimOptions options;
    if (std::optional<int> status = read_sim_options(argc, argv, &options)) return *status;
    modsim::Scenario scenario;
    if (!load_scenario_or_report(options.scenario_path, &scenario)) return kUsageStatus;

    SimulatedPc pc(scenario, options.realtime, !options.dump_dir.empty());
    int status = run_downloader(argc, argv, options.first_downloader_arg, pc.rig);
    finish(pc, options.dump_dir);
    return status;
}
