// dwl-ports's loopback measurement on the line model wired as a plug (TX to
// RX, RTS to CTS), in the model's virtual time: it finds the model's own
// latencies, and its estimate of a 1 MiB flash job agrees with the job
// itself run on the same model, as bench_real_ports times it. Without a
// plug it says so and measures nothing.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <cstdio>
#include <memory>

#include "platform/linux/loopback.h"
#include "platform/linux/port_check.h"
#include "platform/linux/serial_open.h"
#include "tests/support/line_model.h"
#include "tests/support/model_rig.h"
#include "tests/support/scratch_dir.h"

namespace ls = platform::linux_serial;
using namespace linemodel;

namespace {

constexpr double kByteUs115200 = 1e7 / 115200;

struct Plugged {
    explicit Plugged(PortOptions o, ls::LoopbackOptions lo = ls::LoopbackOptions()) {
        o.loopback_plug = true;
        std::string path = model.add_port(o);
        ls::OpenResult r = ls::open_exclusive(model, path);
        fd = r.fd;
        port = std::make_unique<ls::LinuxSerialPort>(model, r.fd, path, quiet);
        result = ls::measure_loopback(model, fd, *port, lo);
    }
    ~Plugged() {
        port.reset();
        std::fclose(quiet);
    }
    std::FILE* quiet = std::fopen("/dev/null", "w");
    LineModel model{Time::Virtual};
    int fd = -1;
    std::unique_ptr<ls::LinuxSerialPort> port;
    ls::LoopbackResult result;
};

// What a 1 MiB job takes on a model port with a module at the far end, as
// bench_real_ports computes it: 8192 times the time of an image record, on
// the model's clock.
double bench_figure(PortOptions o, u32 baud, int records) {
    std::FILE* quiet = std::fopen("/dev/null", "w");
    o.keep_data = false;
    LineModel model(Time::Virtual);
    ModelRig rig(model, {o}, quiet);
    rig.start(baud == 230400 ? kSpeed230400 : kSpeed115200);
    rig.send_image(2);  // the first records find the line settling
    long long start = model.monotonic_ns();
    rig.send_image(records, 7);
    double seconds = static_cast<double>(model.monotonic_ns() - start) / 1e9;
    EXPECT_EQ(model.stats(0).records_ok, records + 2);
    std::fclose(quiet);
    return seconds / records * ls::kMiBRecords;
}

TEST(Loopback, OnANativeUartMeasuresTheInterruptAndThePush) {
    PortOptions o;  // the model's own interrupt latency and receive path
    const double irq_us = static_cast<double>(o.irq_latency_ns) / 1000.0;
    const double path_us = static_cast<double>(o.irq_latency_ns + o.rx_push_ns) / 1000.0;
    Plugged p(o);
    const ls::LoopbackResult& r = p.result;
    ASSERT_TRUE(r.cts_seen) << r.cts_problem;
    EXPECT_EQ(r.cts.samples, 200);
    // The change is counted the interrupt latency after RTS moved; a look
    // costs about a microsecond, so the median is the interrupt within the
    // looks' resolution.
    EXPECT_GE(r.cts.median_us, irq_us);
    EXPECT_LT(r.cts.median_us, irq_us + 3);
    EXPECT_EQ(r.bytes_sent, 512);
    EXPECT_EQ(r.bytes_back, 512);
    EXPECT_EQ(r.bytes_intact, 512);
    ASSERT_EQ(r.rates.size(), 2u);
    EXPECT_EQ(r.rates[0].baud, 115200u);
    EXPECT_EQ(r.rates[1].baud, 230400u);
    // A pair back: its line time, then the interrupt and the receive path,
    // seen by a reader that sleeps in poll until the byte is due: within the
    // cost of its calls.
    for (const ls::PairTrips& t : r.rates) {
        SCOPED_TRACE(t.baud);
        EXPECT_GE(t.beyond_us, path_us);
        EXPECT_LT(t.beyond_us, path_us + 10);
        // In a job the CTS change, counted sooner than a byte is pushed, sets the pace.
        EXPECT_NEAR(t.reaction_us, r.cts.median_us + t.write_call.median_us, 0.01);
    }
    EXPECT_NEAR(r.rates[0].round_trip.median_us, 2 * kByteUs115200 + r.rates[0].beyond_us, 0.01);
    EXPECT_TRUE(r.complete());
}

TEST(Loopback, OnAFullSpeedUsbAdapterMeasuresItsPackets) {
    PortOptions o;
    o.adapter = Adapter::UsbFullSpeed;  // 1 ms packets
    ls::LoopbackOptions lo;
    lo.toggles = 50;
    lo.pairs = 128;
    Plugged p(o, lo);
    const ls::LoopbackResult& r = p.result;
    ASSERT_TRUE(r.cts_seen) << r.cts_problem;
    // The request that moves RTS goes with one packet, the change comes
    // back with the next status packet: one to two packets.
    EXPECT_GE(r.cts.median_us, 1000);
    EXPECT_LE(r.cts.median_us, 2000 + 100);
    ASSERT_EQ(r.rates.size(), 2u);
    // A pair leaves with the next packet and comes back with the one after:
    // two packets in all, of which the pair's own line time is a part.
    EXPECT_GE(r.rates[0].round_trip.median_us, 2000 - 10);
    EXPECT_LE(r.rates[0].round_trip.median_us, 2000 + 100);
    // The pair's line time passes inside the packet wait, as in a job.
    EXPECT_EQ(r.rates[0].reaction_us, r.rates[0].beyond_us);
    EXPECT_EQ(r.bytes_intact, 512);
}

TEST(Loopback, TheEstimateOfA1MiBJobAgreesWithTheJobOnTheSameModel) {
    struct Case {
        const char* name;
        Adapter adapter;
        int records;
    };
    for (const Case& c : {Case{"native UART", Adapter::NativeUart, 61},
                          Case{"USB full speed", Adapter::UsbFullSpeed, 21}}) {
        SCOPED_TRACE(c.name);
        PortOptions o;
        o.adapter = c.adapter;
        ls::LoopbackOptions lo;
        lo.toggles = 20;
        Plugged p(o, lo);
        ASSERT_EQ(p.result.rates.size(), 2u);
        double estimate = p.result.rates[0].job_seconds;
        // The job's time on the port: without the module's FLASH write before
        // each answer, which no plug can measure (the model's answer delay).
        double job = bench_figure(o, 115200, c.records) -
                     ls::kMiBRecords * static_cast<double>(o.answer_delay_ns) / 1e9;
        // The estimate leaves out what else a record costs beyond its pairs
        // (its answer's way back; on USB its packets, and the level asked of
        // the chip now and then).
        EXPECT_NEAR(estimate / job, 1.0, 0.06)
            << "estimate " << estimate << " s, job on the port " << job << " s";
        EXPECT_GT(estimate, ls::flash_job_seconds(115200, 0));
    }
}

TEST(Loopback, WithoutAPlugSaysSoAndMeasuresNothing) {
    PortOptions o;
    o.silent = true;  // a module that never answers nor moves CTS: no plug
    o.paced = false;
    LineModel model(Time::Virtual);
    std::string path = model.add_port(o);
    ls::OpenResult opened = ls::open_exclusive(model, path);
    std::FILE* quiet = std::fopen("/dev/null", "w");
    {
        ls::LinuxSerialPort port(model, opened.fd, path, quiet);
        ls::LoopbackOptions lo;
        lo.toggles = 3;  // an odd number: RTS is put back
        lo.give_up_us = 20000;
        ls::LoopbackResult r = ls::measure_loopback(model, opened.fd, port, lo);
        EXPECT_FALSE(r.plug());
        EXPECT_FALSE(r.cts_seen);
        EXPECT_EQ(r.cts_problem,
                  "no CTS change was seen after RTS changed: no plug wires RTS to CTS, or the "
                  "driver does not show CTS changes");
        EXPECT_EQ(r.bytes_problem, "no byte came back: no plug wires TX to RX");
        EXPECT_EQ(r.bytes_back, 0);
        EXPECT_TRUE(r.rates.empty());
        int bits = 0;
        ASSERT_EQ(0, model.modem_lines(opened.fd, &bits));
        EXPECT_TRUE(bits & TIOCM_RTS) << "RTS was not put back";
    }
    std::fclose(quiet);
}

// As dwl-ports --loopback runs it, after the check of every rate: a UART
// whose clock is too slow for 230400 baud (an 8250 driver keeps the rate
// the line had, 115200) gives no figure for 230400, and says why; a
// figure timed there would be 115200's under 230400's name.
TEST(Loopback, GivesAFigureOnlyAtARateTheLineRunsAt) {
    struct Case {
        const char* name;
        long long uart_clock_hz;
        std::vector<u32> timed;
        const char* problem;
        const char* note_230400;  // the check's, after the device's name
    };
    for (const Case& c : {
             Case{"no clock told", 0, {115200, 230400}, "", ""},
             Case{"a UART clocked at 3686400 Hz", 3686400, {115200, 230400}, "", ""},
             Case{"a UART clocked at 1843200 Hz", 1843200, {115200},
                  "the line did not take 230400 baud (it runs at 115200 baud): nothing is timed "
                  "at 230400 baud",
                  " did not take all of 230400 baud, 8N1, no flow control: it kept 115200 baud "
                  "(its UART's clock of 1843200 Hz allows 115200 baud at most)."},
         }) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;  // no console listed
        LineModel model(Time::Virtual);
        PortOptions o;
        o.loopback_plug = true;
        o.uart_clock_hz = c.uart_clock_hz;
        const std::string path = model.add_port(o);
        ls::CheckOptions options;
        options.paths.tty_class = dir.file("class");
        options.paths.proc = dir.path();
        options.loopback = true;
        options.loopback_options.toggles = 20;
        ls::PortCheck check = ls::check_port(model, path, options);
        ASSERT_TRUE(check.loopback.has_value()) << check.problem;
        const ls::LoopbackResult& l = *check.loopback;
        std::vector<u32> timed;
        for (const ls::PairTrips& t : l.rates) timed.push_back(t.baud);
        EXPECT_EQ(timed, c.timed);
        EXPECT_EQ(l.bytes_problem, c.problem);
        EXPECT_EQ(l.bytes_sent,
                  2 * options.loopback_options.pairs * static_cast<int>(timed.size()));
        EXPECT_EQ(l.bytes_intact, l.bytes_sent);
        // The port serves every rate it takes: it can pace a job at 115200.
        EXPECT_EQ(check.verdict, ls::Verdict::CanPace) << check.verdict_note;
        ASSERT_EQ(check.rates.size(), 9u);
        EXPECT_EQ(check.rates[8].taken, *c.note_230400 == 0);
        EXPECT_EQ(check.rates[8].note, *c.note_230400 ? path + c.note_230400 : "");
    }
}

TEST(Loopback, ThePlugPutsRtsBackAsItFoundIt) {
    PortOptions o;
    ls::LoopbackOptions lo;
    lo.toggles = 5;
    Plugged p(o, lo);
    EXPECT_TRUE(p.result.cts_seen);
    int bits = 0;
    ASSERT_EQ(0, p.model.modem_lines(p.fd, &bits));
    EXPECT_TRUE(bits & TIOCM_RTS);
}

}  // namespace
