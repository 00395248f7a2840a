// One simulated module on a pseudo-terminal, the test playing the host on
// its slave: the module's RTS (through a SerialSys double that gives the
// line modem lines, as a library answering the modem-line ioctls would)
// paces every byte pair of the start record its reaction time after the
// byte that causes it; a line whose modem-line ioctls are not answered
// serves the bytes and says once that it cannot raise CTS.
#include "apps/dwl-module/module_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/line_settings.h"
#include "platform/linux/serial_open.h"
#include "protocol/records.h"
#include "protocol/start_record.h"
#include "tests/platform/linux/pty_pair.h"
#include "tests/support/strict_serial_sys.h"

namespace {

namespace ls = platform::linux_serial;
using dwlmodule::LineKind;
using dwlmodule::ModuleLine;

// The machine's own calls, but the modem-line ioctls of the module's
// descriptor answered here: RTS is kept, with the time of each change. The
// clock is the test's: it moves when the test moves it on to what the line
// has due next, and when the line sleeps.
class ModemLinesDouble : public testsys::ForwardingSerialSys {
public:
    explicit ModemLinesDouble(bool answers_get, bool answers_set)
        : ForwardingSerialSys(ls::posix_serial_sys()), get_(answers_get), set_(answers_set) {}
    int modem_lines(int, int* bits) override {
        if (!get_) return refuse();
        *bits = rts ? TIOCM_RTS : 0;
        return 0;
    }
    int set_modem_outputs(int, int bits, bool on) override {
        ++set_calls;
        if (!set_) return refuse();
        if (bits & TIOCM_RTS) {
            if (on != rts) changes_ns.push_back(monotonic_ns());
            rts = on;
        }
        return 0;
    }

    ssize_t read(int fd, void* buf, size_t n) override {
        ssize_t r = ForwardingSerialSys::read(fd, buf, n);
        if (r > 0) taken += r;
        return r;
    }
    long long monotonic_ns() override { return now_ns; }
    long long monotonic_us() override { return now_ns / 1000; }
    void sleep_us(int us) override { now_ns += us * 1000LL; }
    void move_to(long long t) { now_ns = std::max(now_ns, t); }

    bool rts = true;  // as a driver leaves it after the open
    int set_calls = 0;
    std::vector<long long> changes_ns;
    long long now_ns = 1000000000;
    long long host_sent = 0;  // bytes the test wrote to the line, as the host
    long long taken = 0;      // bytes the line has read

private:
    static int refuse() {
        errno = ENOTTY;
        return -1;
    }
    bool get_, set_;
};

// The module on the master, the host's side a raw slave descriptor.
class ModuleOnPty {
public:
    ModuleOnPty(ModemLinesDouble& sys, sim::Nanos reaction_ns)
        : sys_(sys),
          line_(sys, dup(pty_.master()), LineKind::PtyMaster, "module 1 on test",
                modsim::ModuleConfig(), reaction_ns, report_.stream()) {
        struct termios t = pty_.settings();
        cfmakeraw(&t);
        tcsetattr(pty_.probe(), TCSANOW, &t);
    }

    ModuleLine& line() { return line_; }
    std::string reported() const { return report_.text(); }

    // Writes the host's bytes; the time of the last write.
    long long host_sends(const std::vector<u8>& bytes) {
        for (u8 b : bytes) EXPECT_EQ(1, write(pty_.probe(), &b, 1));
        sys_.host_sent += static_cast<long long>(bytes.size());
        return sys_.monotonic_ns();
    }
    // Runs the module (reads, due outputs) until done(), or false after
    // 5 seconds (a bound on a hang).
    template <class Done>
    bool run_until(Done done) {
        return run_line(line_, sys_, std::chrono::seconds(5), [&] { return done(); });
    }
    // The module's answer bytes the host has been sent, once n are there.
    std::vector<u8> host_receives(size_t n) {
        std::vector<u8> got;
        run_until([&] {
            u8 b;
            while (got.size() < n && read(pty_.probe(), &b, 1) == 1) got.push_back(b);
            return got.size() >= n;
        });
        return got;
    }

private:
    PtyPair pty_;
    ReportCapture report_;
    ModemLinesDouble& sys_;
    ModuleLine line_;
};

// Runs a line until done(), or false after the bound (on a hang). What the
// host wrote is taken at the test clock's time; the clock moves on to what
// the line has due next only once the pty has brought every byte the host
// wrote, so that a busy machine changes no moment.
template <class Done>
bool run_line(ModuleLine& line, ModemLinesDouble& sys, std::chrono::seconds bound, Done done) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        line.act(sys.monotonic_ns());
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        const bool in_flight = sys.taken < sys.host_sent;
        struct pollfd p = {line.fd(), POLLIN, 0};
        if (poll(&p, 1, in_flight ? 100 : 0) > 0) {
            line.take_input(sys.monotonic_ns());
            continue;
        }
        sim::Nanos next = line.next_due(sys.monotonic_ns());
        if (!in_flight && next != sim::kNever) sys.move_to(next);
    }
}

// A framed record: count, data, XOR check byte.
std::vector<u8> framed(const std::vector<u8>& data) {
    std::vector<u8> r(protocol::framed_length(static_cast<u8>(data.size())));
    std::copy(data.begin(), data.end(), r.begin() + 1);
    protocol::frame_record(r.data(), static_cast<u8>(data.size()));
    return r;
}

const std::vector<u8> kFormatAndConf = {0x09, 0x06, 0x53, 0x07, 0x50, 0x00, 0x54, 0x01, 0x57};

// The boot code and the downloader loaded, up to the end record.
void load_downloader(ModuleOnPty& m) {
    m.host_sends(kFormatAndConf);
    EXPECT_EQ(std::vector<u8>{0x06}, m.host_receives(1));
    m.host_sends(framed({1, 2, 3, 4}));
    EXPECT_EQ(std::vector<u8>{0x06}, m.host_receives(1));
}

// A start record with its tags in place and no job (flags 0).
std::vector<u8> start_record() {
    u8 random[protocol::kStartRandomBytes];
    for (int i = 0; i < protocol::kStartRandomBytes; ++i)
        random[i] = static_cast<u8>((protocol::kStartRandomAt + i) * 7);
    u8 r[protocol::kStartRecordBytes];
    protocol::start_record(protocol::StartRecord{}, random, r);
    return std::vector<u8>(r, r + sizeof r);
}

class Pacing : public ::testing::TestWithParam<long long> {};

TEST_P(Pacing, RtsChangesAfterEveryBytePairItsReactionTimeAfterTheByte) {
    const long long reaction_us = GetParam();
    ModemLinesDouble sys(true, true);
    ModuleOnPty m(sys, reaction_us * sim::kMicrosecond);
    ASSERT_TRUE(m.line().modem_lines());
    EXPECT_FALSE(sys.rts);  // the module's CTS starts low
    sys.changes_ns.clear();

    load_downloader(m);
    long long end_sent = m.host_sends({0x00, 0x00});
    ASSERT_TRUE(m.run_until([&] { return sys.rts; }));  // the downloader has started
    EXPECT_GE(sys.changes_ns.back() - end_sent, reaction_us * 1000);

    m.host_sends({0x07});  // the speed byte: CTS down, the answer, CTS up at the working speed
    EXPECT_EQ(std::vector<u8>{0x06}, m.host_receives(1));
    ASSERT_TRUE(m.run_until([&] { return sys.rts && sys.changes_ns.size() == 3; }));

    // The start record as the host sends it: before every second byte it
    // waits for the change the byte before it caused.
    const std::vector<u8> record = start_record();
    size_t before = sys.changes_ns.size();
    for (size_t i = 0; i < record.size(); ++i) {
        if (i % 2 == 1) {
            size_t want = before + (i + 1) / 2;
            ASSERT_TRUE(m.run_until([&] { return sys.changes_ns.size() >= want; })) << "byte " << i;
            EXPECT_EQ(want, sys.changes_ns.size()) << "byte " << i;  // one change per pair
        }
        long long sent = m.host_sends({record[i]});
        if (i % 2 == 0) {
            ASSERT_TRUE(m.run_until([&] { return sys.changes_ns.size() > before + i / 2; }));
            EXPECT_GE(sys.changes_ns.back() - sent, reaction_us * 1000) << "byte " << i;
        }
    }
    EXPECT_TRUE(m.run_until([&] { return m.line().module().finished(); }));
    EXPECT_EQ(before + record.size() / 2, sys.changes_ns.size());
    EXPECT_EQ(static_cast<int>(sys.changes_ns.size()), m.line().rts_changes());
    EXPECT_EQ("", m.reported());
}

INSTANTIATE_TEST_SUITE_P(ReactionUs, Pacing, ::testing::Values(0, 3000));

struct ProbeCase {
    const char* name;
    bool answers_get, answers_set;
    bool modem_lines;
};

class ModemLinesProbe : public ::testing::TestWithParam<ProbeCase> {};

// Only the ioctls decide: a pseudo-terminal whose modem-line ioctls are
// answered is a line with modem lines; one that refuses either is not, and
// its module serves a RAM job's bytes and says once that it cannot raise CTS.
TEST_P(ModemLinesProbe, TheModemLineIoctlsAloneDecide) {
    const ProbeCase& c = GetParam();
    ModemLinesDouble sys(c.answers_get, c.answers_set);
    ModuleOnPty m(sys, 0);
    EXPECT_EQ(c.modem_lines, m.line().modem_lines());
    int probe_calls = sys.set_calls;

    load_downloader(m);
    m.host_sends({0x00, 0x00});
    ASSERT_TRUE(m.run_until([&] {
        return m.line().module().messages(modsim::Stage::DownloaderEnd) == 1 &&
               m.line().next_due(sys.monotonic_ns()) == sim::kNever;
    }));
    m.host_sends({0x07});
    EXPECT_EQ(std::vector<u8>{0x06}, m.host_receives(1));
    ASSERT_TRUE(m.run_until([&] { return m.line().next_due(sys.monotonic_ns()) == sim::kNever; }));

    const std::string note =
        "dwl-module: module 1 on test: the downloader has started and raises "
        "CTS, which this line cannot carry (no modem lines): a RAM job ends "
        "here; a flash or parameter job cannot go on.\n";
    EXPECT_EQ(c.modem_lines ? "" : note, m.reported());
    EXPECT_EQ(c.modem_lines ? 3 : 0, m.line().rts_changes());
    if (!c.modem_lines) {
        EXPECT_EQ(probe_calls, sys.set_calls);  // RTS is never asked again
    }
}

INSTANTIATE_TEST_SUITE_P(Ioctls, ModemLinesProbe,
                         ::testing::Values(ProbeCase{"both_answered", true, true, true},
                                           ProbeCase{"no_tiocmget", false, true, false},
                                           ProbeCase{"rts_not_settable", true, false, false}),
                         [](const ::testing::TestParamInfo<ProbeCase>& p) {
                             return std::string(p.param.name);
                         });

// The line's output never leaves (a stalled adapter): the rate change
// after the configuration's answer gives it its time, then drops it and
// says so, instead of holding the program in the drain.
class StalledOutput : public ModemLinesDouble {
public:
    StalledOutput() : ModemLinesDouble(false, false) {}
    int output_queue(int, int* bytes) override {
        *bytes = 1;
        return 0;
    }
    int tcflush(int fd, int queue) override {
        if (queue == TCOFLUSH) ++output_flushes;
        return ModemLinesDouble::tcflush(fd, queue);
    }
    int output_flushes = 0;
};

TEST(ModuleLine, AStalledOutputIsDroppedAtTheRateChangeOnceItsTimeIsUp) {
    PtyPair pty;
    StalledOutput sys;
    ReportCapture report;
    ls::OpenResult r = ls::open_exclusive(sys, pty.slave_path());
    ASSERT_GE(r.fd, 0) << r.reason;
    ModuleLine line(sys, r.fd, LineKind::Device, "module 1 on test", modsim::ModuleConfig(), 0,
                    report.stream());
    EXPECT_EQ(B2400, pty.out_speed());
    pty.send(kFormatAndConf);
    sys.host_sent += static_cast<long long>(kFormatAndConf.size());
    const long long started = sys.monotonic_us();
    ASSERT_TRUE(run_line(line, sys, std::chrono::seconds(5),
                         [&] { return line.line_rate() == 115200; }));
    EXPECT_EQ(115200u, line.line_rate());
    EXPECT_EQ(B115200, pty.out_speed());
    EXPECT_EQ(1, sys.output_flushes);
    EXPECT_GE(sys.monotonic_us() - started, ls::kDrainFloorUs);
    EXPECT_EQ(
        "dwl-module: module 1 on test: 1 byte that did not leave the line is dropped at "
        "the change to 115200 baud.\n",
        report.text());
}

// A pty's slave named as the device (the far end of an emulated serial
// port, whose host end sends at once): the module writes its answer when
// its stop bit ends and hears the host's bytes a byte time after they were
// written, as on its own pty. Timed as a cable, the configuration answer
// came a byte time early at 2400 baud, and the downloader record the host
// sent at once was lost before the module listened at the working rate.
TEST(ModuleLine, OnANamedPtySlaveTheRecordSentRightAfterTheAnswerIsHeard) {
    PtyPair pty;
    ModemLinesDouble sys(true, true);
    ReportCapture report;
    ls::OpenResult r = ls::open_exclusive(sys, pty.slave_path());
    ASSERT_GE(r.fd, 0) << r.reason;
    ModuleLine line(sys, r.fd, LineKind::Device, "module 1 on test", modsim::ModuleConfig(), 0,
                    report.stream());
    auto answer = [&]() -> int {
        int got = -1;
        run_line(line, sys, std::chrono::seconds(3), [&] {
            u8 b;
            struct pollfd p = {pty.master(), POLLIN, 0};
            if (poll(&p, 1, 0) > 0 && read(pty.master(), &b, 1) == 1) got = b;
            return got >= 0;
        });
        return got;
    };
    long long sent = sys.monotonic_ns();
    ASSERT_EQ(ssize_t(kFormatAndConf.size()),
              write(pty.master(), kFormatAndConf.data(), kFormatAndConf.size()));
    sys.host_sent += static_cast<long long>(kFormatAndConf.size());
    EXPECT_EQ(0x06, answer());
    // The answer's stop bit: two byte times at 2400 baud after the last byte
    // was written (the byte's own, then the answer's).
    EXPECT_GE(sys.monotonic_ns() - sent, 2 * sim::byte_time(2400) - sim::stop_bit_lead(2400));
    const std::vector<u8> record = {4, 1, 2, 3, 4, 4 ^ 1 ^ 2 ^ 3 ^ 4};  // count, data, check
    ASSERT_EQ(ssize_t(record.size()), write(pty.master(), record.data(), record.size()));
    sys.host_sent += static_cast<long long>(record.size());
    EXPECT_EQ(0x06, answer());
    EXPECT_EQ((std::vector<u8>{1, 2, 3, 4}), line.module().program()) << report.text();
}

}  // namespace
