// dwl-ports --identify's toggling of DTR and RTS: on a pty whose modem
// lines the double makes up, the lines change and come back as found, no
// byte is written and the line is put back, also when a signal ends the
// program amid the toggles; a device that cannot be toggled says why and
// is left as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>

#include <fstream>

#include "platform/linux/identify.h"
#include "tests/platform/linux/fake_serial_sys.h"
#include "tests/platform/linux/pty_pair.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

namespace ls = platform::linux_serial;

namespace {

// Drives identify_port on a real pty whose modem lines are faked, then compares what the run
// leaves behind with what it found. Terminal settings and the exclusive mark are read through the
// pty itself, while output levels, waits and written bytes come from the double's records. The
// last test runs the call in a child process, since the signal must really kill it, and the parent
// judges the result from shared memory and the pty.
constexpr int kOutputs = TIOCM_DTR | TIOCM_RTS;

// Compares the four flag words and the output speed; input speed and control characters do not
// take part.
bool same_line(const struct termios& a, const struct termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && cfgetospeed(&a) == cfgetospeed(&b);
}

// A failed query counts as exclusive, so a test expecting false passes only when the ioctl
// succeeds and reports 0.
bool exclusive(const PtyPair& pty) {
    int on = 1;
    return ioctl(pty.probe(), TIOCGEXCL, &on) != 0 || on != 0;
}

// No console listed, 6 changes, a report nobody reads.
struct Quiet {
    testsupport::TempDir dir;
    ReportCapture report;
    // The report stream and the paths belong to this object, so it must outlive every use of the
    // options it returns.
    ls::IdentifyOptions options() const {
        ls::IdentifyOptions o;
        o.paths.tty_class = dir.file("class");
        // The scratch directory stands in for /proc, so a test lists a console by writing a file
        // named consoles into it.
        o.paths.proc = dir.path();
        o.toggles = 6;
        o.interval_us = 1000;
        o.report = report.stream();
        return o;
    }
};

struct Found {
    const char* name;
    int bits;  // TIOCM_* as the line has them before
};

void PrintTo(const Found& f, std::ostream* os) { *os << f.name; }

class Identify : public ::testing::TestWithParam<Found> {};

TEST_P(Identify, TogglesBothLinesTogetherAndPutsThemBackWithoutSendingAByte) {
    PtyPair pty;
    ASSERT_TRUE(pty.make_cooked());
    const struct termios before = pty.settings();
    FakeSerialSys sys;
    sys.driver = "ftdi_sio";
    // CTS is up from the start, yet the result's found value below must hold the outputs alone.
    sys.bits = GetParam().bits | TIOCM_CTS;  // an input: never set
    Quiet quiet;
    ls::IdentifyOptions o = quiet.options();
    ls::IdentifyResult r = ls::identify_port(sys, pty.slave_path(), o);
    EXPECT_EQ(r.problem, "");
    EXPECT_EQ(r.toggles, 6);
    EXPECT_EQ(r.found, GetParam().bits);
    // Putting the lines back may add entries after the six changes, hence at least; stopping here
    // keeps the loop's index in range.
    ASSERT_GE(sys.outputs_set.size(), 6u);
    // Each change moves both lines, from DTR's level as found.
    bool on = !(GetParam().bits & TIOCM_DTR);
    // With only DTR up the levels run none, both, none, both, none, both; with only RTS up they
    // start at both and end at none.
    for (size_t i = 0; i < 6; ++i, on = !on) EXPECT_EQ(sys.outputs_set[i] & kOutputs, on ? kOutputs : 0) << i;
    for (int level : sys.outputs_set) EXPECT_TRUE(level & TIOCM_CTS);
    // Six changes alone do not bring a mixed start back: dtr_on ends with both up, so RTS must
    // still be dropped.
    EXPECT_EQ(sys.bits, GetParam().bits | TIOCM_CTS);  // back as found
    EXPECT_EQ(sys.written, 0);
    EXPECT_EQ(pty.queued_input(), 0);
    EXPECT_TRUE(same_line(before, pty.settings()));
    EXPECT_FALSE(exclusive(pty));
    EXPECT_EQ(std::vector<int>(sys.sleeps.end() - 6, sys.sleeps.end()), std::vector<int>(6, 1000));
}

INSTANTIATE_TEST_SUITE_P(Levels, Identify,
                         ::testing::Values(Found{"both_off", 0}, Found{"dtr_on", TIOCM_DTR},
                                           Found{"rts_on", TIOCM_RTS},
                                           Found{"both_on", TIOCM_DTR | TIOCM_RTS}),
                         [](const ::testing::TestParamInfo<Found>& p) {
                             return std::string(p.param.name);
                         });

TEST(IdentifyWarning, SaysHowLongThatAModuleMayResetAndThatNoByteIsSent) {
    ls::IdentifyOptions o;
    std::string w = ls::identify_warning("/dev/ttyUSB0", o);
    EXPECT_NE(w.find("DTR and RTS on /dev/ttyUSB0 for 5.0 s"), std::string::npos) << w;
    EXPECT_NE(w.find("no byte is sent"), std::string::npos) << w;
    EXPECT_NE(w.find("may reset"), std::string::npos) << w;
}

// A device that cannot be toggled: why, and the lines and the line as found.
enum class Refusal { Console, Missing, NoModemLines };
// The text in says is only what follows the device path, leading space or colon included, because
// the whole message is compared exactly.
struct RefusedCase {
    const char* name;
    Refusal what;
    const char* says;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class IdentifyRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(IdentifyRefused, SaysWhyAndChangesNothing) {
    PtyPair pty;
    ASSERT_TRUE(pty.make_cooked());
    const struct termios before = pty.settings();
    FakeSerialSys sys;
    sys.bits = TIOCM_DTR;
    Quiet quiet;
    ls::IdentifyOptions o = quiet.options();
    std::string device = pty.slave_path();
    switch (GetParam().what) {
        case Refusal::Console: {
            struct stat st;
            // The listed name ttyX is not the pty's, so only the device numbers, taken from
            // st_rdev, can identify it as the console.
            ASSERT_EQ(0, stat(device.c_str(), &st));
            std::ofstream(quiet.dir.file("consoles"))
                << "ttyX -W- (EC p a) " << major(st.st_rdev) << ":" << minor(st.st_rdev) << "\n";
            break;
        }
        case Refusal::Missing: device = quiet.dir.file("ttyUSB9"); break;
        case Refusal::NoModemLines: sys.lines_supported = false; break;
    }
    ls::IdentifyResult r = ls::identify_port(sys, device, o);
    EXPECT_EQ(r.problem, device + GetParam().says);
    EXPECT_EQ(r.toggles, 0);
    // Stricter than the check on bits: lines changed and then put back would pass that one but
    // fail here.
    EXPECT_TRUE(sys.outputs_set.empty());
    EXPECT_EQ(sys.bits, TIOCM_DTR);
    EXPECT_TRUE(same_line(before, pty.settings()));
    EXPECT_FALSE(exclusive(pty));
}

INSTANTIATE_TEST_SUITE_P(
    Devices, IdentifyRefused,
    ::testing::Values(RefusedCase{"the_console", Refusal::Console,
                                  " is the system console: it is not opened"},
                      RefusedCase{"missing", Refusal::Missing,
                                  " cannot be opened: No such file or directory"},
                      RefusedCase{"no_modem_lines", Refusal::NoModemLines,
                                  ": the driver does not report the modem lines, so DTR and RTS "
                                  "cannot be toggled"}),
    [](const ::testing::TestParamInfo<RefusedCase>& p) { return std::string(p.param.name); });

// The made-up modem lines in memory the parent sees too; SIGTERM raised at
// the third change.
class SharedLinesSys : public FakeSerialSys {
public:
    // The int is borrowed, and must stay mapped as long as this object is used.
    explicit SharedLinesSys(int* shared) : shared_(shared) {}
    int modem_lines(int, int* out) override {
        *out = *shared_;
        return 0;
    }
    int set_modem_outputs(int, int which, bool on) override {
        *shared_ = on ? (*shared_ | which) : (*shared_ & ~which);
        // The level is stored before the signal is raised, so the signal finds the lines already
        // changed. Testing for exactly 3 raises it once, even if putting the lines back calls this
        // again.
        if (++changes_ == 3) raise(SIGTERM);
        return 0;
    }

private:
    int* shared_;
    int changes_ = 0;
};

TEST(IdentifyEnd, ASignalAmidTheTogglesPutsTheLinesAndTheLineBack) {
    PtyPair pty;
    ASSERT_TRUE(pty.make_cooked());
    const struct termios before = pty.settings();
    // Mapped shared before the child starts: in ordinary memory the child would change its own
    // copy and the parent would still read the starting value.
    void* page = mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    int* lines = static_cast<int*>(page);
    *lines = TIOCM_RTS;
    pid_t child = testsupport::start_child([&]() -> int {
        struct rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        static SharedLinesSys* sys = new SharedLinesSys(lines);
        sys->driver = "ftdi_sio";
        Quiet* quiet = new Quiet;
        ls::identify_port(*sys, pty.slave_path(), quiet->options());
        // An exit status of 93 is not a death by SIGTERM, so the parent's check fails if the
        // toggles run to their end.
        _exit(93);  // the signal never landed
    });
    ASSERT_GE(child, 0);
    testsupport::ChildEnd end = testsupport::wait_child(child, 30);
    // The signal must still end the program after the lines are back, not be swallowed.
    EXPECT_TRUE(end.killed_by(SIGTERM)) << end;
    EXPECT_EQ(*lines, TIOCM_RTS);
    EXPECT_TRUE(same_line(before, pty.settings()));
    EXPECT_FALSE(exclusive(pty));
    munmap(page, sizeof(int));
}

}  // namespace
