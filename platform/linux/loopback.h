// The loopback measurement of dwl-ports: with a plug on the port that wires
// TX to RX and RTS to CTS, how soon the program sees a CTS change and a
// byte come back, whether every byte comes back intact, and from that what
// a 1 MiB flash job would take on the device.
//
// Everything goes through the port's registers as the serial link drives
// them (MSR's delta-CTS as LinuxSerialPort makes it, LSR, THR, RBR), so the
// figures are what dwl itself would see; only RTS, which dwl never drives,
// is set through the system call, and put back as it was found.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "platform/linux/linux_serial_port.h"
#include "platform/linux/serial_sys.h"
#include "protocol/line_speeds.h"
#include "protocol/records.h"

namespace platform {
namespace linux_serial {

// A 1 MiB image: 8192 records of 128 bytes, each 130 bytes on the line
// (count, data, check) and answered by one byte; a change of CTS before
// every second byte.
constexpr int kMiBRecords = (1 << 20) / protocol::kImageRecordData;
constexpr int kRecordLineBytes = protocol::kImageRecordLineBytes;
constexpr int kRecordPairs = protocol::kImageRecordPairs;

// The wire minimum of a 1 MiB flash job's image at baud plus, per pair of
// bytes, the reaction (what a pair costs beyond its own line time).
double flash_job_seconds(u32 baud, double reaction_per_pair_us);

// The rates the bytes go round at: a flash job's two working speeds.
constexpr u32 kLoopbackRates[] = {kLineSpeeds[kDefaultSpeedIndex].baud,
                                  kLineSpeeds[kLastSpeedIndex].baud};
constexpr size_t kLoopbackRateCount = sizeof kLoopbackRates / sizeof kLoopbackRates[0];

struct Latency {
    int samples = 0;
    double median_us = 0, p99_us = 0;
};

// At one rate: pairs of bytes written back to back, each pair read back
// before the next is written, as a paced job writes a pair once the
// module's answer to the one before is seen.
//
// The reaction per pair of a paced job is the time from the module's CTS
// change to the next byte on the line: the CTS change as the toggles see
// it, plus a write; but never more than a pair's round trip beyond its
// line time. On an adapter that sends in packets (USB) the toggle's time
// is the request's packet and the report's packet, while in a job the
// pair's own line time passes inside that packet wait, as in the round trip.
struct PairTrips {
    u32 baud = 0;
    Latency round_trip;      // first byte written to second byte read
    Latency write_call;      // the write of a byte
    double beyond_us = 0;    // the median round trip beyond the pair's line time
    double reaction_us = 0;  // per pair, as above
    double job_seconds = 0;  // flash_job_seconds at this rate
};

struct LoopbackResult {
    // CTS after each RTS toggle; cts_seen false: no change came.
    bool cts_seen = false;
    Latency cts;
    std::string cts_problem;  // why no figure: no change seen, RTS cannot be set ...
    // The bytes: sent, come back, come back as sent.
    int bytes_sent = 0, bytes_back = 0, bytes_intact = 0;
    std::string bytes_problem;  // no byte came back (no plug), the device lost ...
    std::vector<PairTrips> rates;  // each of kLoopbackRates measured, in its order
    bool plug() const { return cts_seen || bytes_back > 0; }
    // Every figure taken: CTS followed RTS, every rate measured to its end,
    // every byte back as sent.
    bool complete() const {
        return cts_seen && bytes_problem.empty() && rates.size() == kLoopbackRateCount &&
               bytes_back == bytes_sent && bytes_intact == bytes_sent;
    }
};

struct LoopbackOptions {
    int toggles = 200;  // RTS toggles
    int pairs = 128;    // pairs per rate: all 256 byte values
    long long give_up_us = 100000;  // no change or byte after this: none will come
};

// port must be open on fd, and is left at the last rate it took (its end puts the
// line back).
LoopbackResult measure_loopback(SerialSys& sys, int fd, LinuxSerialPort& port,
                                const LoopbackOptions& options = LoopbackOptions());

// Sets the port's line to baud as the serial link does: a divisor through
// the latch, the rate hook for a rate that has none.
void set_port_rate(LinuxSerialPort& port, u32 baud);

}  // namespace linux_serial
}  // namespace platform
