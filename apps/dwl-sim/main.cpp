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

#include "apps/dwl-sim/sim_options.h"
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
    fprintf(out, "%s\n", kSimUsageHead);
    option_table::for_each_help_line(kSimOptions,
                                     [out](const char* line) { fprintf(out, "%s\n", line); });
    fprintf(out, "%s\n", kSimUsageFoot);
}

const SimOptionRow* find_option(const std::string& word) {
    for (const SimOptionRow& o : kSimOptions)
        if (word == o.word) return &o;
    return nullptr;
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
        const SimOptionRow* option = find_option(a);
        if (!option) {
            // The downloader has no "--" option either: a mistyped one of ours.
            if (a.compare(0, 2, "--") == 0) return usage(("unknown option " + a).c_str());
            break;  // the downloader's own command line begins here
        }
        if (option->scope == SimScope::Downloaders) break;  // it answers with this program's name
        if (option->takes == Takes::Value && i + 1 >= argc)
            return usage((a + " needs a value").c_str());
        switch (option->id) {
            case SimOption::Scenario: o->scenario_path = argv[++i]; break;
            case SimOption::Dump: o->dump_dir = argv[++i]; break;
            case SimOption::Realtime: o->realtime = true; break;
            case SimOption::Help: list_options(stdout); return 0;
            case SimOption::Version: break;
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
