/*
 * Measures how fast a serial port reacts when a plug wires its outputs back to its inputs, and
 * estimates from that how long a flash job takes. RTS is toggled on the descriptor while CTS, LSR
 * and the data bytes go through the port's UART registers. The CTS figures come first because the
 * byte pairs at each rate use them for their reaction time. All steps fill one LoopbackResult: a
 * CTS problem leaves the byte pairs to run, while a byte problem ends the remaining rates.
 */
#include "platform/linux/loopback.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/uart_regs.h"
#include "protocol/line_speeds.h"

namespace platform {
namespace linux_serial {

namespace {

using namespace uart_regs;

// Ten bits per byte on an 8N1 line (start, eight data, stop): 86.8 us at 115200 baud.
double byte_us(u32 baud) { return 10.0 * 1e6 / baud; }

Latency latency_of(std::vector<long long> ns) {
    Latency l;
    l.samples = static_cast<int>(ns.size());
    if (ns.empty()) return l;
    std::sort(ns.begin(), ns.end());
    // The index is cut down, not rounded: of 10 samples, 0.99 * 9 = 8.91 picks index 8, the second
    // largest. Nanoseconds become microseconds here.
    auto at = [&](double p) {
        return static_cast<double>(ns[static_cast<size_t>(p * static_cast<double>(ns.size() - 1))]) /
               1000.0;
    };
    l.median_us = at(0.5);
    l.p99_us = at(0.99);
    return l;
}

// One look at MSR: a read never sleeps, so the look's resolution is one
// call.
bool cts_changed(LinuxSerialPort& port) { return (port.read(kMsr) & kMsrDeltaCts) != 0; }

// The RTS toggles: each one timed from the call that changes RTS to the
// look that sees CTS change.
void measure_cts(SerialSys& sys, int fd, LinuxSerialPort& port, const LoopbackOptions& o,
                 LoopbackResult& r) {
    if (!port.reports_modem_lines()) {
        r.cts_problem = "the driver does not report the modem lines";
        return;
    }
    int bits = 0;
    if (sys.modem_lines(fd, &bits) != 0) {
        r.cts_problem = std::string("the modem lines cannot be read: ") + strerror(errno);
        return;
    }
    const bool rts_found = (bits & TIOCM_RTS) != 0;
    // Follows what RTS was last set to, so each toggle inverts it and the end knows whether to put
    // it back.
    bool rts = rts_found;
    port.keep_modem_outputs(bits);  // also for a signal amid the toggles
    std::vector<long long> seen;
    cts_changed(port);  // a change from before is not one of ours
    for (int i = 0; i < o.toggles && !port.lost(); ++i) {
        long long start = sys.monotonic_ns();
        if (sys.set_modem_outputs(fd, TIOCM_RTS, !rts) != 0) {
            r.cts_problem = std::string("RTS cannot be set: ") + strerror(errno);
            break;
        }
        rts = !rts;
        bool changed = false;
        long long now = start;
        // The look comes before the time check, so a change is looked for at least once after each
        // toggle, and once more after the time runs out.
        while (!(changed = cts_changed(port)) && now - start < o.give_up_us * 1000)
            now = sys.monotonic_ns();
        if (!changed) {
            r.cts_problem = seen.empty()
                                ? "no CTS change was seen after RTS changed: no plug wires RTS "
                                  "to CTS, or the driver does not show CTS changes"
                                : "a CTS change did not come after " +
                                      std::to_string(seen.size()) + " that did";
            break;
        }
        seen.push_back(sys.monotonic_ns() - start);
    }
    // An odd number of toggles leaves RTS inverted.
    if (rts != rts_found) sys.set_modem_outputs(fd, TIOCM_RTS, rts_found);
    // A run that failed midway keeps the figures it got, but they don't count as seen and so don't
    // enter the reaction time.
    r.cts_seen = !seen.empty() && r.cts_problem.empty();
    r.cts = latency_of(seen);
}

// A byte through THR once LSR says there is room; false when the port
// never has room (it is then lost).
// write_ns: what the write took.
bool send(SerialSys& sys, LinuxSerialPort& port, u8 byte, long long* write_ns) {
    // A lost port reads 0xFF, which has the THR-empty bit set: the loop ends, the write does
    // nothing, and the return value tells the loss.
    while (!(port.read(kLsr) & kLsrThrEmpty)) {
        if (port.lost()) return false;
        port.await(Awaited::ThrEmpty, kWaitForever, nullptr);
    }
    // Timed from here so that the wait for room is not part of the write's figure.
    long long start = sys.monotonic_ns();
    port.write(kThr, byte);
    *write_ns = sys.monotonic_ns() - start;
    return !port.lost();
}

// The next byte received, or false when none came within give_up_ns.
bool receive(SerialSys& sys, LinuxSerialPort& port, long long give_up_ns, u8* byte) {
    long long start = sys.monotonic_ns();
    while (!(port.read(kLsr) & kLsrDataReady)) {
        // Counted from the one start, so repeated waits cannot stretch the limit.
        long long left_ns = give_up_ns - (sys.monotonic_ns() - start);
        if (port.lost() || left_ns <= 0) return false;
        port.await(Awaited::DataReady, left_ns, nullptr);
    }
    *byte = port.read(kRbr);
    return true;
}

void measure_pairs(SerialSys& sys, LinuxSerialPort& port, u32 baud, const LoopbackOptions& o,
                   LoopbackResult& r) {
    set_port_rate(port, baud);
    if (port.lost()) {
        r.bytes_problem = "the device stopped answering";
        return;
    }
    // The rate read back: a driver may take the setting and keep another
    // rate, and a figure timed there would be that rate's.
    if (!port.rate_taken() || port.rate() != baud) {
        // The rate read back can equal baud although the setting was not taken; then no number is
        // named.
        std::string at =
            port.rate() != baud ? std::to_string(port.rate()) + " baud" : "another rate";
        r.bytes_problem = "the line did not take " + std::to_string(baud) + " baud (it runs at " +
                          at + "): nothing is timed at " + std::to_string(baud) + " baud";
        return;
    }
    PairTrips trips;
    trips.baud = baud;
    std::vector<long long> ns, writes;
    // Twenty byte times on top of the option, so that slow rates get longer: 20.8 ms more at 9600
    // baud.
    long long give_up_ns = o.give_up_us * 1000 + static_cast<long long>(20 * byte_us(baud) * 1000);
    for (int i = 0; i < o.pairs; ++i) {
        // Values count up through the run and wrap after 128 pairs, so a byte that is repeated or
        // out of step shows as not intact.
        u8 sent[2] = {static_cast<u8>(2 * i), static_cast<u8>(2 * i + 1)};
        long long start = sys.monotonic_ns();
        long long first_ns = 0, second_ns = 0;
        if (!send(sys, port, sent[0], &first_ns) || !send(sys, port, sent[1], &second_ns)) {
            r.bytes_problem = "the device stopped answering after " +
                              std::to_string(r.bytes_sent) + " bytes";
            break;
        }
        writes.push_back(first_ns);
        r.bytes_sent += 2;
        int back = 0;
        // A wrong value still counts as back and does not stop the run; only a missing byte does.
        for (u8 expected : sent) {
            u8 got = 0;
            if (!receive(sys, port, give_up_ns, &got)) break;
            ++back;
            if (got == expected) ++r.bytes_intact;
        }
        r.bytes_back += back;
        if (back < 2) {
            // bytes_back adds up over the rates, so the missing plug is named only if nothing has
            // come back at any rate so far.
            r.bytes_problem = port.lost()         ? "the device stopped answering after " +
                                                        std::to_string(r.bytes_sent) + " bytes"
                              : r.bytes_back == 0 ? "no byte came back: no plug wires TX to RX"
                                                  : "a byte sent did not come back";
            break;
        }
        ns.push_back(sys.monotonic_ns() - start);
    }
    // A rate cut short gives no figures: its pairs are not all a job's.
    if (static_cast<int>(ns.size()) < o.pairs) return;
    trips.round_trip = latency_of(ns);
    trips.write_call = latency_of(writes);
    // Takes off the wire time of two bytes: at 115200 baud a median of 400 us leaves 226.4 us.
    // Never below zero.
    trips.beyond_us = std::max(0.0, trips.round_trip.median_us - 2 * byte_us(baud));
    // With CTS seen, the smaller estimate wins: 226.4 us beyond the wire against 90 us for CTS
    // plus 10 us for the write gives 100 us.
    trips.reaction_us = trips.beyond_us;
    if (r.cts_seen)
        trips.reaction_us = std::min(trips.beyond_us, r.cts.median_us + trips.write_call.median_us);
    trips.job_seconds = flash_job_seconds(baud, trips.reaction_us);
    r.rates.push_back(trips);
}

}  // namespace

// Wire time of all record bytes at ten bits each, plus one reaction for each pair of each record.
double flash_job_seconds(u32 baud, double reaction_per_pair_us) {
    double wire = static_cast<double>(kMiBRecords) * kRecordLineBytes * 10.0 / baud;
    return wire + static_cast<double>(kMiBRecords) * kRecordPairs * reaction_per_pair_us / 1e6;
}

// A rate missing from kLineSpeeds leaves the port untouched; one with divisor 0 cannot go through
// the latch and is set directly.
void set_port_rate(LinuxSerialPort& port, u32 baud) {
    for (const LineSpeed& s : kLineSpeeds) {
        if (s.baud != baud) continue;
        if (s.divisor == 0) {
            port.set_rate(baud);
            return;
        }
        // DLAB turns the next two writes into divisor halves (384 is 0x80, then 0x01). The line
        // changes only when the last write closes the latch, with both halves in place.
        port.write(kLcr, kLcrDlab | kLcr8N1);
        port.write(kDll, static_cast<u8>(s.divisor & 0xFF));
        port.write(kDlm, static_cast<u8>(s.divisor >> 8));
        port.write(kLcr, kLcr8N1);
        return;
    }
}

LoopbackResult measure_loopback(SerialSys& sys, int fd, LinuxSerialPort& port,
                                const LoopbackOptions& options) {
    LoopbackResult r;
    set_port_rate(port, kDivisorClockBaud);
    measure_cts(sys, fd, port, options, r);
    for (u32 baud : kLoopbackRates) {
        if (!r.bytes_problem.empty()) break;
        measure_pairs(sys, port, baud, options, r);
    }
    return r;
}

}  // namespace linux_serial
}  // namespace platform
