// The real-port back end on model serial lines in real time
// (tests/support/line_model.h): image records of 128 bytes, paced by CTS
// and answered as in a flash job, sent by the serial link's own send_msg
// and receive_ACK through LinuxSerialPort, with the program's own waits
// and its own choice of write-behind threads (whether it handed its writes
// over is a column), for modules that react to a byte after 0 to 500 us, and
// for a module whose reaction varies from 0 to 200 us (on 1 and 16 ports);
// 16 ports at 230400 also at modelled write costs of 1, 3 and 7 us; on one native port
// and on USB adapters also through a SpinningSys, the reference for the
// fastest a host can react (the floor of this machine's calls and of an
// adapter's packets). Each row runs several times: the ratio's minimum
// and median, the CPU's median.
//
// Columns: elapsed / wire minimum (131 bytes of 10 bits per record: the
// record and its answer); the ideal for the module: the wire minimum plus
// its mean reaction once per pair of bytes and its answer delay once per
// record, over the wire minimum; the lock-step ideal: the same with the
// slowest of the ports' modules for each pair (a varying reaction: every
// byte goes to all ports before the next), and the lock-step share, the
// part of the time beyond the ideal that the lock step explains; the process's CPU (user + system, the
// model's own included, as a kernel's would be) as a share of one core;
// bytes written before the CTS change they waited for (the model's pacing
// check); whether every module got exactly the data sent and answered
// every record; the system calls per byte per port; from a CTS change
// becoming visible to the first look that saw it (median), from an answer
// becoming readable to the read that took it (median); how long the line
// stood idle before the first byte of a pair (the wait for the change:
// the module's reaction, the interrupt, the look, the write, the start of
// the transmitter), per pair and port, mean and 90th percentile; what
// 1 MiB (8192 records) would take at the median pace. The model's system calls cost
// what this machine's tty calls cost (measured at start, printed first).
//
//   bench_real_ports [--json] [--repeats N] [--write-ns N] [--write-behind]
//                    [--only ROWS] [records [usb-records [wait-seconds]]]
//     --json          one JSON object per row and line instead of the table
//     --repeats       runs per row (default 3)
//     --write-ns      a write call costs N ns instead of what this
//                     machine's cost
//     --write-behind  also 16 ports with the loop writing every byte itself
//                     (direct) and with the write-behind threads from the start
//     --only          the rows whose line/ports/baud/reaction[/jJITTER][/wWRITE-NS]
//                     starts so ("native/16/", "native/1/115200/0/j200",
//                     "usb-high"), without the long waits
//     records         native-UART records per run (default 200)
//     usb-records     records per USB run (default 20; 80 high speed)
//     wait-seconds    length of each long wait measured (default 2)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_clock.h"
#include "protocol/records.h"
#include "tests/support/line_model.h"
#include "tests/support/model_rig.h"
#include "tests/support/spinning_sys.h"

namespace ls = platform::linux_serial;
using namespace linemodel;

namespace {

using bench::cpu_seconds;
using bench::wall_seconds;

const char* line_name(Adapter a) {
    switch (a) {
        case Adapter::NativeUart: return "native";
        case Adapter::UsbFullSpeed: return "usb-full";
        case Adapter::UsbHighSpeed: return "usb-high";
    }
    return "?";
}

template <typename T>
T median(std::vector<T> v) {
    if (v.empty()) return T();
    std::sort(v.begin(), v.end());
    return v[(v.size() - 1) / 2];
}

double median_us(const std::vector<long long>& ns) {
    return static_cast<double>(median(ns)) / 1000.0;
}

// Adds the samples of v from index `first` on (those of the timed records) to all.
void append_from(std::vector<long long>& all, const std::vector<long long>& v, size_t first) {
    all.insert(all.end(), v.begin() + static_cast<std::ptrdiff_t>(first), v.end());
}

struct Case {
    Adapter adapter;
    int ports;
    u32 baud;
    int reaction_us;
    bool spinning;  // the reference: no wait ever sleeps
    int records;
    // The program's own: its ports hand their writes to threads once the
    // loop's calls weigh too much (a single port never does).
    ls::WriteBehindUse behind = ls::WriteBehindUse::WhenLoaded;
    int jitter_us = 0;     // the module's reaction varies by up to this
    long long write_ns = -1;  // a write call costs this (-1: as measured)
};

std::string waits(const Case& c) {
    if (c.spinning) return "spinning";
    switch (c.behind) {
        case ls::WriteBehindUse::Never: return "direct";
        case ls::WriteBehindUse::Always: return "write-behind always";
        case ls::WriteBehindUse::WhenLoaded: break;
    }
    return "program";
}

struct Run {
    double ratio = 0, cpu = 0;
    int violations = 0;
    bool data_match = true, all_served = true, handed_over = false;
    long long weighed_write_ns = -1;  // the median write call the set last weighed
    double calls_per_byte = 0, cts_seen_us = 0, answer_read_us = 0;
    double idle_us = 0;  // the line idle before a pair's first byte, per pair
    double idle_p90_us = 0;  // its 90th percentile over the pairs
    double kernel_waits_per_pair = 0;  // waits in the kernel for a CTS change
};

std::FILE* g_quiet = nullptr;

constexpr int kJitterUs = 200;
constexpr long long kModelledWriteNs[] = {1000, 3000, 7000};

Run run_once(CallCosts costs, const Case& c) {
    if (c.write_ns > 0) costs.write_ns = c.write_ns;
    LineModel model(costs);
    SpinningSys spinning(model);
    PortOptions o;
    o.adapter = c.adapter;
    o.module_reaction_ns = c.reaction_us * 1000LL;
    o.module_jitter_ns = c.jitter_us * 1000LL;
    std::vector<PortOptions> ports(static_cast<size_t>(c.ports), o);
    // As the program: precise timers from the moment the ports are open.
    ls::PreciseTimers timers;
    ModelRig rig(model, ports, g_quiet, c.behind, c.spinning ? &spinning : nullptr,
                 platform::linux_serial::usable_cores());
    rig.start(c.baud == 230400 ? kSpeed230400 : kSpeed115200);
    std::vector<u8> sent = rig.send_image(2);  // the first records find the line settling
    long long calls_before = 0, idle_before = 0, kernel_waits_before = 0;
    std::vector<size_t> seen_before, answers_before, idle_before_n;  // per port, of the first records
    for (int k = 0; k < c.ports; ++k) {
        calls_before += model.stats(k).calls;
        kernel_waits_before += model.stats(k).modem_waits;
        idle_before += model.stats(k).idle_before_first_ns;
        seen_before.push_back(model.stats(k).cts_seen_ns.size());
        answers_before.push_back(model.stats(k).answer_seen_ns.size());
        idle_before_n.push_back(model.stats(k).idle_first_ns.size());
    }
    double cpu0 = cpu_seconds(), t0 = wall_seconds();
    std::vector<u8> timed = rig.send_image(c.records, 7);
    double elapsed = wall_seconds() - t0, cpu = cpu_seconds() - cpu0;
    sent.insert(sent.end(), timed.begin(), timed.end());

    Run r;
    std::vector<long long> seen, answers, idles;
    long long calls = -calls_before, idle = -idle_before, kernel_waits = -kernel_waits_before;
    for (int k = 0; k < c.ports; ++k) {
        const PortStats& s = model.stats(k);
        calls += s.calls;
        kernel_waits += s.modem_waits;
        idle += s.idle_before_first_ns;
        size_t i = static_cast<size_t>(k);
        append_from(seen, s.cts_seen_ns, seen_before[i]);
        append_from(answers, s.answer_seen_ns, answers_before[i]);
        append_from(idles, s.idle_first_ns, idle_before_n[i]);
        r.violations += s.pacing_violations;
        r.data_match = r.data_match && s.data == sent;
        r.all_served = r.all_served && s.records_ok == c.records + 2 && s.records_bad == 0;
    }
    r.all_served = r.all_served && run.IOError == 0;
    double wire = c.records * protocol::kImageRecordLineBytes * 10.0 / c.baud;
    r.ratio = elapsed / wire;
    r.cpu = cpu / elapsed;
    r.calls_per_byte = static_cast<double>(calls) /
                       (c.records * double(protocol::framed_bytes(protocol::kImageRecordData)) * c.ports);
    r.kernel_waits_per_pair = static_cast<double>(kernel_waits) / (c.records * 65.0 * c.ports);
    r.cts_seen_us = median_us(seen);
    r.answer_read_us = median_us(answers);
    r.idle_us = static_cast<double>(idle) / 1000.0 / (c.records * 65.0 * c.ports);
    r.handed_over = rig.write_behinds().handed_over();
    r.weighed_write_ns = rig.write_behinds().choice().median_ns();
    std::vector<long long> sorted = idles;
    std::sort(sorted.begin(), sorted.end());
    if (!sorted.empty()) r.idle_p90_us = static_cast<double>(sorted[sorted.size() * 9 / 10]) / 1000.0;
    return r;
}

struct Options {
    bool json = false;
    int repeats = 3;
    long long write_ns = -1;
    bool write_behind = false;
    int records = 200, usb_records = 20, wait_seconds = 2;
    std::string only;  // rows whose "line/ports/baud/reaction" starts so
};

void report(const Options& opt, const CallCosts& costs, const Case& c, const std::vector<Run>& runs) {
    std::vector<double> ratios, cpus, seen, answers, calls, idle, idle_p90, kernel_waits;
    std::vector<long long> weighed;
    int violations = 0;
    bool data = true, served = true;
    int handed = 0;
    for (const Run& r : runs) {
        ratios.push_back(r.ratio);
        cpus.push_back(r.cpu);
        seen.push_back(r.cts_seen_us);
        answers.push_back(r.answer_read_us);
        calls.push_back(r.calls_per_byte);
        idle.push_back(r.idle_us);
        idle_p90.push_back(r.idle_p90_us);
        kernel_waits.push_back(r.kernel_waits_per_pair);
        violations += r.violations;
        data = data && r.data_match;
        served = served && r.all_served;
        handed += r.handed_over;
        weighed.push_back(r.weighed_write_ns);
    }
    double wire_per_record = protocol::kImageRecordLineBytes * 10.0 / c.baud;
    double answer_s = static_cast<double>(PortOptions().answer_delay_ns) / 1e9;
    // The ideal takes the module's mean reaction for every pair; in lock
    // step each pair waits for the slowest of the ports' modules, whose
    // reaction is on average reaction + jitter * N / (N + 1).
    double mean_reaction_us = c.reaction_us + c.jitter_us / 2.0;
    double slowest_reaction_us = c.reaction_us + c.jitter_us * c.ports / (c.ports + 1.0);
    double ideal = (wire_per_record + 65.0 * mean_reaction_us / 1e6 + answer_s) / wire_per_record;
    double lockstep_ideal =
        (wire_per_record + 65.0 * slowest_reaction_us / 1e6 + answer_s) / wire_per_record;
    double ratio = median(ratios), ratio_min = *std::min_element(ratios.begin(), ratios.end());
    // The share of the time beyond the ideal that the lock step itself costs.
    double lockstep_share = ratio > ideal ? std::min(1.0, (lockstep_ideal - ideal) / (ratio - ideal)) : 0;
    long long write_ns = c.write_ns > 0 ? c.write_ns : costs.write_ns;
    double mib_s = ratio * wire_per_record * 8192;
    std::string w = waits(c);
    // Whether the writes went to threads, in how many of the runs.
    std::string behind = handed == 0 ? "no" : handed == static_cast<int>(runs.size()) ? "yes"
                                                                                   : "some runs";
    if (opt.json) {
        std::printf(
            "{\"line\": \"%s\", \"ports\": %d, \"baud\": %u, \"waits\": \"%s\", "
            "\"module_reaction_us\": %d, \"module_jitter_us\": %d, \"answer_delay_us\": %lld, "
            "\"repeats\": %zu, \"records\": %d, \"ratio\": %.4f, \"ratio_min\": %.4f, "
            "\"ideal_ratio\": %.4f, \"lockstep_ideal_ratio\": %.4f, \"lockstep_share\": %.3f, "
            "\"cpu\": %.3f, \"pacing_violations\": %d, \"data_match\": %s, \"all_served\": %s, "
            "\"calls_per_byte_per_port\": %.2f, \"cts_seen_after_us\": %.1f, "
            "\"answer_read_after_us\": %.1f, \"line_idle_per_pair_us\": %.1f, "
            "\"line_idle_per_pair_p90_us\": %.1f, \"kernel_waits_per_pair\": %.3f, "
            "\"write_behind\": \"%s\", \"weighed_write_ns\": %lld, \"mib_seconds\": %.0f, \"write_ns\": %lld}\n",
            line_name(c.adapter), c.ports, c.baud, w.c_str(), c.reaction_us, c.jitter_us,
            PortOptions().answer_delay_ns / 1000, runs.size(), c.records, ratio, ratio_min, ideal,
            lockstep_ideal, lockstep_share, median(cpus), violations, data ? "true" : "false",
            served ? "true" : "false", median(calls), median(seen), median(answers), median(idle),
            median(idle_p90), median(kernel_waits), behind.c_str(), median(weighed), mib_s, write_ns);
    } else {
        std::printf(
            "| %s | %d | %u | %d | %d | %lld | %s | %s | %.3f | %.3f | %.3f | %.3f | %.3f | %.2f | "
            "%.0f %% | %d | %s | %.2f | %.1f | %.1f | %.1f / %.1f | %.0f |\n",
            line_name(c.adapter), c.ports, c.baud, c.reaction_us, c.jitter_us, write_ns, w.c_str(),
            behind.c_str(), ratio, ratio_min, ideal, ratio / ideal, lockstep_ideal, lockstep_share,
            100 * median(cpus), violations,
            data && served ? "yes" : "NO", median(calls), median(seen), median(answers),
            median(idle), median(idle_p90), mib_s);
    }
    std::fflush(stdout);
}

void run_case(const Options& opt, const CallCosts& costs, const Case& c) {
    std::string key = std::string(line_name(c.adapter)) + "/" + std::to_string(c.ports) + "/" +
                      std::to_string(c.baud) + "/" + std::to_string(c.reaction_us);
    if (c.jitter_us) key += "/j" + std::to_string(c.jitter_us);
    if (c.write_ns > 0) key += "/w" + std::to_string(c.write_ns);
    if (key.compare(0, opt.only.size(), opt.only) != 0) return;
    std::vector<Run> runs;
    for (int i = 0; i < opt.repeats; ++i) runs.push_back(run_once(costs, c));
    report(opt, costs, c, runs);
}

// CPU over a long wait of the link on one model port.
void long_wait(const Options& opt, const CallCosts& costs, const char* what, PortOptions o,
               void (*wait)(int)) {
    LineModel model(costs);
    ls::PreciseTimers timers;
    ModelRig rig(model, {o}, g_quiet);
    rig.start(kSpeed115200);
    double cpu0 = cpu_seconds(), t0 = wall_seconds();
    wait(opt.wait_seconds);
    double elapsed = wall_seconds() - t0, cpu = cpu_seconds() - cpu0;
    if (opt.json)
        std::printf("{\"long_wait\": \"%s\", \"seconds\": %.2f, \"cpu\": %.4f}\n", what, elapsed,
                    cpu / elapsed);
    else
        std::printf("| %s | %.2f s | %.2f %% |\n", what, elapsed, 100 * cpu / elapsed);
}

std::string first_line(const char* path, const char* key) {
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line))
        if (!key || line.find(key) == 0) return line;
    return "";
}

bool parse(int argc, char** argv, Options& opt) {
    std::vector<int*> positional = {&opt.records, &opt.usb_records, &opt.wait_seconds};
    size_t next = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--json") {
            opt.json = true;
        } else if (a == "--write-behind") {
            opt.write_behind = true;
        } else if (a == "--write-ns" && i + 1 < argc) {
            opt.write_ns = std::atoll(argv[++i]);
            if (opt.write_ns <= 0) return false;
        } else if (a == "--only" && i + 1 < argc) {
            opt.only = argv[++i];
        } else if (a == "--repeats" && i + 1 < argc) {
            opt.repeats = std::atoi(argv[++i]);
        } else if (next < positional.size() && !a.empty() && a[0] != '-') {
            *positional[next++] = std::atoi(argv[i]);
        } else {
            return false;
        }
    }
    return opt.repeats > 0 && opt.records > 0 && opt.usb_records > 0 && opt.wait_seconds > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!parse(argc, argv, opt)) {
        std::fprintf(stderr,
                     "usage: %s [--json] [--repeats N] [--write-ns N] [--write-behind] "
                     "[--only ROWS] [records [usb-records [wait-seconds]]] (default 3 runs, "
                     "200 20 2)\n",
                     argv[0]);
        return 2;
    }
    g_quiet = std::fopen("/dev/null", "w");

    CallCosts costs = CallCosts::measure();
    if (opt.write_ns > 0) costs.write_ns = opt.write_ns;  // a machine whose tty writes cost more
    PortOptions defaults;
    // "model name\t: AMD EPYC": the name alone (a tab is not allowed in a JSON string).
    std::string machine = first_line("/proc/cpuinfo", "model name");
    size_t colon = machine.find(": ");
    if (colon != std::string::npos) machine = machine.substr(colon + 2);
    machine += ", " + std::to_string(std::thread::hardware_concurrency()) + " cores";
    std::string load = first_line("/proc/loadavg", nullptr);
    if (opt.json) {
        std::printf(
            "{\"machine\": \"%s\", \"loadavg\": \"%s\", \"write_ns\": %lld, \"read_ns\": %lld, "
            "\"poll_ns\": %lld, \"ioctl_ns\": %lld, \"msr_read_ns\": %lld, \"irq_latency_ns\": "
            "%lld, \"rx_path_ns\": %lld, \"tx_start_ns\": %lld, \"answer_delay_ns\": %lld}\n",
            machine.c_str(), load.c_str(), costs.write_ns, costs.read_ns, costs.poll_ns,
            costs.ioctl_ns, costs.msr_read_ns, defaults.irq_latency_ns, defaults.rx_push_ns,
            defaults.tx_start_ns, defaults.answer_delay_ns);
    } else {
        std::printf("machine: %s; load average at start: %s\n", machine.c_str(), load.c_str());
        std::printf(
            "model call costs (ns): write %lld, read %lld, poll %lld, ioctl %lld, MSR register "
            "read %lld; interrupt %lld, receive path %lld, transmit start %lld, answer delay "
            "%lld\n\n",
            costs.write_ns, costs.read_ns, costs.poll_ns, costs.ioctl_ns, costs.msr_read_ns,
            defaults.irq_latency_ns, defaults.rx_push_ns, defaults.tx_start_ns,
            defaults.answer_delay_ns);
        std::printf(
            "| line | ports | baud | module reaction us | jitter us | write ns | waits | write-behind | "
            "ratio (median) | ratio (min) | ideal | median / ideal | lock-step ideal | lock-step "
            "share | CPU (one core) | pacing violations | data and answers right | calls per byte "
            "per port | CTS seen after, median us | answer read after, median us | line idle per "
            "pair, mean / p90 us | 1 MiB would take s |\n");
        std::printf(
            "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    }
    for (u32 baud : {115200u, 230400u})
        for (int ports : {1, 16})
            for (int reaction : {0, 10, 30, 120, 500})
                for (bool spinning : {false, true})
                    if (!spinning || ports == 1)
                        run_case(opt, costs, {Adapter::NativeUart, ports, baud, reaction,
                                              spinning, opt.records});
    if (opt.write_behind)
        for (u32 baud : {115200u, 230400u})
            for (ls::WriteBehindUse use : {ls::WriteBehindUse::Never, ls::WriteBehindUse::Always})
                run_case(opt, costs,
                         {Adapter::NativeUart, 16, baud, 0, false, opt.records, use});
    // A module whose reaction varies uniformly from 0 to 200 us.
    for (u32 baud : {115200u, 230400u})
        for (int ports : {1, 16})
            run_case(opt, costs, {Adapter::NativeUart, ports, baud, 0, false, opt.records,
                                  ls::WriteBehindUse::WhenLoaded, kJitterUs});
    // 16 ports at 230400 at modelled write costs (other machines' tty calls).
    for (long long write_ns : kModelledWriteNs) {
        std::vector<ls::WriteBehindUse> uses = {ls::WriteBehindUse::WhenLoaded};
        if (opt.write_behind) uses = {ls::WriteBehindUse::WhenLoaded, ls::WriteBehindUse::Never,
                                      ls::WriteBehindUse::Always};
        for (ls::WriteBehindUse use : uses)
            run_case(opt, costs, {Adapter::NativeUart, 16, 230400, 0, false, opt.records, use, 0,
                                  write_ns});
    }
    for (Adapter a : {Adapter::UsbFullSpeed, Adapter::UsbHighSpeed}) {
        int n = a == Adapter::UsbFullSpeed ? opt.usb_records : opt.usb_records * 4;
        for (u32 baud : {115200u, 230400u})
            for (bool spinning : {false, true}) run_case(opt, costs, {a, 1, baud, 0, spinning, n});
    }

    if (!opt.only.empty()) return 0;
    if (!opt.json)
        std::printf("\n| long wait (program's waits, 1 port) | elapsed | CPU (one core) |\n"
                    "|---|---|---|\n");
    PortOptions silent;
    silent.silent = true;
    long_wait(opt, costs, "receive_ACK, no answer comes", silent,
              [](int s) { receive_ACK(static_cast<s8>(s)); });
    PortOptions no_cts;
    no_cts.scenario = "fault erase no-cts\n";  // the raise after the erasure never comes
    long_wait(opt, costs, "WaitCTS, CTS never rises", no_cts,
              [](int s) { WaitCTS(static_cast<s8>(s)); });
    PortOptions unpaced;
    unpaced.paced = false;
    long_wait(opt, costs, "send_msg, a CTS change that never comes", unpaced, [](int) {
        u8 two[2] = {0x55, 0x55};
        send_msg(two, 2);  // the message's own 5 s budget
    });
    std::fclose(g_quiet);
    return 0;
}
