// Scenario files (every setting, and the errors with their line numbers)
// and the rig that puts the modules on a simulated PC's ports.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "module_support.h"
#include "platform/sim/module/module_rig.h"
#include "platform/sim/module/scenario.h"
#include "tests/support/scratch_dir.h"

using namespace modsim;
using modtest::kMs;
using testsupport::read_file;
using testsupport::TempDir;

namespace {

// Uses EXPECT rather than ASSERT because a function that returns a value cannot hold a fatal
// assertion. A text that fails to parse marks the test failed with the parser's message, and the
// caller goes on with whatever was set.
Scenario parse(const std::string& text) {
    Scenario s;
    std::string error;
    EXPECT_TRUE(parse_scenario(text, &s, &error)) << error;
    return s;
}

// The order of the lines matters: settings before the first module line reach every module, those
// after "module 2 3" only these two, and "module all" widens the choice again. Modules count from
// 1 in the text and from 0 in the array, so module 2 is s.module[1].
TEST(Scenario, EverySettingReachesTheModulesItNames) {
    Scenario s = parse(
        "# defaults for every module\n"
        "erase 1.5\n"
        "delay 0.01\n"
        "module 2 3   # the next lines apply to modules 2 and 3\n"
        "flash-type 0x21\n"
        "flash-size 256\n"
        "delay binary 0.25\n"
        "cts speed 3\n"
        "fault binary 3 silent\n"
        "fault checksum answer 17\n"
        "fault erase no-cts\n"
        "fault eeprom 4 cts-stuck\n"
        "esc after binary 5\n"
        "module all\n"
        "esc at 12.5\n");
    const ModuleConfig& one = s.module[0];
    const ModuleConfig& two = s.module[1];
    EXPECT_EQ(one.erase_time, 1500 * kMs);
    // No line names a type or size for module 1, so these two are the defaults: type 4 and 1024
    // KiB.
    EXPECT_EQ(one.flash_type, 4);
    EXPECT_EQ(one.chip_bytes(), 1024u * 1024);
    EXPECT_EQ(one.answer_delay[static_cast<int>(Stage::Binary)], 10 * kMs);
    EXPECT_EQ(one.answer_delay[static_cast<int>(Stage::Start)], 0)
        << "the start record has no answer";
    EXPECT_TRUE(one.faults.empty());

    EXPECT_EQ(two.flash_type, 0x21);
    EXPECT_EQ(two.chip_bytes(), 256u * 1024);
    // A delay with a stage overrides the general one for that stage alone: Binary goes from 10 ms
    // to 250 ms, while Conf keeps the 10 ms set before the module line.
    EXPECT_EQ(two.answer_delay[static_cast<int>(Stage::Binary)], 250 * kMs);
    EXPECT_EQ(two.answer_delay[static_cast<int>(Stage::Conf)], 10 * kMs);
    EXPECT_EQ(two.cts_delay[static_cast<int>(Stage::Speed)], 3 * sim::kSecond);
    ASSERT_EQ(two.faults.size(), 4u);
    ASSERT_NE(two.answer_fault(Stage::Binary, 3), nullptr);
    EXPECT_EQ(two.answer_fault(Stage::Binary, 3)->kind, FaultKind::Silent);
    // The fault is tied to message 3, so its neighbour is answered as usual.
    EXPECT_EQ(two.answer_fault(Stage::Binary, 2), nullptr);
    ASSERT_NE(two.answer_fault(Stage::Checksum, 1), nullptr);
    // The byte after "answer" is read as hexadecimal even without a 0x prefix: "17" gives 0x17,
    // which is 23 in decimal.
    EXPECT_EQ(two.answer_fault(Stage::Checksum, 1)->answer, 0x17);
    EXPECT_TRUE(two.no_cts(Stage::Erase));
    EXPECT_TRUE(two.cts_stuck_after(Stage::Eeprom, 4));
    // Module 3 was named on the same module line and has all four faults too; module 4 was not and
    // has none.
    EXPECT_EQ(s.module[2].faults.size(), 4u);
    EXPECT_TRUE(s.module[3].faults.empty());

    ASSERT_EQ(s.esc.size(), 2u);
    // Esc entries keep the order of the text, each with a flag per module taken from the module
    // line in force: the first covers modules 2 and 3, the second all, up to the sixteenth.
    EXPECT_FALSE(s.esc[0].at_time);
    EXPECT_EQ(s.esc[0].stage, Stage::Binary);
    EXPECT_EQ(s.esc[0].record, 5);
    EXPECT_FALSE(s.esc[0].modules[0]);
    EXPECT_TRUE(s.esc[0].modules[1]);
    EXPECT_TRUE(s.esc[1].at_time);
    EXPECT_EQ(s.esc[1].time, 12500 * kMs);
    EXPECT_TRUE(s.esc[1].modules[15]);
}

TEST(Scenario, ErrorsNameTheirLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"bogus 1\n", "line 1: unknown setting \"bogus\""},
        {"\n# fine\nmodule 17\n", "line 3: \"17\" is not a module number (1 to 16) or \"all\""},
        {"module\n", "line 1: module needs \"all\" or module numbers 1 to 16"},
        {"flash-type 256\n", "line 1: flash-type needs a type code 0 to 255"},
        {"flash-type 0x1FF\n", "line 1: flash-type needs a type code 0 to 255"},
        {"flash-size 0\n", "line 1: flash-size needs kilobytes, 1 to 65536"},
        {"erase -1\n", "line 1: \"-1\" is not a time in seconds (0 to 100000)"},
        {"erase\n", "line 1: a time in seconds is missing"},
        {"delay start 1\n", "line 1: stage start has no answer"},
        {"delay binary\n", "line 1: a time in seconds is missing"},
        {"cts binary 1\n",
         "line 1: CTS is not raised after stage binary (only downloader-end, speed, erase)"},
        {"fault flash 1 silent\n", "line 1: unknown stage \"flash\""},
        {"fault conf 2 silent\n", "line 1: stage conf has only one message"},
        {"fault binary 2 answer 1G\n", "line 1: answer needs a byte in hexadecimal, 00 to FF"},
        {"fault binary 2\n", "line 1: fault needs silent, answer XX, no-cts or cts-stuck"},
        {"fault binary 2 loud\n", "line 1: unknown fault \"loud\""},
        {"fault binary no-cts\n",
         "line 1: CTS is not raised after stage binary (only downloader-end, speed, erase)"},
        {"fault speed cts-stuck\n", "line 1: CTS pacing is not on at stage speed"},
        {"fault format silent\n", "line 1: stage format has no answer"},
        {"fault end silent extra\n", "line 1: unexpected \"extra\""},
        {"esc\n", "line 1: esc needs \"at SECONDS\" or \"after STAGE [N]\""},
        {"esc after erase\n", "line 1: stage erase is not a message the module receives"},
        {"esc at soon\n", "line 1: \"soon\" is not a time in seconds (0 to 100000)"},
    };
    for (const Case& c : cases) {
        // All cases fail at the same two source lines, so the trace adds the text that was being
        // parsed. The Scenario is new each time, so nothing carries over from one case to the
        // next.
        SCOPED_TRACE(c.text);
        Scenario s;
        std::string error;
        EXPECT_FALSE(parse_scenario(c.text, &s, &error));
        EXPECT_EQ(error, c.error);
    }
}

// Loading a scenario file: its contents parsed; an error names the file
// (and the line); a path that opens but cannot be read (a directory) is an
// error, not an empty scenario that silently sets nothing. A FIFO is read
// from its writer (here a thread of the test); one whose writer holds it
// open and never writes is given up after 10 seconds.
struct LoadCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores only.
    const char* name;
    // What stands at the path when the loader opens it; for Missing nothing is created.
    enum { Text, Directory, Missing, Fifo, SilentFifo } kind;
    // Written to the path for Text and Fifo only; the other kinds leave it unused.
    const char* text;
    const char* error;                                     // after "<path>"; nullptr: loaded
    std::function<void(const Scenario&)> check = nullptr;  // of what was loaded
};
// Found by googletest through argument-dependent lookup; without it a failing case would be shown
// as the raw bytes of the struct.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class ScenarioLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(ScenarioLoad, ParsesTheFileOrNamesItInTheError) {
    const LoadCase& c = GetParam();
    TempDir dir;
    std::string path = dir.file("s.txt");
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // loader opens the file.
    if (c.kind == LoadCase::Text) std::ofstream(path) << c.text;
    if (c.kind == LoadCase::Directory) {
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    std::thread writer;
    int silent_writer = -1;
    if (c.kind == LoadCase::Fifo || c.kind == LoadCase::SilentFifo) {
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    }
    if (c.kind == LoadCase::Fifo) {
        // Opening a FIFO for writing blocks until a reader opens it, so this must run beside
        // load_scenario and not before it. Holding path and c by reference works because the
        // thread is joined while both still exist.
        writer = std::thread([&path, &c] {
            int fd = open(path.c_str(), O_WRONLY);  // once the loader opens it
            if (fd < 0) return;
            ssize_t n = write(fd, c.text, strlen(c.text));
            (void)n;
            // Closing the only writing end is what gives the loader its end of file.
            close(fd);
        });
    }
    if (c.kind == LoadCase::SilentFifo) {
        // On Linux, opening a FIFO for both reading and writing does not wait for another party.
        // The descriptor counts as a writer, so the loader sees neither data nor an end of file
        // and has to give up by time.
        silent_writer = open(path.c_str(), O_RDWR);
        ASSERT_GE(silent_writer, 0);
    }
    Scenario s;
    std::string error;
    bool loaded = load_scenario(path, &s, &error);
    // Joined before any check of the result: a failed ASSERT returns from the test, and destroying
    // a thread that is still joinable ends the whole program. The silent writer likewise stays
    // open until the load is over, since closing it sooner would give an end of file.
    if (writer.joinable()) writer.join();
    if (silent_writer >= 0) close(silent_writer);
    if (!c.error) {
        ASSERT_TRUE(loaded) << error;
        if (c.check) c.check(s);
        return;
    }
    EXPECT_FALSE(loaded);
    EXPECT_EQ(error, path + c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ScenarioLoad,
    ::testing::Values(LoadCase{"line_error", LoadCase::Text, "erase 1\nfault nowhere silent\n",
                               ": line 2: unknown stage \"nowhere\""},
                      LoadCase{"bad_time", LoadCase::Text, "\nerase x\n",
                               ": line 2: \"x\" is not a time in seconds (0 to 100000)"},
                      LoadCase{"missing", LoadCase::Missing, "", ": cannot be read"},
                      LoadCase{"directory", LoadCase::Directory, "", ": cannot be read"},
                      LoadCase{"settings", LoadCase::Text, "module 2\nflash-type 2\n", nullptr,
                               [](const Scenario& s) {
                                   // Module 2 has the type from the file and module 1 still the
                                   // default 4, so the module line was obeyed as well as the
                                   // setting.
                                   EXPECT_EQ(s.module[1].flash_type, 2);
                                   EXPECT_EQ(s.module[0].flash_type, 4);
                               }},
                      LoadCase{"empty", LoadCase::Text, "", nullptr},
                      LoadCase{"fifo", LoadCase::Fifo, "module 2\nflash-type 2\n", nullptr,
                               [](const Scenario& s) { EXPECT_EQ(s.module[1].flash_type, 2); }},
                      LoadCase{"silent_fifo", LoadCase::SilentFifo, "",
                               ": cannot be read: nothing came from the stream for 10 seconds"}),
    [](const ::testing::TestParamInfo<LoadCase>& p) { return std::string(p.param.name); });

TEST(ModuleRig, EachPortGetsItsOwnUartAndModuleOrNoneDo) {
    Scenario s = parse("module 3\nflash-type 1\n");
    {
        sim::SimMachine machine;
        ModuleRig rig(machine, s);
        // Each UART takes eight addresses, so 0x3F0 to 0x3F7 ends just below 0x3F8, and 0x3E8 to
        // 0x3EF just below 0x3F0. Windows that touch are accepted; only shared addresses are
        // refused.
        const u16 bases[] = {0x3F8, 0x2F8, 0x3E8, 0x3F0};
        EXPECT_EQ(rig.attach(bases, 4), "");
        ASSERT_EQ(rig.ports(), 4);
        for (int port = 0; port < 4; ++port) {
            ASSERT_NE(machine.uart(bases[port]), nullptr) << port;
            EXPECT_NE(rig.module_on_port(port), nullptr);
        }
        EXPECT_NE(rig.module_on_port(0), rig.module_on_port(3));
        // Ports count from 0 here, so 4 is one past the last and gives null.
        EXPECT_EQ(rig.module_on_port(4), nullptr);
    }
    {
        // A new machine, so that the null UARTs checked below cannot be confused with those
        // attached in the first block.
        sim::SimMachine machine;
        ModuleRig rig(machine, s);
        const u16 bases[] = {0x3F8, 0x2F8, 0x3F8};
        EXPECT_EQ(rig.attach(bases, 3),
                  "ports 1 and 3 at 0x3F8 and 0x3F8: their UART registers overlap");
        // A refused attach leaves nothing behind: even port 2 at 0x2F8, which clashes with no
        // other, gets no UART. The message counts ports from 1, so indexes 0 and 2 are "1 and 3".
        EXPECT_EQ(rig.ports(), 0);
        EXPECT_EQ(machine.uart(0x3F8), nullptr);
        EXPECT_EQ(machine.uart(0x2F8), nullptr);
    }
}

TEST(ModuleRig, EscAfterAStageIsPressedWhenAChosenModuleGetsThere) {
    sim::SimMachine machine;
    Scenario s = parse("module 2\nesc after conf\n");
    ModuleRig rig(machine, s);
    const u16 bases[] = {0x3F8, 0x2F8};
    rig.attach(bases, 2);
    RadioModule* first = rig.module_on_port(0);
    RadioModule* second = rig.module_on_port(1);
    // One time line for both modules. Each byte moves it on by a byte time at 2400 baud, about
    // 4.17 ms, before it is delivered, so a byte is stamped with the end of its frame.
    sim::Nanos t = 0;
    auto feed = [&](RadioModule* m, const modtest::Bytes& bytes) {
        for (u8 b : bytes) m->on_byte(b, 2400, t += sim::byte_time(2400));
    };
    // Module 1 goes through the complete stage first, so an Esc that ignored the module choice
    // would show up here. For module 2 the key is checked after 0x09 as well: that byte alone must
    // not count as reaching conf.
    feed(first, {0x09});
    feed(first, modtest::conf_record(7));
    EXPECT_FALSE(machine.keyboard().key_pressed()) << "module 1 is not chosen";
    feed(second, {0x09});
    EXPECT_FALSE(machine.keyboard().key_pressed());
    feed(second, modtest::conf_record(7));
    EXPECT_TRUE(machine.keyboard().key_pressed());
}

TEST(ModuleRig, DumpWritesTheScreenAndEveryPortsFiles) {
    TempDir dir;
    std::string out = dir.file("dump");
    sim::SimMachine machine;
    // Has to come before cprintf, whose output then lands on this machine's screen, the one the
    // rig dumps.
    machine.install();
    platform::cprintf("hello   \nworld");
    Scenario s = parse("module 2\nflash-size 2\n");
    ModuleRig rig(machine, s);
    const u16 bases[] = {0x3F8, 0x2F8};
    rig.attach(bases, 2);
    std::string error;
    ASSERT_TRUE(rig.dump(out, &error)) << error;
    std::string screen = read_file(out + "/screen.txt");
    // The blanks after "hello" are dropped from the end of the row: 5 + 1 + 5 + 1 = 12 characters.
    // The file still has 25 line ends, one for each screen row, empty ones included.
    EXPECT_EQ(screen.substr(0, 12), "hello\nworld\n");
    EXPECT_EQ(std::count(screen.begin(), screen.end(), '\n'), 25);
    // Memory never written reads as 0xFF and is dumped at its full size: 1024 KiB for module 1 by
    // default, 2 KiB or 2048 bytes for module 2 as the scenario sets.
    EXPECT_EQ(read_file(out + "/module1.flash"), std::string(1024 * 1024, '\xFF'));
    EXPECT_EQ(read_file(out + "/module2.flash").size(), 2048u);
    EXPECT_EQ(read_file(out + "/module2.eeprom"), std::string(4096, '\xFF'));
    EXPECT_EQ(read_file(out + "/module1.log"), "");
}

}  // namespace
