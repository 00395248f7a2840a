// The real-port back end on model serial lines in real time
// (tests/support/line_model.h): image records of 128 bytes, paced by CTS
// and answered as in a flash job, sent by the serial link's own send_msg
// and receive_ACK through LinuxSerialPort, with the first wait strategy
// ("Backoff", the receive trigger left at 8 bytes) beside the present one
// ("LineTimed", the trigger set to 1) in one run; with several ports, the
// loop writing every byte itself, through the write-behind threads from
// the start, and as the program does (threads once the loop's write calls
// weigh too much).
//
// Columns: elapsed / wire minimum (131 bytes of 10 bits per record: the
// record and its answer), the process's CPU (user + system) as a share of
// one core, per port, the system calls per byte sent per port, the time
// from a CTS change becoming visible to the first look that saw it
// (median, 99th percentile), from an answer becoming
// readable to the read that took it (median), and what 1 MiB (8192
// records) would take at that pace. The model's system calls cost what
// this machine's tty calls cost (measured at start, printed first).
//
//   bench_real_ports [--write-ns N] [records] [usb-records] [wait-seconds]
//     --write-ns    a write call costs N ns instead of what this machine's
//                   cost (the write-behind threads' crossover)
//     records       native-UART records per run (default 200)
//     usb-records   records per USB run (default 20)
//     wait-seconds  length of each long wait measured (default 2)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/line_model.h"
#include "tests/support/model_rig.h"

namespace ls = platform::linux_serial;
using namespace linemodel;

namespace {

double cpu_seconds() {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const char* name(ls::WaitStrategy s) {
    switch (s) {
        case ls::WaitStrategy::Backoff: return "Backoff (first)";
        case ls::WaitStrategy::LineTimed: return "LineTimed";
        case ls::WaitStrategy::Spin: return "Spin (reference)";
    }
    return "?";
}

const char* name(Adapter a) {
    switch (a) {
        case Adapter::NativeUart: return "native UART";
        case Adapter::UsbFullSpeed: return "USB full speed";
        case Adapter::UsbHighSpeed: return "USB high speed";
    }
    return "?";
}

double percentile(std::vector<long long> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1));
    return static_cast<double>(v[i]) / 1000.0;
}

struct Case {
    Adapter adapter;
    int ports;
    u32 baud;
    bool set_trigger;
    ls::WaitStrategy strategy;
    int records;
    ls::WriteBehindUse behind = ls::WriteBehindUse::Never;
};

std::string waits(const Case& c, const ModelRig& rig) {
    std::string s = name(c.strategy);
    switch (c.behind) {
        case ls::WriteBehindUse::Never: break;
        case ls::WriteBehindUse::Always: s += " + write-behind"; break;
        case ls::WriteBehindUse::WhenLoaded:
            s += rig.write_behinds().handed_over() ? " + write-behind when loaded: handed over"
                                                   : " + write-behind when loaded: stayed direct";
            break;
    }
    return s;
}

std::FILE* g_quiet = nullptr;

void run_case(const CallCosts& costs, const Case& c) {
    LineModel model(costs);
    PortOptions o;
    o.adapter = c.adapter;
    o.rx_trigger_writable = c.set_trigger;
    o.keep_data = false;
    std::vector<PortOptions> ports(c.ports, o);
    ModelRig rig(model, ports, c.strategy, g_quiet, c.behind);
    rig.start(c.baud == 230400 ? kSpeed230400 : kSpeed115200);
    rig.send_image(2);  // the first records find the line settling
    long long calls_before = 0;
    for (int k = 0; k < c.ports; ++k) calls_before += model.stats(k).calls;
    // dwl runs with precise timers; the first design ran with the default slack.
    std::optional<ls::PreciseTimers> timers;
    if (c.strategy != ls::WaitStrategy::Backoff) timers.emplace();
    long long idle_first0 = 0, idle_second0 = 0;
    for (int k = 0; k < c.ports; ++k) {
        idle_first0 += model.stats(k).idle_before_first_ns;
        idle_second0 += model.stats(k).idle_before_second_ns;
    }
    double cpu0 = cpu_seconds(), t0 = wall_seconds();
    rig.send_image(c.records, 7);
    double elapsed = wall_seconds() - t0, cpu = cpu_seconds() - cpu0;
    std::vector<long long> seen, answers;
    int ok = 0;
    long long calls = 0, idle_first = -idle_first0, idle_second = -idle_second0;
    for (int k = 0; k < c.ports; ++k) {
        const PortStats& s = model.stats(k);
        calls += s.calls;
        idle_first += s.idle_before_first_ns;
        idle_second += s.idle_before_second_ns;
        seen.insert(seen.end(), s.cts_seen_ns.begin(), s.cts_seen_ns.end());
        answers.insert(answers.end(), s.answer_seen_ns.begin(), s.answer_seen_ns.end());
        ok += model.stats(k).records_ok;
    }
    double wire = c.records * 131.0 * 10.0 / c.baud;
    double per_record = elapsed / c.records;
    double calls_per_byte =
        static_cast<double>(calls - calls_before) / (c.records * 130.0 * c.ports);
    double pairs = c.records * 65.0 * c.ports;
    auto us_per_pair = [&](long long ns) { return static_cast<double>(ns) / 1000.0 / pairs; };
    std::printf(
        "| %s | %d | %u | %s | %s | %.3f | %.3f | %.3f | %.0f %% | %.1f %% | %.2f | %.1f | %.1f | "
        "%.1f | %.1f / %.1f | %.0f | %s |\n",
        name(c.adapter), c.ports, c.baud,
        c.adapter != Adapter::NativeUart ? "-"
        : model.rx_trigger(0) == 1       ? "1"
                                         : "8",
        waits(c, rig).c_str(), elapsed, wire, elapsed / wire, 100 * cpu / elapsed,
        100 * cpu / elapsed / c.ports, calls_per_byte, percentile(seen, 0.5),
        percentile(seen, 0.99), percentile(answers, 0.5), us_per_pair(idle_first),
        us_per_pair(idle_second), per_record * 8192,
        run.IOError == 0 && ok == c.ports * (c.records + 2) ? "yes" : "NO");
    std::fflush(stdout);
}

// CPU over a long wait of the link on one model port.
void long_wait(const CallCosts& costs, const char* what, int seconds, PortOptions o,
               void (*wait)(ModelRig&, int)) {
    LineModel model(costs);
    ModelRig rig(model, {o}, ls::WaitStrategy::LineTimed, g_quiet);
    rig.start(kSpeed115200);
    ls::PreciseTimers timers;
    double cpu0 = cpu_seconds(), t0 = wall_seconds();
    wait(rig, seconds);
    double elapsed = wall_seconds() - t0, cpu = cpu_seconds() - cpu0;
    std::printf("| %s | %.2f s | %.2f %% |\n", what, elapsed, 100 * cpu / elapsed);
}

std::string first_line(const char* path, const char* key) {
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line))
        if (!key || line.find(key) == 0) return line;
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> counts = {200, 20, 2};  // records, usb-records, wait-seconds
    long long write_ns = -1;
    bool ok = true;
    size_t positional = 0;
    for (int i = 1; i < argc && ok; ++i) {
        std::string a = argv[i];
        if (a == "--write-ns" && i + 1 < argc) {
            write_ns = std::atoll(argv[++i]);
            ok = write_ns > 0;
        } else if (positional < counts.size()) {
            counts[positional++] = std::atoi(argv[i]);
        } else {
            ok = false;
        }
    }
    int records = counts[0], usb_records = counts[1], wait_seconds = counts[2];
    if (!ok || records <= 0 || usb_records <= 0 || wait_seconds <= 0) {
        std::fprintf(stderr,
                     "usage: %s [--write-ns N] [records [usb-records [wait-seconds]]] "
                     "(default 200 20 2)\n",
                     argv[0]);
        return 2;
    }
    g_quiet = std::fopen("/dev/null", "w");

    CallCosts costs = CallCosts::measure();
    if (write_ns > 0) costs.write_ns = write_ns;  // a machine whose tty writes cost more
    std::printf("machine: %s; load average at start: %s\n",
                first_line("/proc/cpuinfo", "model name").c_str(),
                first_line("/proc/loadavg", nullptr).c_str());
    std::printf(
        "model call costs (ns): write %lld, read %lld, poll %lld, ioctl %lld, "
        "MSR register read %lld\n\n",
        costs.write_ns, costs.read_ns, costs.poll_ns, costs.ioctl_ns, costs.msr_read_ns);

    std::printf(
        "| line | ports | baud | rx trigger | waits | elapsed s | wire minimum s | ratio | "
        "CPU (one core) | CPU per port | calls per byte per port | CTS seen after, median us | p99 "
        "us | "
        "answer read after, median us | line idle per pair, before / inside us | 1 MiB would take "
        "s | all served |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (u32 baud : {115200u, 230400u}) {
        for (int ports : {1, 4, 16}) {
            run_case(costs,
                     {Adapter::NativeUart, ports, baud, false, ls::WaitStrategy::Backoff, records});
            run_case(costs, {Adapter::NativeUart, ports, baud, true, ls::WaitStrategy::LineTimed,
                             records});
            if (ports == 1) continue;
            for (ls::WriteBehindUse use :
                 {ls::WriteBehindUse::Always, ls::WriteBehindUse::WhenLoaded})
                run_case(costs, {Adapter::NativeUart, ports, baud, true,
                                 ls::WaitStrategy::LineTimed, records, use});
        }
        run_case(costs,
                 {Adapter::NativeUart, 1, baud, false, ls::WaitStrategy::LineTimed, records});
    }
    for (Adapter a : {Adapter::UsbFullSpeed, Adapter::UsbHighSpeed}) {
        int n = a == Adapter::UsbFullSpeed ? usb_records : usb_records * 4;
        for (ls::WaitStrategy s :
             {ls::WaitStrategy::Backoff, ls::WaitStrategy::LineTimed, ls::WaitStrategy::Spin})
            run_case(costs, {a, 1, 115200, false, s, n});
    }

    std::printf("\n| long wait (LineTimed, 1 port) | elapsed | CPU (one core) |\n|---|---|---|\n");
    PortOptions silent;
    silent.silent = true;
    long_wait(costs, "receive_ACK, no answer comes", wait_seconds, silent,
              [](ModelRig&, int s) { receive_ACK(static_cast<s8>(s)); });
    long_wait(costs, "WaitCTS, CTS never rises", wait_seconds, PortOptions(),
              [](ModelRig&, int s) { WaitCTS(static_cast<s8>(s)); });
    PortOptions unpaced;
    unpaced.paced = false;
    long_wait(costs, "send_msg, a CTS change that never comes", wait_seconds, unpaced,
              [](ModelRig&, int) {
                  u8 two[2] = {0x55, 0x55};
                  send_msg(two, 2);  // the message's own 5 s budget
              });
    std::fclose(g_quiet);
    return 0;
}
