// Esc during a run: after the stage in progress the run ends with exit
// status 0, the keyboard handler restored, nothing more sent, no
// "Exit Code" line and no "Exit.trc"; except during the parameter
// programming, which runs on to the normal end.
#include <sys/time.h>

#include <string>

#include "run_rig.h"

namespace {


size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Once Esc is pressed nothing more goes out on the lines, so the stages
// a missing abort test would let run show only in what they print.
struct EscDuringAStageCase {
    const char* name;
    Stage esc_after;     // Esc pressed as module 2 has received the first message of it,
    sim::Nanos later;    // this much later
    Stage never;         // no message of this stage reaches the modules
    bool symbols;        // the symbol analysis ran
    size_t speed_lines;  // "Speed       = " printed by the banner, then Send_Start
    const char* absent;  // printed by none of the stages after
};
// The start record goes out once the speed byte's answer (8.3 ms at 1200
// baud) is in: 15 ms after the speed byte it is under way.
const EscDuringAStageCase kEscDuringAStageRows[] = {
    {"configuration record", Stage::Conf, 0, Stage::Downloader, false, 1,
     "Flash Programmer Download"},
    {"downloader", Stage::Downloader, 0, Stage::Speed, false, 1, "Wait flash erasure."},
    {"speed byte", Stage::Speed, 0, Stage::Start, true, 1, "Wait flash erasure."},
    {"start record", Stage::Speed, 15 * sim::kMillisecond, Stage::Binary, true, 2,
     "Wait flash erasure."},
    {"image records", Stage::Binary, 0, Stage::Checksum, true, 2, "301 031502"},
    {"checksum", Stage::Checksum, 0, Stage::Eeprom, true, 2, "End of download"},
};

void PrintTo(const EscDuringAStageCase& c, std::ostream* os) { *os << c.name; }

class EscDuringAStage : public ::testing::TestWithParam<EscDuringAStageCase> {};

TEST_P(EscDuringAStage, EscEndsTheRunAfterTheStageInProgress) {
    const EscDuringAStageCase& c = GetParam();
    RunRig rig(2);
    rig.flash_job();
    rig.module(1).set_observer([&rig, &c](Stage stage, int record, sim::Nanos at) {
        if (stage != c.esc_after || record != 1) return;
        rig.machine.clock().at(at + c.later,
                               [&rig] { rig.machine.keyboard().press_now(sim::SimKeyboard::kEsc); });
    });
    struct timeval t[2] = {{SimRig::kEpoch, 0}, {SimRig::kEpoch, 0}};
    ASSERT_EQ(utimes("image.bin", t), 0);
    write_file("s",
               "Image$$RW$$Base 0x0\nImage$$RO$$Limit 0x0\n"
               "Image$$ZI$$Base 0x0\nImage$$ZI$$Limit 0x0\n");
    write_file("Exit.trc", "stale");  // the command line removes it; here it shows no rewrite
    EXPECT_EQ(rig.run_download(), 0);
    EXPECT_EQ(rig.exit_file(), "stale");
    EXPECT_FALSE(rig.trace_has("Exit Code"));
    EXPECT_TRUE(rig.trace_has("Com 2 2f8\n"));  // what was written before stays
    EXPECT_FALSE(rig.machine.keyboard().hook_installed());
    for (int k = 0; k < 2; ++k) {
        EXPECT_TRUE(rig.messages(k, {c.never}).empty()) << "module " << k + 1;
        EXPECT_FALSE(testsupport::took_stray_bytes(rig.module(k)));
    }
    std::string all = rig.screen_log.text + rig.trace();
    EXPECT_EQ(all.find(c.absent), std::string::npos);
    EXPECT_EQ(all.find("End of download"), std::string::npos);
    EXPECT_EQ(rig.trace_has("DROM : 0 k"), c.symbols);
    EXPECT_EQ(count(rig.screen_log.text, "Speed       = "), c.speed_lines);
}

INSTANTIATE_TEST_SUITE_P(RunAbort, EscDuringAStage, ::testing::ValuesIn(kEscDuringAStageRows));

TEST(RunAbort, EscWhileTheModulesErase) {
    RunRig rig(1, "erase 10\n");
    rig.flash_job();
    rig.machine.keyboard().press_at(rig.now() + 2 * sim::kSecond, sim::SimKeyboard::kEsc);
    EXPECT_EQ(rig.run_download(), 0);
    EXPECT_TRUE(rig.messages(0, {Stage::Binary}).empty());
    EXPECT_LT(rig.now(), 10 * sim::kSecond);  // the wait ended with Esc
    EXPECT_FALSE(rig.trace_has("Exit Code"));
    EXPECT_FALSE(rig.has_exit_file());
}

TEST(RunAbort, NoChecksumLineAfterEscDuringTheImage) {
    RunRig rig(1, "esc after binary 1\n");
    rig.flash_job();
    rig.run_download();
    EXPECT_FALSE(rig.trace_has("Checksum"));
    EXPECT_FALSE(rig.trace_has("Last address"));
    EXPECT_EQ(rig.screen_log.text.find("Checksum :"), std::string::npos);
}

// Not an abort: the run ends normally, with the module that got no more
// parameters failed, though the screen says the download is OK.
TEST(RunAbort, EscDuringTheParameterProgrammingRunsToTheNormalEnd) {
    RunRig rig(1, "esc after eeprom 1\n");
    rig.parameter_job();
    write_file("W.EEP", "WAntennaGain\n5\nWAntennaGain\n6\n");
    run.Reset = 1;
    sim::Nanos start = rig.now();
    testing::internal::CaptureStderr();
    int status = rig.run_download();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(rig.exit_file(), "1");
    EXPECT_TRUE(rig.trace_has("Exit Code: 1\n"));
    EXPECT_NE(err.find("no answer: the download was aborted"), std::string::npos) << err;
    EXPECT_TRUE(rig.screen_shows("E2PROM download is OK"));
    EXPECT_TRUE(rig.screen_shows("End of download"));
    EXPECT_GE(rig.now() - start, 4 * sim::kSecond);  // the reset wait too
    EXPECT_FALSE(rig.machine.keyboard().hook_installed());
}

}  // namespace
