#include "apps/dwl-ports/ports_main.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "apps/dwl-ports/ports_options.h"
#include "apps/dwl-ports/ports_output.h"
#include "common/config/port_file.h"
#include "common/config/run_config.h"
#include "platform/linux/port_check.h"
#include "platform/platform.h"
#include "protocol/port_limit.h"

namespace ls = platform::linux_serial;

namespace {

enum class Mode { List, Check, Loopback, UdevRules, Identify, Version, Help };

const PortsOptionRow* find_option(const char* word) {
    for (const PortsOptionRow& o : kPortsOptions)
        if (!strcmp(word, o.word)) return &o;
    return nullptr;
}

struct Request {
    Mode mode = Mode::List;
    bool json = false;
    int count = 1;
    // Tells "-C 1" from no -C at all: both leave count at 1, but only the first makes plan_ports
    // read COM.CNF and is refused beside --check or --loopback.
    bool count_given = false;
    std::vector<std::string> devices;
};

// False, with the reason in *why, on wrong use.
bool parse(int argc, char** argv, Request* r, std::string* why) {
    bool mode_given = false;
    auto set_mode = [&](Mode m, const char* word) {
        if (mode_given) {
            *why = std::string(word) + " goes with no other mode";
            return false;
        }
        mode_given = true;
        r->mode = m;
        return true;
    };
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const PortsOptionRow* o = find_option(a);
        if (!o) {
            if (a[0] == '-' && a[1]) {
                *why = std::string("unknown option ") + a;
                return false;
            }
            r->devices.push_back(a);
            continue;
        }
        bool ok = true;
        switch (o->id) {
            case PortsOption::Json: r->json = true; break;
            case PortsOption::Check: ok = set_mode(Mode::Check, a); break;
            case PortsOption::Loopback: ok = set_mode(Mode::Loopback, a); break;
            case PortsOption::UdevRules: ok = set_mode(Mode::UdevRules, a); break;
            case PortsOption::Identify: ok = set_mode(Mode::Identify, a); break;
            case PortsOption::Version: ok = set_mode(Mode::Version, a); break;
            case PortsOption::Help: ok = set_mode(Mode::Help, a); break;
            case PortsOption::Count: {
                char* end = nullptr;
                long n = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : -1;
                if (i + 1 >= argc || end == argv[i + 1] || *end || n < 1 || n > kMaxPorts) {
                    *why = "-C takes a number of ports from 1 to " + std::to_string(kMaxPorts);
                    return false;
                }
                r->count = static_cast<int>(n);
                r->count_given = true;
                ++i;
                break;
            }
        }
        if (!ok) return false;
    }
    bool named = r->mode == Mode::Check || r->mode == Mode::Loopback || r->mode == Mode::Identify;
    if (r->mode == Mode::Identify && r->devices.size() != 1) {
        *why = "--identify takes one device";
        return false;
    }
    if (named && r->devices.empty()) {
        *why = std::string(r->mode == Mode::Check ? "--check" : "--loopback") +
               " needs the devices to look at";
        return false;
    }
    if (!named && !r->devices.empty()) {
        *why = "a device (" + r->devices.front() +
               ") is named only with --check, --loopback or --identify";
        return false;
    }
    if (named && r->count_given) {
        *why = "-C goes with the list only";
        return false;
    }
    if (r->json && (r->mode == Mode::UdevRules || r->mode == Mode::Identify)) {
        *why = "--json goes with the list, --check and --loopback";
        return false;
    }
    return true;
}

// Ports 1 to count as dwl would take them here: DWL_PORTS, or the default
// addresses and, with -C, COM.CNF as dwl reads it. What dwl refuses
// (COM.CNF, or ports whose registers overlap) is refused here by the same
// functions, whatever DWL_PORTS names.
PortPlan plan_ports(const Request& r, const PortsEnvironment& env) {
    PortPlan plan;
    plan.count = r.count;
    const char* ports_env = env.dwl_ports ? env.dwl_ports->c_str() : nullptr;
    plan.from_env = ls::ports_listed(ports_env);
    RunConfig config;
    plan.com_cnf = "not read (dwl reads it with -C)";
    if (r.count_given) {
        const PortFileReading file = ReadPortFile(r.count, config.ComBase);
        plan.com_cnf = file.refused                     ? "refused"
                       : file.file == PortFile::Missing ? "not found"
                                                        : "read";
        plan.refusal = file.why;
    }
    if (plan.refusal.empty())
        plan.refusal = platform::port_windows_refusal(config.ComBase, r.count);
    if (!plan.refusal.empty()) return plan;
    plan.addresses.assign(config.ComBase, config.ComBase + r.count);
    plan.choices = ls::choose_devices(config.ComBase, r.count, ports_env, env.paths);
    return plan;
}

// The DWL_PORTS value for the devices chosen, by their stable names where
// they have one: the fixture position's name (--udev-rules), else the
// adapter's.
std::string explicit_ports(const PortPlan& plan, const ls::SerialDeviceList& list) {
    std::vector<std::string> names;
    for (const ls::DeviceChoice& c : plan.choices) {
        std::string name = c.device;
        for (const ls::SerialDeviceInfo& d : list.devices) {
            if (name.empty() || d.device != name) continue;
            if (!d.positions.empty())
                name = d.positions.front();
            else if (!d.by_id.empty())
                name = d.by_id.front();
        }
        names.push_back(name);
    }
    return ls::port_list_value(names);
}

int list(const Request& r, const PortsEnvironment& env, ls::SerialSys& sys) {
    ls::SerialDeviceList devices = ls::list_serial_devices(sys, env.paths, env.user);
    PortPlan plan = plan_ports(r, env);
    plan.dwl_ports = explicit_ports(plan, devices);
    if (r.mode == Mode::UdevRules) return print_udev_rules(env.out, env.err, devices, plan);
    if (r.json)
        std::fputs(list_json(devices, plan).c_str(), env.out);
    else
        print_list(env.out, devices, plan);
    return plan.refusal.empty() ? kExitAllPace : kExitOneCannot;
}

int check(const Request& r, const PortsEnvironment& env, ls::SerialSys& sys) {
    ls::CheckOptions options;
    options.paths = env.paths;
    options.loopback = r.mode == Mode::Loopback;
    options.loopback_options = env.loopback;
    std::vector<ls::PortCheck> checks;
    int status = kExitAllPace;
    // One bad device does not stop the rest, and a later good one does not reset the status:
    // CanPace, RamOnly, CanPace ends in 1.
    for (const std::string& device : r.devices) {
        checks.push_back(ls::check_port(sys, device, options));
        if (checks.back().verdict != ls::Verdict::CanPace) status = kExitOneCannot;
    }
    if (r.json)
        std::fputs(checks_json(checks, status).c_str(), env.out);
    else
        print_checks(env.out, checks);
    return status;
}

int identify(const Request& r, const PortsEnvironment& env, ls::SerialSys& sys) {
    ls::IdentifyOptions options = env.identify;
    options.paths = env.paths;
    options.report = env.err;
    const std::string& device = r.devices.front();
    std::fprintf(env.out, "%s\n", ls::identify_warning(device, options).c_str());
    std::fflush(env.out);
    ls::IdentifyResult result = ls::identify_port(sys, device, options);
    print_identify(env.out, device, result);
    return result.problem.empty() ? kExitAllPace : kExitOneCannot;
}

}  // namespace

std::vector<const char*> PortsOptionWords() {
    std::vector<const char*> words;
    for (const PortsOptionRow& o : kPortsOptions) words.push_back(o.word);
    return words;
}

const char* PortsUsage() {
    static const std::string usage = [] {
        std::string text;
        option_table::for_each_help_line(kPortsOptions,
                                         [&](const char* line) { text += std::string(line) + "\n"; });
        return text;
    }();
    return usage.c_str();
}

PortsEnvironment PortsEnvironment::from_process() {
    PortsEnvironment e;
    if (const char* v = std::getenv("DWL_PORTS")) e.dwl_ports = v;
    e.user = ls::UserIdentity::current();
    return e;
}

int ports_main(int argc, char** argv, const PortsEnvironment& env) {
    Request r;
    std::string why;
    if (!parse(argc, argv, &r, &why)) {
        std::fprintf(env.err, "dwl-ports: %s\n%s", why.c_str(), PortsUsage());
        return kExitWrongUse;
    }
    ls::SerialSys& sys = env.sys ? *env.sys : ls::posix_serial_sys();
    int status = kExitAllPace;
    switch (r.mode) {
        case Mode::Version: std::fprintf(env.out, "dwl-ports %s\n", DWL_VERSION); break;
        case Mode::Help: std::fputs(PortsUsage(), env.out); break;
        case Mode::List:
        case Mode::UdevRules: status = list(r, env, sys); break;
        case Mode::Identify: status = identify(r, env, sys); break;
        case Mode::Check:
        case Mode::Loopback: status = check(r, env, sys); break;
    }
    std::fflush(env.out);
    return status;
}
