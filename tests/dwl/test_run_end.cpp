// The ends of a run: no modules, the reset wait, the elapsed time, a trace
// that cannot be written, an "Exit.trc" that cannot be written, and one that
// appears whole.
#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "run_rig.h"

namespace {


TEST(RunEnd, NoModulesOnlyAnalysesTheSymbols) {
    RunRig rig(0);
    rig.flash_job();
    rig.m.Warning_Parameter = 1;
    write_file("s",
               "Image$$RW$$Base 0x300000\nImage$$RO$$Limit 0xA0000\n"
               "Image$$ZI$$Base 0x302000\nImage$$ZI$$Limit 0x310000\n");
    rig.machine.enable_register_log();
    EXPECT_EQ(rig.run_download(), 0);
    EXPECT_TRUE(rig.machine.register_log().empty());
    EXPECT_FALSE(rig.trace_has("Com "));
    std::string trace = rig.trace();
    std::string tail = "Locate Address=0x0\nDROM : 8 k\nROM  : 648 k\nRAM  : 64 k\nExit Code: 0\n";
    ASSERT_GE(trace.size(), tail.size());
    EXPECT_EQ(trace.substr(trace.size() - tail.size()), tail);
    EXPECT_EQ(rig.exit_file(), "0");
    EXPECT_EQ(rig.screen().text(1, 5, 16), "Serials     = 0 ");
    EXPECT_FALSE(rig.screen_shows("Flash Programmer Download"));
    EXPECT_FALSE(rig.screen_shows("Warning: No parameter file found!"));
    EXPECT_TRUE(rig.screen_shows("End of download : 0 secondes."));
}

struct ResetWaitCase {
    const char* name;
    u8 reset, init_lock;
    sim::Nanos offset;  // into the second the run starts in
    sim::Nanos min, max;
};
// The margins cover a clock tick or two and the line settling after
// the run.
const sim::Nanos S = sim::kSecond;
const sim::Nanos margin = S / 4;
const ResetWaitCase kResetWaitRows[] = {
    {"no reset", 0, 0, 0, 0, margin},
    {"lock without reset", 0, 4, 0, 0, margin},
    {"reset", 1, 0, 0, 5 * S - S / 10, 5 * S + margin},
    {"reset, late in the second", 1, 0, 6 * S / 10, 4 * S + 3 * S / 10,
     4 * S + 4 * S / 10 + margin},
    {"reset and lock", 1, 4, 0, 7 * S - S / 10, 7 * S + margin},
};

void PrintTo(const ResetWaitCase& c, std::ostream* os) { *os << c.name; }

class ResetWait : public ::testing::TestWithParam<ResetWaitCase> {};

TEST_P(ResetWait, ResetWaitsFiveOrSevenSeconds) {
    const ResetWaitCase& c = GetParam();
    RunRig rig(0);
    rig.flash_job();
    run.Reset = c.reset;
    run.InitLock = c.init_lock;
    rig.machine.clock().advance(c.offset);
    sim::Nanos start = rig.now();
    rig.run_download();
    EXPECT_GE(rig.now() - start, c.min);
    EXPECT_LE(rig.now() - start, c.max);
}

INSTANTIATE_TEST_SUITE_P(RunEnd, ResetWait, ::testing::ValuesIn(kResetWaitRows));

TEST(RunEnd, WaitPollsTheCalendarClock) {
    RunRig rig(0);
    sim::Nanos start = rig.now();
    Wait(2.0);
    EXPECT_GE(rig.now() - start, 2 * sim::kSecond - sim::kSecond / 10);
    EXPECT_LE(rig.now() - start, 2 * sim::kSecond + sim::kSecond / 4);
    start = rig.now();
    Wait(0.0);
    EXPECT_LT(rig.now() - start, sim::kSecond / 4);
}

struct ElapsedTimeCase {
    s32 ticks;
    int seconds;
};
const ElapsedTimeCase kElapsedTimeRows[] = {ElapsedTimeCase{0, 0},   ElapsedTimeCase{17, 0},
                                            ElapsedTimeCase{18, 1},  ElapsedTimeCase{100, 5},
                                            ElapsedTimeCase{107, 5}, ElapsedTimeCase{108, 6}};

void PrintTo(const ElapsedTimeCase& c, std::ostream* os) { *os << c.ticks; }

class ElapsedTime : public ::testing::TestWithParam<ElapsedTimeCase> {};

TEST_P(ElapsedTime, ElapsedTimeIsTicksDividedBy18) {
    const ElapsedTimeCase& c = GetParam();
    RunRig rig(0);
    rig.flash_job();
    rig.m.StartTime = 1000;
    rig.machine.clock().advance_to(sim::tick_start(1000 + c.ticks) + sim::kMillisecond);
    RunDownload(rig.m);
    EXPECT_TRUE(rig.screen_shows("End of download : " + std::to_string(c.seconds) + " secondes."));
}

INSTANTIATE_TEST_SUITE_P(RunEnd, ElapsedTime, ::testing::ValuesIn(kElapsedTimeRows));

// Makes "dwl.trc" impossible to open for appending: a read-only directory,
// or, for a user who may write anywhere, a directory of that name.
void make_trace_unwritable(const ScratchDir& dir) {
    if (geteuid() != 0)
        chmod(dir.path().c_str(), 0555);
    else
        mkdir("dwl.trc", 0755);
}

TEST(RunEnd, TraceNotWritableWithoutAKeyboardDoesNotWait) {
    RunRig rig(1);
    rig.flash_job();
    make_trace_unwritable(rig.dir);
    // Should the run wait for a key all the same, this one ends the wait
    // (and the test fails on the time taken instead of hanging).
    rig.machine.clock().at(30 * sim::kSecond, [&rig] { rig.machine.keyboard().press_now('x'); });
    EXPECT_EQ(rig.run_download(), 0);
    chmod(rig.dir.path().c_str(), 0755);
    const std::string& w = rig.screen_log.text;
    EXPECT_NE(w.find("<clear>WARNING : NO DWL.TRC FILE WILL BE CREATED BECAUSE THE DIRECTORY IS "
                     "READ ONLY !\n\nPLEASE ANY KEY TO DOWNLOAD...\n<clear>"),
              std::string::npos);
    EXPECT_TRUE(rig.module(0).finished());  // the run went on
    EXPECT_LT(rig.now(), 2 * sim::kSecond);
}

TEST(RunEnd, TraceNotWritableWaitsForAKey) {
    RunRig rig(1);
    rig.flash_job();
    make_trace_unwritable(rig.dir);
    rig.machine.keyboard().press_at(3 * sim::kSecond, 'a');
    EXPECT_EQ(rig.run_download(), 0);
    chmod(rig.dir.path().c_str(), 0755);
    EXPECT_GE(rig.now(), 3 * sim::kSecond);
    EXPECT_TRUE(rig.module(0).finished());
    EXPECT_EQ(rig.messages(0)[0].stage, Stage::Format);
    if (geteuid() == 0) {
        EXPECT_EQ(rig.exit_file(), "0");  // the directory itself stays writable
    }
}

TEST(RunEnd, TraceNotWritableAndTheKeyIsEsc) {
    RunRig rig(1);
    rig.flash_job();
    make_trace_unwritable(rig.dir);
    rig.machine.keyboard().press_at(sim::kSecond, sim::SimKeyboard::kEsc);
    EXPECT_EQ(rig.run_download(), 0);
    chmod(rig.dir.path().c_str(), 0755);
    // Ended right after the configuration record, which was not sent.
    EXPECT_TRUE(rig.messages(0).empty());
    EXPECT_FALSE(rig.has_exit_file());
    EXPECT_FALSE(rig.screen_shows("Flash Programmer Download"));
}

TEST(RunEnd, ExitFileThatCannotBeWrittenIsSkipped) {
    RunRig rig(2, "module 1\nfault conf silent\n");
    rig.flash_job();
    mkdir("Exit.trc", 0755);
    EXPECT_EQ(rig.run_download(), 1);
    EXPECT_TRUE(rig.trace_has("Exit Code: 1\n"));
    EXPECT_FALSE(rig.screen_shows("Exit.trc"));
}

// When every module succeeded, a missing Exit.trc must not read as a
// success: the status is a failure, and standard error says why.
TEST(RunEnd, ExitFileThatCannotBeWrittenNeverGivesASuccessStatus) {
    RunRig rig(1);
    rig.flash_job();
    mkdir("Exit.trc", 0755);
    testing::internal::CaptureStderr();
    int status = rig.run_download();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 255);
    EXPECT_TRUE(rig.trace_has("Exit Code: 0\n"));
    EXPECT_NE(err.find("Exit.trc cannot be written"), std::string::npos) << err;
    EXPECT_NE(err.find("the mask of this run, 0, is only in dwl.trc"), std::string::npos) << err;
}

// A script may read Exit.trc the moment it appears: it appears by a
// rename, whole, and is never created, opened or written under its own
// name; no temporary file is left beside it.
TEST(RunEnd, ExitFileAppearsWhole) {
    RunRig rig(2, "module 2\nfault conf silent\n");
    rig.flash_job();
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, ".", IN_CREATE | IN_OPEN | IN_MODIFY | IN_MOVED_TO), 0);
    EXPECT_EQ(rig.run_download(), 2);

    std::vector<uint32_t> events;  // those on "Exit.trc"
    alignas(struct inotify_event) char buf[65536];
    ssize_t n;
    while ((n = read(watch, buf, sizeof buf)) > 0) {
        for (char* p = buf; p < buf + n;) {
            auto* e = reinterpret_cast<struct inotify_event*>(p);
            if (e->len > 0 && std::string(e->name) == "Exit.trc") events.push_back(e->mask);
            p += sizeof(struct inotify_event) + e->len;
        }
    }
    close(watch);
    EXPECT_EQ(events, std::vector<uint32_t>{IN_MOVED_TO});
    EXPECT_EQ(rig.exit_file(), "2");
    std::vector<std::string> left;
    if (DIR* d = opendir(".")) {
        while (struct dirent* e = readdir(d))
            if (std::string(e->d_name).find("Exit.trc") != std::string::npos)
                left.push_back(e->d_name);
        closedir(d);
    }
    EXPECT_EQ(left, std::vector<std::string>{"Exit.trc"});
}

}  // namespace
