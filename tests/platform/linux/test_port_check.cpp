// dwl-ports's check of a named device, on pseudo-terminals: the modem
// lines and the driver made up by the seam where a pty has none. Whatever
// the verdict, the line is as it was found once the check has ended.
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <fstream>

#include "platform/linux/port_check.h"
#include "tests/platform/linux/fake_serial_sys.h"
#include "tests/platform/linux/pty_pair.h"
#include "tests/support/line_model.h"
#include "tests/support/scratch_dir.h"

namespace ls = platform::linux_serial;

namespace {

// Takes the settings read before the check and compares them with what the pty holds now. The four
// flag words and the output speed are compared; the control characters and the input speed are
// not. EXPECT rather than ASSERT lets one run report each field that differs.
void expect_put_back(const struct termios& a, const PtyPair& pty) {
    struct termios b = pty.settings();
    EXPECT_EQ(a.c_iflag, b.c_iflag);
    EXPECT_EQ(a.c_oflag, b.c_oflag);
    EXPECT_EQ(a.c_cflag, b.c_cflag);
    EXPECT_EQ(a.c_lflag, b.c_lflag);
    EXPECT_EQ(cfgetospeed(&a), cfgetospeed(&b));
    // No longer held for exclusive use: another program may open it.
    int fd = ::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0) << strerror(errno);
    if (fd >= 0) ::close(fd);
}

// Runs on the real system calls, not on the fake, so the missing modem lines and serial flags are
// the pty's own. All nine rates are taken and the verdict is still RamOnly, which shows that
// taking a rate is not enough to pace.
TEST(PortCheck, APseudoTerminalTakesEveryRateButCannotPaceAndIsPutBack) {
    PtyPair pty;
    ASSERT_TRUE(pty.make_cooked());
    struct termios original = pty.settings();
    ls::PortCheck c = ls::check_port(ls::posix_serial_sys(), pty.slave_path(), ls::CheckOptions());
    EXPECT_EQ(c.verdict, ls::Verdict::RamOnly) << c.verdict_note;
    EXPECT_NE(c.verdict_note.find("does not report the modem lines"), std::string::npos);
    EXPECT_FALSE(c.modem_lines);
    // ASSERT, because front() and back() below need a list that is not empty.
    ASSERT_EQ(c.rates.size(), 9u);
    for (const ls::RateCheck& r : c.rates) EXPECT_TRUE(r.taken) << r.baud << ": " << r.note;
    EXPECT_EQ(c.rates.front().baud, 1200u);
    EXPECT_EQ(c.rates.back().baud, 230400u);
    EXPECT_FALSE(c.low_latency);
    EXPECT_NE(c.low_latency_note.find("no serial flags"), std::string::npos);
    expect_put_back(original, pty);
}

// The name, the lines and the counter are fed to the fake; the verdict and counts_cts are what the
// check must make of them.
struct DriverCase {
    const char* driver;
    bool lines, counter;
    ls::Verdict verdict;
    bool counts_cts;
};

// GoogleTest finds this by its name and prints the case with it when a test fails, for instance
// "pl2303 lines" or "(unknown)" for the empty driver name.
void PrintTo(const DriverCase& c, std::ostream* os) {
    *os << (*c.driver ? c.driver : "(unknown)") << (c.lines ? " lines" : "")
        << (c.counter ? " counter" : "");
}

class DriverVerdict : public ::testing::TestWithParam<DriverCase> {};

TEST_P(DriverVerdict, FollowsWhatTheDriverShowsOfCts) {
    const DriverCase& d = GetParam();
    PtyPair pty;
    ASSERT_TRUE(pty.make_cooked());
    struct termios original = pty.settings();
    FakeSerialSys sys;
    sys.driver = d.driver;
    sys.lines_supported = d.lines;
    sys.counter_supported = d.counter;
    ls::PortCheck c = ls::check_port(sys, pty.slave_path(), ls::CheckOptions());
    EXPECT_EQ(c.verdict, d.verdict) << c.verdict_note;
    EXPECT_EQ(c.counts_cts, d.counts_cts);
    EXPECT_EQ(c.driver, d.driver);
    // Low latency asked for, then the flags as found.
    EXPECT_TRUE(c.low_latency);
    // Two writes in this order: low latency added to flags that were 0, then the 0 again. A check
    // that forgot the second write would leave the vector one entry short and the flags changed.
    EXPECT_EQ(sys.set_flags, (std::vector<int>{ASYNC_LOW_LATENCY, 0}));
    EXPECT_EQ(sys.serial_flags, 0);
    expect_put_back(original, pty);
}

// The driver's name counts as well as what it offers. ftdi_sio, cp210x and cdc_acm all have lines
// and a counter here, yet the first paces and counts CTS, the second paces without counting, and
// the third is RamOnly. pl2303 shows that a missing counter alone does not rule out pacing.
INSTANTIATE_TEST_SUITE_P(
    Drivers, DriverVerdict,
    ::testing::Values(DriverCase{"ftdi_sio", true, true, ls::Verdict::CanPace, true},
                      DriverCase{"serial", true, true, ls::Verdict::CanPace, true},
                      DriverCase{"pl2303", true, false, ls::Verdict::CanPace, false},
                      DriverCase{"cp210x", true, true, ls::Verdict::CanPace, false},
                      DriverCase{"cdc_acm", true, true, ls::Verdict::RamOnly, false},
                      DriverCase{"", false, false, ls::Verdict::RamOnly, false}));

TEST(PortCheck, ARateTheDriverDoesNotTakeIsReportedAsDwlReportsIt) {
    PtyPair pty;
    FakeSerialSys sys;
    sys.driver = "ch341";
    // The driver keeps 9600 baud whenever 230400 is asked for.
    sys.on_set_line = [](struct termios* t, const struct termios&) {
        // The hook rewrites the settings in place and reports no error, so the check can learn of
        // the 9600 baud only by comparing what was kept with what was asked.
        if (cfgetospeed(t) == B230400) {
            cfsetispeed(t, B9600);
            cfsetospeed(t, B9600);
        }
    };
    ls::PortCheck c = ls::check_port(sys, pty.slave_path(), ls::CheckOptions());
    ASSERT_EQ(c.rates.size(), 9u);
    // Entry 7 is the rate just before 230400 and entry 8 is 230400 itself: the hook touches only
    // the last one. The verdict below stays CanPace, so one rate not taken does not make the
    // device unusable.
    EXPECT_TRUE(c.rates[7].taken);
    EXPECT_FALSE(c.rates[8].taken);
    EXPECT_EQ(c.rates[8].note, pty.slave_path() +
                                   " did not take all of 230400 baud, 8N1, no flow control: it "
                                   "kept 9600 baud.");
    EXPECT_EQ(c.verdict, ls::Verdict::CanPace);
}

// A device that is unplugged while its rates are set: the next setting fails.
class VanishingSys : public FakeSerialSys {
public:
    int sets = 0;
    // The fourth call is late enough for some setting to succeed first and early enough to leave
    // rates untried.
    int vanish_at = 4;
    int tcsetattr(int fd, int when, const struct termios* t) override {
        // Equality, not >=: the fourth call alone fails and a fifth reaches the base class again.
        // That leaves the check able to put the line back, which the test demands. VanishingPlug
        // below differs: it stays gone.
        if (++sets == vanish_at) {
            errno = EIO;
            return -1;
        }
        return FakeSerialSys::tcsetattr(fd, when, t);
    }
};

TEST(PortCheck, ADeviceThatVanishesDuringTheCheckCannotBeUsedAndIsPutBack) {
    PtyPair pty;
    ASSERT_TRUE(pty.make_cooked());
    struct termios original = pty.settings();
    VanishingSys sys;
    sys.driver = "ftdi_sio";
    ls::PortCheck c = ls::check_port(sys, pty.slave_path(), ls::CheckOptions());
    EXPECT_EQ(c.verdict, ls::Verdict::Unusable);
    EXPECT_EQ(c.problem, pty.slave_path() +
                             " cannot set the line (Input/output error); it is left out from "
                             "now on.");
    // The check stops at the failure instead of trying the remaining rates, and the rate it failed
    // on is the last entry, marked as not taken.
    EXPECT_LT(c.rates.size(), 9u);
    EXPECT_FALSE(c.rates.back().taken);
    EXPECT_EQ(sys.serial_flags, 0);
    expect_put_back(original, pty);
}

// The text in says follows the device's path in the expected problem, so it begins with a space.
struct RefusedCase {
    const char* name;
    std::string path;  // "" : the test's pty; "link": a link to it
    const char* says;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class Refused : public ::testing::TestWithParam<RefusedCase> {};

// Refused before anything is set: the console is not even opened.
TEST_P(Refused, SaysWhyAndChangesNothing) {
    testsupport::TempDir dir;
    PtyPair pty;
    ASSERT_TRUE(pty.make_cooked());
    struct termios original = pty.settings();
    ls::CheckOptions options;
    // Nothing here creates "class", so the consoles file written below is what marks the pty as a
    // console.
    options.paths.tty_class = dir.file("class");
    options.paths.proc = dir.path();
    // The kernel's console list names the pty by its device number.
    struct stat st;
    // The number must be st_rdev, the device the node stands for; st_dev would be the file system
    // that holds the node. ASSERT, since st has no usable content if stat fails.
    ASSERT_EQ(0, stat(pty.slave_path().c_str(), &st));
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the check reads the file.
    std::ofstream(dir.file("consoles")) << "ttyS0                -W- (EC p a)    "
                                        << major(st.st_rdev) << ":" << minor(st.st_rdev) << "\n";
    const RefusedCase& r = GetParam();
    std::string path = r.path.empty() ? pty.slave_path() : r.path;
    // "link" is replaced by a symlink to the pty. The console must then be recognised through the
    // link, while the message names the path as it was given, not the link's target.
    if (r.path == "link") {
        path = dir.file("console-link");
        ASSERT_EQ(0, symlink(pty.slave_path().c_str(), path.c_str()));
    }
    FakeSerialSys sys;
    ls::PortCheck c = ls::check_port(sys, path, options);
    EXPECT_EQ(c.verdict, ls::Verdict::Unusable);
    EXPECT_EQ(c.problem, path + r.says);
    EXPECT_EQ(c.verdict_note, c.problem);
    EXPECT_TRUE(c.rates.empty());
    EXPECT_TRUE(sys.set_flags.empty());
    expect_put_back(original, pty);
}

// The names become part of the test names, so they hold letters only. /dev/null does exist, and so
// gets past the "cannot be opened" case to be refused as not serial.
INSTANTIATE_TEST_SUITE_P(
    Devices, Refused,
    ::testing::Values(
        RefusedCase{"Console", "",
                    " is the system console: the kernel and the console's programs write there; "
                    "it is not opened"},
        RefusedCase{"ConsoleByALink", "link",
                    " is the system console: the kernel and the console's programs write there; "
                    "it is not opened"},
        RefusedCase{"Unknown", "/nonexistent/ttyUSB9",
                    " cannot be opened: No such file or directory"},
        RefusedCase{"NotSerial", "/dev/null", " is not a serial device"}),
    [](const ::testing::TestParamInfo<RefusedCase>& i) { return std::string(i.param.name); });

// A plugged device that is pulled out during the loopback measurement:
// from its n-th call of a kind on, every call fails as a vanished device's.
class VanishingPlug : public linemodel::LineModel {
public:
    // Which kind of call is counted towards n; calls of the other kind pass uncounted, so one
    // counter is enough.
    enum class At { RtsToggle, ByteWrite };
    VanishingPlug(At at, int n) : LineModel(linemodel::Time::Virtual), at_(at), n_(n) {}
    int set_modem_outputs(int fd, int bits, bool on) override {
        // The count includes the failing call: with n = 5 four toggles pass and the fifth fails.
        // gone_ is never cleared, so from then on each call overridden here fails, whatever its
        // kind.
        if (at_ == At::RtsToggle && ++count_ >= n_) gone_ = true;
        return gone_ ? fail() : LineModel::set_modem_outputs(fd, bits, on);
    }
    ssize_t write(int fd, const void* buf, size_t n) override {
        if (at_ == At::ByteWrite && ++count_ >= n_) gone_ = true;
        return gone_ ? fail() : LineModel::write(fd, buf, n);
    }
    ssize_t read(int fd, void* buf, size_t n) override {
        return gone_ ? fail() : LineModel::read(fd, buf, n);
    }
    int modem_lines(int fd, int* bits) override {
        return gone_ ? fail() : LineModel::modem_lines(fd, bits);
    }
    int interrupt_counts(int fd, struct serial_icounter_struct* c) override {
        return gone_ ? fail() : LineModel::interrupt_counts(fd, c);
    }
    int poll(struct pollfd* fds, nfds_t n, int timeout_us) override {
        // A gone device is reported at once as an error on every descriptor, with a positive
        // result rather than -1. The caller therefore does not sit out its time-out, and meets EIO
        // in its next call.
        if (!gone_) return LineModel::poll(fds, n, timeout_us);
        for (nfds_t i = 0; i < n; ++i) fds[i].revents = POLLERR;
        return static_cast<int>(n);
    }
    int tcsetattr(int fd, int when, const struct termios* t) override {
        // Setting the line fails too once the device is gone, so nothing can be put back; the test
        // below makes no such demand.
        return gone_ ? fail() : LineModel::tcsetattr(fd, when, t);
    }
    int set_after_drain(int fd, const struct termios* t, int limit_us) override {
        return gone_ ? fail() : LineModel::set_after_drain(fd, t, limit_us);
    }

private:
    static int fail() {
        // The expected messages contain "Input/output error", the text of EIO, so errno has to be
        // set here before the caller sees -1.
        errno = EIO;
        return -1;
    }
    At at_;
    int n_;
    int count_ = 0;
    bool gone_ = false;
};

// The device is reported as dwl reports a lost port, the measurement says
// it was cut short, and no estimate comes from the pairs that went round.
TEST(PortCheck, ADeviceThatVanishesDuringTheLoopbackCannotBeUsed) {
    struct Case {
        const char* name;
        VanishingPlug::At at;
        int n;
        const char* reported;  // after the device's name
        const char* cts_problem;
        const char* bytes_problem;
    };
    // In the first case the fifth of 20 toggles fails, so the CTS part has a problem and the bytes
    // part gives no count. In the second the toggles finish, cts_problem stays empty, and the 40th
    // write fails: n counts write calls, while the message counts the 38 bytes the measurement
    // reports.
    for (const Case& k : {
             Case{"at an RTS toggle", VanishingPlug::At::RtsToggle, 5,
                  " cannot set the line (Input/output error); it is left out from now on.",
                  "RTS cannot be set: Input/output error", "the device stopped answering"},
             Case{"while its bytes go round", VanishingPlug::At::ByteWrite, 40,
                  " cannot send (Input/output error); it is left out from now on.", "",
                  "the device stopped answering after 38 bytes"},
         }) {
        SCOPED_TRACE(k.name);
        testsupport::TempDir dir;  // no console listed
        VanishingPlug model(k.at, k.n);
        linemodel::PortOptions o;
        o.loopback_plug = true;
        const std::string path = model.add_port(o);
        ls::CheckOptions options;
        options.paths.tty_class = dir.file("class");
        options.paths.proc = dir.path();
        options.loopback = true;
        // More toggles than the n of the first case, so that the device goes in the middle of
        // them.
        options.loopback_options.toggles = 20;
        options.loopback_options.give_up_us = 20000;
        ls::PortCheck c = ls::check_port(model, path, options);
        EXPECT_EQ(c.verdict, ls::Verdict::Unusable) << c.verdict_note;
        EXPECT_EQ(c.problem, path + k.reported);
        EXPECT_EQ(c.verdict_note, c.problem);
        // ASSERT, because the optional is dereferenced on the next line.
        ASSERT_TRUE(c.loopback.has_value());
        const ls::LoopbackResult& l = *c.loopback;
        EXPECT_EQ(l.cts_problem, k.cts_problem);
        EXPECT_EQ(l.bytes_problem, k.bytes_problem);
        EXPECT_TRUE(l.rates.empty());
        EXPECT_FALSE(l.complete());
    }
}

}  // namespace
