// dwl-sim end to end: the RAM job, a run without modules, the exit status
// of a failed module 9, and the simulator's own command line.
#include <unistd.h>

#include <chrono>

#include "tests/support/sim_run.h"

using namespace e2e;

namespace {

// Checks the RAM job through module 1's log: the stages must come in exactly this order, with no
// FLASH type or erasure among them, and the bytes carried by the records must add up to the
// program file. No dwltgt.bin is laid, because this job does not need one.
TEST(E2eJobs, RamJobEndsAfterTheProgram) {
    SimRun r;
    Bytes program = pattern(70, 2);
    r.file("prog.bin", program);
    ASSERT_EQ(r.run({"-RAM", "prog.bin"}), 0) << r.screen();
    std::vector<std::string> stages;
    // The module's own answers are logged among what it received; leaving them out keeps only the
    // host's side of the exchange.
    for (const LogLine& l : r.log(1))
        if (l.stage != "answer") stages.push_back(l.stage);
    EXPECT_EQ(stages, (std::vector<std::string>{"format", "conf", "downloader", "downloader",
                                                "downloader", "downloader-end"}));
    Bytes loaded;
    // Each record has one byte before its data and one after it, so substr starts at 1 and takes
    // size - 2 bytes. The 70 bytes arrive over three records and are joined in log order.
    for (const LogLine& l : r.log(1, "downloader"))
        loaded += bytes_of(l).substr(1, l.bytes.size() - 2);
    EXPECT_EQ(loaded, program);
    EXPECT_NE(r.screen().find("RAM binary Program Download"), std::string::npos);
    EXPECT_EQ(r.screen().find("Checksum"), std::string::npos);
    EXPECT_EQ(r.exit_trc(), "0");
}

// The first two numbers of a block are its EEPROM address and its length in bytes. Values are
// stored low byte first: in WPARAM_A, 513 is 0x0201 and becomes 01 02, so address 12 gets 01 02 01
// 02. In WPARAM_B, 70000 is 0x11170 and becomes 70 11 01 00, followed by two zero bytes to make
// six.
const char kParameters[] =
    "WPARAM_A 12 4 3\n0x01 0x02 %u8\n513 %u16\n\nWPARAM_B 100 6 2\n70000 %p16 %u32\n"
    "WPARAM_C 200 8 1\nModem A %ascii\n";

struct ParameterJobsCase {
    const char* name;
    bool with_image;
};
const ParameterJobsCase kParameterJobsRows[] = {ParameterJobsCase{"parameters only", false},
                                                ParameterJobsCase{"image and parameters", true}};

void PrintTo(const ParameterJobsCase& c, std::ostream* os) { *os << c.name; }

class ParameterJobs : public ::testing::TestWithParam<ParameterJobsCase> {};

// Runs the same parameter file with and without an image on two modules; the EEPROM records and
// contents must be identical in both cases, and only the FLASH and the checksum depend on the
// image.
TEST_P(ParameterJobs, ParameterJobsWriteTheEeprom) {
    const ParameterJobsCase& c = GetParam();
    SimRun r;
    r.com_cnf(2);
    r.file("dwltgt.bin", pattern(40));
    r.file("img.bin", pattern(500));
    r.file("params.txt", kParameters);
    std::vector<std::string> args = {"-C", "2", "-e", "params.txt"};
    if (c.with_image) args.insert(args.end(), {"-BIN", "img.bin"});
    ASSERT_EQ(r.run(args), 0) << r.stdout_text();
    EXPECT_NE(r.screen().find("E2PROM download is OK"), std::string::npos) << r.screen();
    for (int m = 1; m <= 2; ++m) {
        SCOPED_TRACE(m);
        // One record per block, in file order. The second byte counts what lies between it and the
        // last byte: 0A is 10 for the first record. The third is the low byte of the address (0C
        // for 12, 64 for 100, C8 for 200), and the last is the XOR of all bytes before it, 4C in
        // the first record. A change to kParameters changes these lines too.
        EXPECT_EQ(r.hex_lines(m, "eeprom"),
                  (std::vector<std::string>{"0E 0A 0C 40 04 00 00 01 02 01 02 00 4C",
                                            "0E 0C 64 40 06 00 00 70 11 01 00 00 00 00 40",
                                            "0E 0E C8 40 08 00 00 4D 6F 64 65 6D 20 41 00 00 AF"}));
        EXPECT_EQ(r.hex_lines(m, "eeprom-end"), std::vector<std::string>{"1F"});
        Bytes e = r.eeprom(m);
        ASSERT_EQ(e.size(), 4096u);
        EXPECT_EQ(to_hex(e.substr(12, 4)), "01 02 01 02");
        EXPECT_EQ(to_hex(e.substr(100, 6)), "70 11 01 00 00 00");
        // The explicit length 8 keeps the terminating zero in the expected string; without it the
        // comparison would stop at seven characters.
        EXPECT_EQ(e.substr(200, 8), std::string("Modem A\0", 8));
        // An address that no block covers still reads as erased.
        EXPECT_EQ(e[0], '\xFF');
        // The checksum exchange belongs to the image transfer, so a job of parameters alone has
        // none.
        EXPECT_EQ(r.log(m, "checksum").size(), c.with_image ? 1u : 0u);
        if (c.with_image) {
            EXPECT_EQ(r.flash(m), flash_with(pattern(500), 500));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(E2eJobs, ParameterJobs, ::testing::ValuesIn(kParameterJobsRows));

// With a count of 0 the job still runs to its normal end: the screen is dumped, and the trace and
// Exit.trc record mask 0, but no port is traced and no module log exists.
TEST(E2eJobs, NoModules) {
    SimRun r;
    r.file("dwltgt.bin", pattern(40));
    r.file("img.bin", pattern(300));
    ASSERT_EQ(r.run({"-C", "0", "-BIN", "img.bin"}), 0) << r.screen();
    EXPECT_FALSE(r.has_module(1));
    EXPECT_TRUE(file_exists(r.path("dump/screen.txt")));
    EXPECT_NE(r.screen().find("Serials     = 0"), std::string::npos);
    EXPECT_EQ(r.trace().find("Com "), std::string::npos);
    EXPECT_NE(r.trace().find("Exit Code: 0\n"), std::string::npos);
    EXPECT_EQ(r.exit_trc(), "0");
}

// Module n sets bit n - 1 of the failure mask, so module 9 gives 0x100, written in hexadecimal as
// 100. An exit status keeps only the low 8 bits, and 0x100 & 0xFF is 0: only Exit.trc and the
// trace show this failure.
TEST(E2eJobs, ModuleNineFailingLeavesStatusZero) {
    SimRun r;
    r.com_cnf(9);
    r.file("dwltgt.bin", pattern(40));
    r.file("img.bin", pattern(300));
    r.scenario("module 9\nfault conf silent\n");
    EXPECT_EQ(r.run({"-C", "9", "-BIN", "img.bin"}), 0) << r.screen();
    EXPECT_EQ(r.exit_trc(), "100");
    EXPECT_NE(r.trace().find("Exit Code: 100\n"), std::string::npos);
    // At column 55 of row 15 the message wraps at the screen's edge.
    EXPECT_NE(r.screen().find("Time out while waiting Ack\n serial = 9."), std::string::npos)
        << r.screen();
    // One silent module must not disturb the others: the first eight get the whole image, while
    // module 9, lost at the conf stage, is sent no downloader record.
    for (int m = 1; m <= 8; ++m) EXPECT_EQ(r.flash(m), flash_with(pattern(300), 300)) << m;
    EXPECT_EQ(r.log(9, "downloader").size(), 0u);
}

struct EndlessFilesCase {
    std::vector<std::string> args;  // after the program's name
    int status;
    const char* screen;  // what the screen says (dwl's refusals)
    const char* error;   // what standard error says (dwl-sim's)
} const kEndlessFilesRows[] = {
    {{"--dump", "dump", "-e", "/dev/zero"},
     0,
     "Download aborted : not a regular file /dev/zero",
     ""},
    {{"--dump", "dump", "-RAM", "/dev/zero"},
     0,
     "Download aborted : not a regular file /dev/zero",
     ""},
    {{"--scenario", "/dev/zero", "-RAM", "prog.bin"},
     64,
     "",
     "dwl-sim: scenario /dev/zero: longer than 1048576 bytes, not a scenario\n"},
};

// Names a row by its last two arguments, so every row needs at least two. The scenario row
// therefore prints as "-RAM prog.bin".
void PrintTo(const EndlessFilesCase& c, std::ostream* os) {
    *os << c.args[c.args.size() - 2] + " " + c.args.back();
}

class EndlessFiles : public ::testing::TestWithParam<EndlessFilesCase> {};

// Files whose reading would never end (a device) end the program at once:
// refused by the command line, or, for the scenario, once it is longer
// than any scenario.
TEST_P(EndlessFiles, FilesThatNeverEndAreRefusedAtOnce) {
    const EndlessFilesCase& c = GetParam();
    SimRun r;
    r.file("dwltgt.bin", pattern(40));
    r.file("prog.bin", pattern(40));
    std::vector<std::string> args = {DWL_SIM_BINARY};
    args.insert(args.end(), c.args.begin(), c.args.end());
    pid_t pid = testsupport::start_in_dir(r.dir(), args, "stdout.txt", "stderr.txt");
    // The limit turns a read that never ends into a failed test instead of a hung one.
    int status = testsupport::wait_with_limit(pid, 20);
    ASSERT_NE(status, -1) << "dwl-sim did not end";
    EXPECT_EQ(status, c.status);
    // The screen holds more than the refusal, so it is searched; standard error must match in
    // full.
    EXPECT_NE(r.stdout_text().find(c.screen), std::string::npos) << r.stdout_text();
    EXPECT_EQ(r.stderr_text(), c.error);
    // The refusal comes before the trace is opened.
    EXPECT_FALSE(file_exists(r.path("dwl.trc")));
}

INSTANTIATE_TEST_SUITE_P(E2eJobs, EndlessFiles, ::testing::ValuesIn(kEndlessFilesRows));

// An option without its value ends the run with status 64 and a message on standard error, unlike
// the downloader's own refusals, which appear on the screen with status 0.
TEST(E2eJobs, SimulatorOptionErrors) {
    SimRun r;
    EXPECT_EQ(r.exec({DWL_SIM_BINARY, "--dump"}), 64);
    EXPECT_NE(r.stderr_text().find("--dump needs a value"), std::string::npos);
    EXPECT_FALSE(file_exists(r.path("dwl.trc")));
}

TEST(E2eJobs, DownloaderOptionsAfterTheSimulatorsAreUntouched) {
    // Once the downloader's arguments begin, a simulator option is the
    // downloader's to refuse.
    SimRun r;
    r.file("prog.bin", pattern(10));
    EXPECT_EQ(r.run({"-RAM", "prog.bin", "--realtime"}), 0);
    EXPECT_NE(r.screen().find("Download aborted : unknown argument --realtime"), std::string::npos)
        << r.screen();
    EXPECT_FALSE(r.has_module(1)) << "refused before any port was touched";
}

TEST(E2eJobs, RealtimeFollowsTheWallClock) {
    SimRun r;
    r.file("dwltgt.bin", pattern(40));
    r.file("img.bin", pattern(300));
    r.scenario("esc at 0.7\n");
    auto t0 = std::chrono::steady_clock::now();
    // The second list holds the simulator's options, which have to come before the downloader's
    // arguments to take effect.
    ASSERT_EQ(r.run({"-BIN", "img.bin"}, {"--realtime"}), 0);
    double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Esc is due at 0.7 s, so a run on the real clock cannot end much earlier; 0.6 leaves a
    // margin. There is no upper bound, so a slow machine does not fail the test.
    EXPECT_GE(real, 0.6);
    EXPECT_FALSE(r.has_exit_trc()) << "ended by Esc during the erasure";
}

// Here the key comes from a real terminal instead of the scenario. The abort still exits with 0,
// so what tells it from a success is the missing Exit.trc, the trace without an exit code, and the
// two messages.
TEST(E2eJobs, EscOnTheTerminalAbortsARealtimeRun) {
    SimRun r;
    r.file("dwltgt.bin", pattern(40));
    r.file("img.bin", pattern(300));
    testsupport::ProgramSetup setup;
    setup.dir = r.dir();
    setup.streams = testsupport::Streams::Terminal;
    testsupport::StartedProgram p =
        testsupport::start_program({DWL_SIM_BINARY, "--realtime", "-BIN", "img.bin"}, setup);
    ASSERT_GT(p.pid(), 0);
    // The erasure alone takes 2 s of real time: Esc comes during it.
    usleep(500000);
    ASSERT_TRUE(p.type("\x1b"));
    testsupport::ChildEnd end = p.finish(20);
    // The value is read as an exit status only once the program is known to have exited by itself.
    ASSERT_EQ(end.how, testsupport::ChildEnd::How::Exited) << end;
    EXPECT_EQ(end.value, 0);
    EXPECT_FALSE(r.has_exit_trc());
    EXPECT_EQ(r.trace().find("Exit Code"), std::string::npos);
    // The key's end is said, on the status line and below the screen.
    const std::string& out = p.output();
    // The stage's name is left out of the match, since it depends on where the run stood when the
    // key arrived.
    EXPECT_NE(out.find("Aborted by the operator at stage "), std::string::npos) << out;
    EXPECT_NE(out.find("dwl-sim: the run was aborted by the operator (Esc or Ctrl-C) at stage "),
              std::string::npos)
        << out;
}

}  // namespace
