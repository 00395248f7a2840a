// dwl-module against the dwl program: the module on the far end of a
// pseudo-terminal pair serves dwl's RAM job, byte for byte as the dump
// shows; a job that CTS paces is refused at once on a line without modem
// lines; the command line's errors; a named device's line put back.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/dwl-module/module_options.h"
#include "tests/platform/linux/pty_pair.h"
#include "tests/support/sim_run.h"

namespace {

using e2e::Bytes;
using e2e::SimRun;

// dwl-module started in the run's folder, its output in module-out.txt and
// module-err.txt; ended by SIGTERM (by its pid) when the test is done.
class ModuleProcess {
public:
    ModuleProcess(SimRun& run, std::vector<std::string> args) : run_(run) {
        args.insert(args.begin(), DWL_MODULE_BINARY);
        pid_ = run.start(args, "module-out.txt", "module-err.txt");
    }
    ~ModuleProcess() {
        if (pid_ > 0) stop();
    }
    // The paths of the n pseudo-terminals it printed, once all are there.
    std::vector<std::string> ptys(int n) const {
        std::vector<std::string> paths;
        for (int waited = 0; waited < 10000 && static_cast<int>(paths.size()) < n; waited += 10) {
            paths.clear();
            std::istringstream in(testsupport::read_file(run_.path("module-out.txt")));
            for (std::string line; std::getline(in, line);)
                if (!line.empty()) paths.push_back(line);
            if (static_cast<int>(paths.size()) < n) usleep(10000);
        }
        return paths;
    }
    // Ends the host's run: the modules start afresh.
    void next_run() const { kill(pid_, SIGUSR1); }
    // Ends it as a person or a script would; how it ended.
    testsupport::ChildEnd stop() {
        kill(pid_, SIGTERM);
        return ended();
    }
    // Its end when it ends by itself (killed past the time limit).
    testsupport::ChildEnd ended() { return testsupport::wait_child(std::exchange(pid_, -1), 30); }
    std::string err() const { return testsupport::read_file(run_.path("module-err.txt")); }

private:
    SimRun& run_;
    pid_t pid_ = -1;
};

std::string joined(const std::vector<std::string>& paths) {
    std::string s;
    for (const std::string& p : paths) s += (s.empty() ? "" : ",") + p;
    return s;
}

// The program a module loaded, from the data bytes of its downloader records.
Bytes loaded_program(const SimRun& run, int module) {
    Bytes program;
    for (const e2e::LogLine& l : run.log(module, "downloader"))
        for (size_t i = 1; i + 1 < l.bytes.size(); ++i)
            program.push_back(static_cast<char>(l.bytes[i]));
    return program;
}

struct RamCase {
    const char* name;
    int modules;
    size_t bytes;
    std::vector<std::string> speed;  // dwl's -r, if any
    unsigned long baud;              // the working rate the module listens at
};

class RamJob : public ::testing::TestWithParam<RamCase> {};

TEST_P(RamJob, TheModuleOnAPtyTakesTheProgramByteForByte) {
    const RamCase& c = GetParam();
    SimRun run;
    const Bytes program = e2e::pattern(c.bytes, 7);
    run.file("prog.bin", program);
    ModuleProcess module(run, {"--pty", std::to_string(c.modules), "--dump", "dump"});
    std::vector<std::string> ptys = module.ptys(c.modules);
    ASSERT_EQ(static_cast<size_t>(c.modules), ptys.size()) << module.err();

    run.env("DWL_PORTS", joined(ptys));
    std::vector<std::string> args = {DWL_BINARY, "-C", std::to_string(c.modules), "-RAM",
                                     "prog.bin"};
    args.insert(args.end(), c.speed.begin(), c.speed.end());
    EXPECT_EQ(0, run.exec(args)) << run.stderr_text();
    EXPECT_EQ("0", run.exit_trc());
    EXPECT_TRUE(module.stop().exited(0)) << module.err();

    for (int m = 1; m <= c.modules; ++m) {
        EXPECT_EQ(program, loaded_program(run, m)) << "module " << m;
        std::vector<e2e::LogLine> conf = run.log(m, "conf");
        ASSERT_EQ(1u, conf.size()) << run.log_text(m);
        EXPECT_EQ(2400u, conf[0].baud);
        for (const e2e::LogLine& l : run.log(m, "downloader")) EXPECT_EQ(c.baud, l.baud);
        EXPECT_EQ(1u, run.log(m, "downloader-end").size()) << run.log_text(m);
        EXPECT_NE(
            std::string::npos,
            run.log_text(m).find("# program of " + std::to_string(c.bytes) + " bytes started"));
        EXPECT_EQ(std::string::npos, run.log_text(m).find("garbled")) << run.log_text(m);
    }
    // Every module says what it took, and that its line has no modem lines.
    EXPECT_NE(std::string::npos,
              module.err().find("program " + std::to_string(c.bytes) + " bytes, image 0 bytes"))
        << module.err();
}

INSTANTIATE_TEST_SUITE_P(Ptys, RamJob,
                         ::testing::Values(RamCase{"one_module", 1, 100, {}, 115200},
                                           RamCase{"four_modules_64k", 4, 65536, {}, 115200},
                                           RamCase{"a_slower_rate", 2, 1000, {"-r", "9600"}, 9600}),
                         [](const ::testing::TestParamInfo<RamCase>& p) {
                             return std::string(p.param.name);
                         });

struct PacedCase {
    const char* name;
    std::vector<std::string> job;
};

class PacedJobOnAPty : public ::testing::TestWithParam<PacedCase> {};

// Where CTS reads as off the job could only wait for it in vain: dwl leaves
// the port out at once, and the module's stderr says why.
TEST_P(PacedJobOnAPty, IsRefusedAtOnceWithTheReason) {
    SimRun run;
    run.file("dwltgt.bin", e2e::pattern(300, 3));
    run.file("image.bin", e2e::pattern(4096, 4));
    run.file("params.txt", "");
    ModuleProcess module(run, {"--pty", "1", "--dump", "dump"});
    std::vector<std::string> ptys = module.ptys(1);
    ASSERT_EQ(1u, ptys.size()) << module.err();

    run.env("DWL_PORTS", ptys[0]);
    std::vector<std::string> args = {DWL_BINARY};
    args.insert(args.end(), GetParam().job.begin(), GetParam().job.end());
    EXPECT_EQ(1, run.exec(args)) << run.stderr_text();
    EXPECT_EQ("1", run.exit_trc());
    const std::string err = run.stderr_text();
    EXPECT_NE(std::string::npos,
              err.find("serial 1: the driver of " + ptys[0] +
                       " does not report the modem lines: CTS reads as off, and a flash or "
                       "parameter job needs CTS to pace it; it is left out of this run."))
        << err;
    // Left out before anything is sent: no wait for CTS in vain (WaitCTS would
    // have given it 5 seconds, then said "Time out"), and an empty log below.
    EXPECT_EQ(std::string::npos, err.find("Time out")) << err;
    EXPECT_TRUE(module.stop().exited(0));
    EXPECT_NE(std::string::npos,
              module.err().find("module 1 on " + ptys[0] +
                                ": no modem lines (the modem-line ioctls are not answered): it "
                                "serves a RAM job only"))
        << module.err();
    EXPECT_TRUE(run.log(1).empty()) << run.log_text(1);  // nothing was sent to it
}

INSTANTIATE_TEST_SUITE_P(Jobs, PacedJobOnAPty,
                         ::testing::Values(PacedCase{"flash", {"-BIN", "image.bin"}},
                                           PacedCase{"parameters", {"-e", "params.txt"}}),
                         [](const ::testing::TestParamInfo<PacedCase>& p) {
                             return std::string(p.param.name);
                         });

struct WrongUseCase {
    const char* name;
    std::vector<std::string> args;
    const char* says;
    int status;
};

class DwlModuleWrongUse : public ::testing::TestWithParam<WrongUseCase> {};

TEST_P(DwlModuleWrongUse, EndsBeforeServingWithTheReason) {
    const WrongUseCase& c = GetParam();
    SimRun run;
    run.file("regular-file", "not a tty");
    std::vector<std::string> args = {DWL_MODULE_BINARY};
    for (const std::string& a : c.args)
        args.push_back(a.rfind("DIR/", 0) == 0 ? run.path(a.substr(4)) : a);
    testsupport::ChildEnd end =
        testsupport::wait_child(run.start(args, "module-out.txt", "module-err.txt"), 30);
    const std::string err = testsupport::read_file(run.path("module-err.txt"));
    EXPECT_TRUE(end.exited(c.status)) << end << "\n" << err;
    EXPECT_NE(std::string::npos, err.find(c.says)) << err;
    EXPECT_EQ("", testsupport::read_file(run.path("module-out.txt")));  // no line was offered
}

INSTANTIATE_TEST_SUITE_P(
    Options, DwlModuleWrongUse,
    ::testing::Values(
        WrongUseCase{"no_line", {}, "no line to serve: name a DEVICE or ask for --pty N", 64},
        WrongUseCase{"pty_without_value", {"--pty"}, "--pty needs a value", 64},
        WrongUseCase{"no_pty",
                     {"--pty", "0"},
                     "--pty takes a number of pseudo-terminals from 1 to 16, not 0",
                     64},
        WrongUseCase{"pty_not_a_number", {"--pty", "2x"}, "--pty takes a number", 64},
        WrongUseCase{"more_lines_than_a_run_has_ports",
                     {"--pty", "16", "DIR/a"},
                     "17 lines asked for: at most 16 modules",
                     64},
        WrongUseCase{"reaction_below_zero",
                     {"--pty", "1", "--reaction-us", "-1"},
                     "--reaction-us takes microseconds from 0 to 1000000, not -1",
                     64},
        WrongUseCase{"reaction_too_long",
                     {"--pty", "1", "--reaction-us", "1000001"},
                     "--reaction-us takes microseconds",
                     64},
        WrongUseCase{"flash_type_too_big",
                     {"--pty", "1", "--flash-type", "0x100"},
                     "--flash-type takes a code from 0 to 255, not 0x100",
                     64},
        WrongUseCase{
            "unknown_option", {"--pty", "1", "--realtime"}, "unknown option --realtime", 64},
        WrongUseCase{
            "scenario_missing", {"--pty", "1", "--scenario", "DIR/none.txt"}, "scenario ", 64},
        WrongUseCase{"device_missing",
                     {"DIR/ttyUSB9"},
                     "/ttyUSB9 cannot be opened: No such file or directory",
                     1},
        WrongUseCase{"not_a_serial_device",
                     {"--pty", "1", "DIR/regular-file"},
                     "/regular-file is not a serial device",
                     1}),
    [](const ::testing::TestParamInfo<WrongUseCase>& p) { return std::string(p.param.name); });

TEST(DwlModule, HelpListsEveryOptionWordAndVersionNamesTheProgram) {
    testsupport::ProgramSetup setup;
    setup.program = DWL_MODULE_BINARY;
    setup.streams = testsupport::Streams::Pipe;
    testsupport::ProgramEnd help = testsupport::run_program({"dwl-module", "--help"}, setup, 20);
    EXPECT_TRUE(help.end.exited(0));
    EXPECT_EQ(ModuleUsage(), help.output);
    for (const char* word : ModuleOptionWords())
        EXPECT_NE(std::string::npos, help.output.find(std::string("  ") + word + " "))
            << word << " is not in --help";
    testsupport::ProgramEnd version =
        testsupport::run_program({"dwl-module", "--version"}, setup, 20);
    EXPECT_TRUE(version.end.exited(0));
    EXPECT_EQ("dwl-module " DWL_VERSION "\n", version.output);
}

// A named device is taken over as dwl takes a port: at the boot rate, raw,
// and put back as it was found when the program is ended. The test plays
// the host on the pty's master: the line follows the module's rate.
TEST(DwlModule, ANamedDeviceFollowsTheModulesRateAndIsPutBackAtTheEnd) {
    SimRun run;
    PtyPair pty;
    ASSERT_TRUE(pty.make_cooked());
    const struct termios before = pty.settings();
    ModuleProcess module(run, {pty.slave_path()});
    ASSERT_TRUE(run.wait_for_text("module-err.txt", "module 1 on " + pty.slave_path()))
        << module.err();
    EXPECT_EQ(B2400, pty.out_speed());
    EXPECT_FALSE(pty.settings().c_lflag & ICANON);

    // The memory format byte and the configuration record for 115200 baud.
    const std::vector<u8> conf = {0x09, 0x06, 0x53, 0x07, 0x50, 0x00, 0x54, 0x01, 0x57};
    ASSERT_EQ(ssize_t(conf.size()), write(pty.master(), conf.data(), conf.size()));
    EXPECT_EQ(std::vector<u8>{0x06}, pty.receive(1, 5000));
    for (int waited = 0; waited < 5000 && pty.out_speed() != B115200; waited += 5) usleep(5000);
    EXPECT_EQ(B115200, pty.out_speed());

    EXPECT_TRUE(module.stop().exited(0)) << module.err();
    const struct termios after = pty.settings();
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    EXPECT_EQ(before.c_iflag, after.c_iflag);
    EXPECT_EQ(before.c_oflag, after.c_oflag);
    EXPECT_EQ(cfgetospeed(&before), cfgetospeed(&after));
    EXPECT_NE(std::string::npos, module.err().find("still waiting for the host")) << module.err();
}

struct EndCase {
    const char* name;
    int signal;
    bool normal_end;  // dwl-module ends on its own path (exit status 0)
};

class NamedDeviceEnd : public ::testing::TestWithParam<EndCase> {};

// Every end puts the line back: the end signals on the program's own path,
// the other fatal signals through the fatal-signal handler.
TEST_P(NamedDeviceEnd, PutsTheLineBackAsItWasFound) {
    const EndCase& c = GetParam();
    SimRun run;
    PtyPair pty;
    ASSERT_TRUE(pty.make_cooked());
    const struct termios before = pty.settings();
    pid_t pid =
        run.start({DWL_MODULE_BINARY, pty.slave_path()}, "module-out.txt", "module-err.txt");
    ASSERT_TRUE(run.wait_for_text("module-err.txt", "module 1 on " + pty.slave_path()));
    EXPECT_FALSE(pty.settings().c_lflag & ICANON);  // taken over: raw
    kill(pid, c.signal);
    testsupport::ChildEnd end = testsupport::wait_child(pid, 30);
    if (c.normal_end)
        EXPECT_TRUE(end.exited(0)) << end;
    else
        EXPECT_TRUE(end.killed_by(c.signal)) << end;
    const struct termios after = pty.settings();
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    EXPECT_EQ(before.c_iflag, after.c_iflag);
    EXPECT_EQ(before.c_oflag, after.c_oflag);
    EXPECT_EQ(cfgetospeed(&before), cfgetospeed(&after));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, NamedDeviceEnd,
    ::testing::Values(EndCase{"sigterm", SIGTERM, true}, EndCase{"sigint", SIGINT, true},
                      EndCase{"sighup", SIGHUP, true}, EndCase{"sigpipe", SIGPIPE, false},
                      EndCase{"sigquit", SIGQUIT, false}),
    [](const ::testing::TestParamInfo<EndCase>& p) { return std::string(p.param.name); });

// One dwl-module over two runs of the host, SIGUSR1 between them: the
// first run's dump, then fresh modules that take the second run whole.
TEST(DwlModule, Sigusr1EndsTheHostsRunAndTheModulesStartAfresh) {
    SimRun run;
    ModuleProcess module(run, {"--pty", "1", "--dump", "dump"});
    std::vector<std::string> ptys = module.ptys(1);
    ASSERT_EQ(1u, ptys.size()) << module.err();
    run.env("DWL_PORTS", ptys[0]);
    for (unsigned n = 1; n <= 2; ++n) {
        SCOPED_TRACE("run " + std::to_string(n));
        const Bytes program = e2e::pattern(200 * n, n);
        run.file("prog.bin", program);
        EXPECT_EQ(0, run.exec({DWL_BINARY, "-RAM", "prog.bin"})) << run.stderr_text();
        module.next_run();
        ASSERT_TRUE(run.wait_for_text("module-err.txt", "dwl-module: run " + std::to_string(n) +
                                                            " is over, its dump written; every "
                                                            "module starts afresh"))
            << module.err();
        EXPECT_EQ(program, loaded_program(run, 1));
        EXPECT_EQ(1u, run.log(1, "conf").size()) << run.log_text(1);
    }
    EXPECT_TRUE(module.stop().exited(0)) << module.err();
}

// A device that goes away (an adapter unplugged; here the pty's master
// closed) is reported, and with no line left dwl-module ends by itself,
// its line put back, with status 1.
TEST(DwlModule, EndsByItselfWithStatusOneOnceEveryLineIsLost) {
    SimRun run;
    PtyPair pty;
    ModuleProcess module(run, {pty.slave_path()});
    ASSERT_TRUE(run.wait_for_text("module-err.txt", "module 1 on " + pty.slave_path()))
        << module.err();
    pty.hang_up();
    EXPECT_TRUE(module.ended().exited(1)) << module.err();
    EXPECT_NE(std::string::npos, module.err().find("module 1 on " + pty.slave_path() + " "))
        << module.err();
    EXPECT_NE(std::string::npos, module.err().find("lost its line")) << module.err();
}

}  // namespace
