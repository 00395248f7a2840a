#include "apps/dwl-ports/ports_output.h"

#include <cstdio>
#include <cstdlib>

#include <sys/ioctl.h>

#include "common/json_writer.h"
#include "platform/linux/udev_rules.h"

namespace ls = platform::linux_serial;

namespace {

// The longest result, "0x" with eight digits, fits the buffer with room to spare; 1016 gives
// "0x3F8".
std::string hex(u32 v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

// One decimal below 100 and none from there on: 86.42 gives "86.4 us" and 1234.6 gives "1235 us".
// The format is chosen before rounding, so 99.97 gives "100.0 us".
std::string us(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, v < 100 ? "%.1f us" : "%.0f us", v);
    return buf;
}

// Rounded to whole seconds, so 93.6 gives "94 s" and anything under half a second "0 s".
std::string seconds(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f s", v);
    return buf;
}

// The verdict as JSON spells it, kept apart from the ls::verdict_name that the text prints.
// Scripts compare these words, so changing one changes the output format.
const char* verdict_word(ls::Verdict v) {
    switch (v) {
        case ls::Verdict::CanPace: return "can-pace";
        case ls::Verdict::RamOnly: return "ram-only";
        case ls::Verdict::Unusable: return "unusable";
    }
    return "?";
}

// Writes the key together with its object, so it has to be called inside an open object, where a
// key may come next.
void latency_json(JsonWriter& j, const char* key, const ls::Latency& l) {
    j.key(key);
    j.begin_object();
    j.key("samples");
    j.number(l.samples);
    // Whole nanoseconds: the writer takes integers.
    j.key("median_ns");
    // The cast drops what is left below a nanosecond: 86.4205 us becomes 86420.
    j.number(static_cast<long long>(l.median_us * 1000));
    j.key("p99_ns");
    j.number(static_cast<long long>(l.p99_us * 1000));
    j.end_object();
}

void names_json(JsonWriter& j, const char* key, const std::vector<std::string>& names) {
    j.key(key);
    j.begin_array();
    for (const std::string& n : names) j.string(n);
    j.end_array();
}

// The programs that open serial devices of their own accord.
void print_probers(std::FILE* out, const ls::SerialDeviceList& list) {
    for (const ls::RunningProber& p : list.probers)
        std::fprintf(out, "\nWarning: %s runs (pid %s): it %s. To keep it away: %s.\n",
                     p.kind->comm, p.pid.c_str(), p.kind->what, p.kind->remedy);
}

}  // namespace

void print_list(std::FILE* out, const ls::SerialDeviceList& list, const PortPlan& plan) {
    std::fprintf(out, "Serial devices (from sysfs and /proc; none was opened):\n");
    if (list.devices.empty()) std::fprintf(out, "  none\n");
    for (const ls::SerialDeviceInfo& d : list.devices) {
        std::string line = d.device;
        for (const std::string& id : d.by_id) line += " = " + id;
        for (const std::string& at : d.by_path) line += " = " + at;
        for (const std::string& at : d.positions) line += " = " + at;
        line += ": ";
        line += d.driver.empty() ? "driver unknown" : "driver " + d.driver;
        if (!d.uart.empty()) line += ", UART " + d.uart;
        line += d.io_address ? ", I/O address " + hex(d.io_address) : ", no I/O address";
        std::fprintf(out, "  %s\n", line.c_str());
        if (d.console)
            std::fprintf(out, "      the system console: never to be used for modules\n");
        std::fprintf(out, "      %s\n",
                     d.may_open ? "this user may open it" : ("not for this user: " + d.access).c_str());
        if (!d.held.empty()) std::fprintf(out, "      held by another program: %s\n", d.held.c_str());
    }
    if (list.without_uart > 0)
        std::fprintf(out, "  (and %d ports of the 8250 driver with no UART behind them)\n",
                     list.without_uart);
    print_probers(out, list);

    std::fprintf(out, "\nWhat dwl would use here for %d port%s (%s):\n", plan.count,
                 plan.count == 1 ? "" : "s",
                 plan.from_env ? "DWL_PORTS names the devices"
                               : ("the addresses; COM.CNF " + plan.com_cnf).c_str());
    if (!plan.refusal.empty()) {
        std::fprintf(out, "  dwl refuses these ports: %s\n", plan.refusal.c_str());
        return;
    }
    for (size_t k = 0; k < plan.choices.size(); ++k) {
        const ls::DeviceChoice& c = plan.choices[k];
        std::string what = c.device.empty() ? c.problem : c.where;
        std::fprintf(out, "  serial %zu: %s\n", k + 1, what.c_str());
        if (!c.warning.empty()) std::fprintf(out, "      %s\n", c.warning.c_str());
    }
    if (plan.dwl_ports.empty())
        std::fprintf(out, "No port has a device: name them with DWL_PORTS=DEVICE1,DEVICE2,...\n");
    else
        std::fprintf(out, "DWL_PORTS=%s\n", plan.dwl_ports.c_str());
}

std::string list_json(const ls::SerialDeviceList& list, const PortPlan& plan) {
    JsonWriter j;
    j.begin_object();
    j.key("devices");
    j.begin_array();
    for (const ls::SerialDeviceInfo& d : list.devices) {
        j.begin_object();
        j.key("device");
        j.string(d.device);
        names_json(j, "by_id", d.by_id);
        names_json(j, "by_path", d.by_path);
        names_json(j, "positions", d.positions);
        write_string_or_null(j, "driver", d.driver);
        write_string_or_null(j, "io_address", d.io_address ? hex(d.io_address) : "");
        write_string_or_null(j, "uart", d.uart);
        j.key("console");
        j.boolean(d.console);
        j.key("may_open");
        j.boolean(d.may_open);
        write_string_or_null(j, "access", d.access);
        write_string_or_null(j, "held", d.held);
        j.end_object();
    }
    j.end_array();
    j.key("without_uart");
    j.number(list.without_uart);
    j.key("programs");
    j.begin_array();
    for (const ls::RunningProber& p : list.probers) {
        j.begin_object();
        j.key("name");
        j.string(p.kind->comm);
        j.key("pid");
        j.number(std::atoll(p.pid.c_str()));
        j.key("what");
        j.string(p.kind->what);
        j.key("remedy");
        j.string(p.kind->remedy);
        j.end_object();
    }
    j.end_array();
    j.key("ports");
    j.begin_object();
    j.key("source");
    j.string(plan.from_env ? "DWL_PORTS" : "addresses");
    j.key("count");
    j.number(plan.count);
    j.key("com_cnf");
    j.string(plan.com_cnf);
    write_string_or_null(j, "refusal", plan.refusal);
    j.key("ports");
    j.begin_array();
    for (size_t k = 0; k < plan.choices.size(); ++k) {
        const ls::DeviceChoice& c = plan.choices[k];
        j.begin_object();
        j.key("port");
        j.number(static_cast<long long>(k + 1));
        write_string_or_null(j, "address", plan.from_env ? "" : hex(plan.addresses[k]));
        write_string_or_null(j, "device", c.device);
        write_string_or_null(j, "problem", c.problem);
        write_string_or_null(j, "warning", c.warning);
        j.end_object();
    }
    j.end_array();
    write_string_or_null(j, "dwl_ports", plan.dwl_ports);
    j.end_object();
    j.end_object();
    return j.text() + "\n";
}

void print_checks(std::FILE* out, const std::vector<ls::PortCheck>& checks) {
    for (const ls::PortCheck& c : checks) {
        std::fprintf(out, "%s: %s: %s\n", c.device.c_str(), ls::verdict_name(c.verdict),
                     c.verdict_note.c_str());
        // A device with a problem gets its verdict line and nothing more, while checks_json writes
        // the remaining fields for it too.
        if (!c.problem.empty()) continue;
        std::fprintf(out, "    driver: %s\n", c.driver.empty() ? "unknown" : c.driver.c_str());
        std::string taken;
        // Rates not taken are printed at once, each with its note, and so come before the single
        // line that gathers the taken ones. For 9600 and 115200 that line ends in "at: 9600
        // 115200", each rate bringing its own leading space.
        for (const ls::RateCheck& r : c.rates) {
            if (r.taken) taken += " " + std::to_string(r.baud);
            else std::fprintf(out, "    line at %u baud: %s\n", r.baud, r.note.c_str());
        }
        if (!taken.empty())
            std::fprintf(out, "    line settings taken and read back at:%s\n", taken.c_str());
        // counts_cts matters only when the modem lines can be read, so modem_lines is tested
        // first.
        std::fprintf(out, "    modem lines: %s\n",
                     !c.modem_lines ? "not reported by the driver"
                     : c.counts_cts ? "read; CTS changes counted by the driver (TIOCGICOUNT)"
                                    : "read; CTS seen by its level only (TIOCMGET)");
        std::fprintf(out, "    low latency: %s\n", c.low_latency_note.c_str());
        std::fprintf(out, "    receive trigger: %s\n", c.rx_trigger_note.c_str());
        for (const std::string& r : c.reports) std::fprintf(out, "    dwl reports: %s\n", r.c_str());
        // The optional is empty when the check holds no measurement; it must not be dereferenced
        // before this test.
        if (!c.loopback) continue;
        const ls::LoopbackResult& l = *c.loopback;
        // Without a plug both reasons are given, for the bytes and for CTS, and the figures are
        // left out.
        if (!l.plug()) {
            std::fprintf(out, "    loopback: no plug: %s; %s; nothing measured\n",
                         l.bytes_problem.c_str(), l.cts_problem.c_str());
            continue;
        }
        // A missing CTS change does not end the report: the byte counts and the rates below are
        // printed either way.
        if (l.cts_seen)
            std::fprintf(out,
                         "    loopback: CTS change seen %s after RTS changed (median; 99th "
                         "percentile %s; %d changes)\n",
                         us(l.cts.median_us).c_str(), us(l.cts.p99_us).c_str(), l.cts.samples);
        else
            std::fprintf(out, "    loopback: %s\n", l.cts_problem.c_str());
        // The colon comes only with a problem to follow: "64 of 64 bytes came back, 64 intact"
        // ends there when bytes_problem is empty.
        std::fprintf(out, "    loopback: %d of %d bytes came back, %d intact%s%s\n", l.bytes_back,
                     l.bytes_sent, l.bytes_intact, l.bytes_problem.empty() ? "" : ": ",
                     l.bytes_problem.c_str());
        // One line for each rate measured, and none when the list is empty.
        for (const ls::PairTrips& t : l.rates)
            std::fprintf(out,
                         "    at %u baud: a pair of bytes back %s after it was written (median; "
                         "99th percentile %s), %s beyond its line time: a 1 MiB flash job would "
                         "take about %s\n",
                         t.baud, us(t.round_trip.median_us).c_str(),
                         us(t.round_trip.p99_us).c_str(), us(t.reaction_us).c_str(),
                         seconds(t.job_seconds).c_str());
    }
}

// The status is passed in and not worked out again from the verdicts, so that "exit_status" is the
// very value check returns to ports_main.
std::string checks_json(const std::vector<ls::PortCheck>& checks, int status) {
    JsonWriter j;
    j.begin_object();
    j.key("devices");
    j.begin_array();
    for (const ls::PortCheck& c : checks) {
        j.begin_object();
        j.key("device");
        j.string(c.device);
        j.key("verdict");
        j.string(verdict_word(c.verdict));
        j.key("verdict_note");
        j.string(c.verdict_note);
        write_string_or_null(j, "problem", c.problem);
        write_string_or_null(j, "driver", c.driver);
        j.key("rates");
        j.begin_array();
        // Every rate is listed here, taken or not, in the order of the check; the text splits them
        // into two groups.
        for (const ls::RateCheck& r : c.rates) {
            j.begin_object();
            j.key("baud");
            j.number(r.baud);
            j.key("taken");
            j.boolean(r.taken);
            write_string_or_null(j, "note", r.note);
            j.end_object();
        }
        j.end_array();
        j.key("modem_lines");
        j.boolean(c.modem_lines);
        j.key("counts_cts_changes");
        j.boolean(c.counts_cts);
        j.key("low_latency");
        j.boolean(c.low_latency);
        write_string_or_null(j, "low_latency_note", c.low_latency_note);
        j.key("rx_trigger_set");
        j.boolean(c.rx_trigger);
        write_string_or_null(j, "rx_trigger_note", c.rx_trigger_note);
        j.key("reports");
        j.begin_array();
        for (const std::string& r : c.reports) j.string(r);
        j.end_array();
        // Without a measurement the "loopback" key is absent, not null, so a script has to test
        // for the key itself.
        if (c.loopback) {
            const ls::LoopbackResult& l = *c.loopback;
            j.key("loopback");
            j.begin_object();
            j.key("plug");
            // The figures below are written even when this is false, so "plug" has to be read
            // first, and "cts_seen" before the CTS latency.
            j.boolean(l.plug());
            j.key("complete");
            j.boolean(l.complete());
            j.key("cts_seen");
            j.boolean(l.cts_seen);
            latency_json(j, "cts_after_rts", l.cts);
            write_string_or_null(j, "cts_problem", l.cts_problem);
            j.key("bytes_sent");
            j.number(l.bytes_sent);
            j.key("bytes_back");
            j.number(l.bytes_back);
            j.key("bytes_intact");
            j.number(l.bytes_intact);
            write_string_or_null(j, "bytes_problem", l.bytes_problem);
            // These are the timed round trips at each baud rate, unlike the device's own "rates"
            // above, which tell whether a line setting was taken.
            j.key("rates");
            j.begin_array();
            for (const ls::PairTrips& t : l.rates) {
                j.begin_object();
                j.key("baud");
                j.number(t.baud);
                latency_json(j, "pair_round_trip", t.round_trip);
                j.key("reaction_per_pair_ns");
                // Both figures become integers by dropping the fraction, in units fine enough to
                // keep the detail: 12.5 us is written as 12500 ns, and a job of 93.25 s as 93250
                // ms where the text says "93 s".
                j.number(static_cast<long long>(t.reaction_us * 1000));
                j.key("mib_flash_job_ms");
                j.number(static_cast<long long>(t.job_seconds * 1000));
                j.end_object();
            }
            j.end_array();
            j.end_object();
        }
        j.end_object();
    }
    j.end_array();
    j.key("exit_status");
    j.number(status);
    j.end_object();
    return j.text() + "\n";
}

int print_udev_rules(std::FILE* out, std::FILE* err, const ls::SerialDeviceList& list,
                     const PortPlan& plan) {
    if (!plan.refusal.empty()) {
        std::fprintf(err, "dwl-ports: no rules: dwl refuses these ports: %s\n",
                     plan.refusal.c_str());
        return 1;
    }
    bool missing = false;
    std::fputs(ls::udev_rules(plan.choices, list, &missing).c_str(), out);
    print_probers(err, list);
    return missing ? 1 : 0;
}

void print_identify(std::FILE* out, const std::string& device, const ls::IdentifyResult& r) {
    auto level = [&](int bit) { return (r.found & bit) ? "on" : "off"; };
    if (!r.problem.empty() && r.toggles == 0) {
        std::fprintf(out, "%s: not identified: %s\n", device.c_str(), r.problem.c_str());
        return;
    }
    std::fprintf(out, "%s: DTR and RTS toggled %d times%s, put back as found (DTR %s, RTS %s)\n",
                 device.c_str(), r.toggles,
                 r.problem.empty() ? "" : (" (" + r.problem + ")").c_str(), level(TIOCM_DTR),
                 level(TIOCM_RTS));
}
