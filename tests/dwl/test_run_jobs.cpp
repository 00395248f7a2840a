// Whole runs of each job on simulated modules: the trace lines in order, the
// screen layout, the start flags, the stages each job calls, the exit file
// and the exit status.
#include <sys/time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "eeprom/pc_eepro.h"
#include "run_rig.h"
#include "uart/pc_uart.h"

namespace {

using Bytes = std::vector<u8>;

const std::string kSeparator = "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=\n";

// Pads with spaces, not zeros, and uses capitals, as the run prints its checksum: 0x1234 gives
// four spaces and then 1234.
std::string hex8(u32 v) {
    char buf[16];
    snprintf(buf, sizeof buf, "%8X", v);
    return buf;
}

// Puts the four bytes together, the first as the most significant. They are global state left by
// the last run, so a test that needs the value of one run must take it before starting the next.
u32 global_checksum() {
    return u32(xfer.GlobChkSum[0]) << 24 | u32(xfer.GlobChkSum[1]) << 16 |
           u32(xfer.GlobChkSum[2]) << 8 | xfer.GlobChkSum[3];
}

TEST(RunFlashJob, TraceLinesInOrder) {
    RunRig rig(2);
    rig.flash_job();
    // The symbol lines expected below follow from these addresses. DROM is 0x302000 - 0x300000 = 8
    // k, ROM is 0xA0000 = 640 k plus those 8 k, and RAM is 0x310000 - 0x300000 = 64 k.
    write_file("s",
               "Image$$RW$$Base 0x300000\nImage$$RO$$Limit 0xA0000\n"
               "Image$$ZI$$Base 0x302000\nImage$$ZI$$Limit 0x310000\n");
    run.EraseAll = 1;
    run.EraseObj = 2;
    run.LocateAddress = 0x20000;
    // This text must still head the trace afterwards: a run appends to the file and does not
    // replace it.
    write_file("dwl.trc", "earlier run\n");

    EXPECT_EQ(rig.run_download(), 0);

    // The size/date line, whatever the date of the image.
    std::string trace = rig.trace();
    // The line is cut out of the trace and put back into the expected text, so its date is not
    // compared. What is checked is its place, its start with the image size, and its length of 28
    // characters with the line end as the last. The size assertion must come before the index 27
    // is read.
    size_t at = trace.find("301 ");
    ASSERT_NE(at, std::string::npos);
    std::string size_date = trace.substr(at, 28);
    ASSERT_EQ(size_date.size(), 28u);
    EXPECT_EQ(size_date[27], '\n');

    // The whole trace is compared as one string, so an extra, missing or misplaced line fails too.
    // The last address is 332 = 0x14C: the 301 bytes of the image, 3 more up to a multiple of 4,
    // and 28.
    std::string expected = "earlier run\n" + kSeparator + "        Download from " +
                           platform::ctime_text(SimRig::kEpoch) + "\n" + kSeparator +
                           "File : image.bin\n"
                           "\n8 bits downloader\n"
                           "Locate Address=0x20000\n"
                           "Erase the whole flash\n"
                           "Erase flash and keep E2P parameters\n"
                           "Com 1 3f8\n"
                           "Com 2 2f8\n"
                           "DROM : 8 k\nROM  : 648 k\nRAM  : 64 k\n" +
                           size_date + "Last address :      14C\n" +  // 301 + 3 + 28
                           "Checksum     : " + hex8(global_checksum()) + ".\n" + "Exit Code: 0\n";
    EXPECT_EQ(trace, expected);
    EXPECT_EQ(rig.exit_file(), "0");
    EXPECT_EQ(run.IOError, 0);
}

TEST(RunFlashJob, EveryStageInOrderAtItsRate) {
    RunRig rig(2);
    rig.flash_job();
    EXPECT_EQ(rig.run_download(), 0);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const modsim::RadioModule& mod = rig.module(k);
        EXPECT_TRUE(mod.finished());
        EXPECT_FALSE(testsupport::took_stray_bytes(mod));
        std::vector<std::pair<Stage, u32>> seen;
        for (const ModuleMessage& msg : rig.messages(k))
            if (seen.empty() || seen.back().first != msg.stage)
                seen.push_back({msg.stage, msg.baud});
        std::vector<std::pair<Stage, u32>> expected = {
            {Stage::Format, 2400},          {Stage::Conf, 2400},
            {Stage::Downloader, 115200},    {Stage::DownloaderEnd, 115200},
            {Stage::Speed, 1200},           {Stage::Start, 115200},
            {Stage::Binary, 115200},        {Stage::SizeDate, 115200},
            {Stage::End, 115200},           {Stage::Checksum, 115200}};
        EXPECT_EQ(seen, expected);
        // 32 + 8 bytes, then the end record
        EXPECT_EQ(rig.messages(k, {Stage::Downloader, Stage::DownloaderEnd}).size(), 3u);
        // 128 128 45, size/date, end
        EXPECT_EQ(rig.messages(k, {Stage::Binary, Stage::SizeDate, Stage::End}).size(), 3u + 1 + 1);
        EXPECT_EQ(rig.messages(k, {Stage::Checksum})[0].bytes,
                  Bytes(xfer.GlobChkSum, xfer.GlobChkSum + 4));
        EXPECT_EQ(mod.image_bytes(), RunRig::kImageBytes);
    }
    EXPECT_EQ(xfer.LastAddress, 1048572u);  // the default chip of the simulated module
}

TEST(RunFlashJob, ScreenLayout) {
    RunRig rig(2);
    rig.flash_job();
    rig.run_download();
    platform::ScreenModel& s = rig.screen();
    EXPECT_EQ(s.row_text(1), "VELDRANE ROM DOWNLOADER V1A19 (Kernel 3.x, 4, 5., Zenka 1.1 et 1.2)");
    EXPECT_EQ(s.row_text(2), "Press Esc or Ctrl-C to abort the download.");
    EXPECT_EQ(s.row_text(3), "");
    EXPECT_EQ(s.row_text(4), "File        = image.bin");
    EXPECT_EQ(s.row_text(5), "Serials     = 2");
    EXPECT_EQ(s.row_text(6), "Speed       = 115200");
    // Rows 7 to 9 are read by column, row and length, because they hold more than the piece
    // checked; the second module's text starts at column 45.
    EXPECT_EQ(s.text(1, 7, 26), "FLASH Type 1= AMD 29LV800B");
    EXPECT_EQ(s.text(45, 8, 20), "FLASH size 2= 1024 k");
    EXPECT_EQ(s.text(1, 9, 18), "Locate Address=0x0");
    EXPECT_EQ(s.cell(35, 9), '/');  // two downloader records
    EXPECT_EQ(s.row_text(12), "Flash Programmer Download");
    // The number is the count of image bytes in hex: 12D is 301.
    EXPECT_EQ(s.row_text(15).substr(0, 32), "Flash ROM Programming.       12D");
    EXPECT_EQ(s.row_text(17), "Checksum : " + hex8(global_checksum()) + ".");
    EXPECT_EQ(s.row_text(18), "End of download : 0 secondes.");
    // The erasure notice was there before the programming replaced it.
    EXPECT_NE(rig.screen_log.text.find(" \n\nWait flash erasure.         \n"), std::string::npos);
}

// Runs a flash job of `image`, dated as the trace expects.
void run_dated_image(RunRig& rig, const std::string& image) {
    // The order matters: the image is written after the job is set up, so that this content is the
    // one sent, and dated after it is written, since writing changes the date. A failed ASSERT
    // leaves only this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    rig.flash_job();
    write_file("image.bin", image);
    struct timeval t[2] = {{1016201220, 0}, {1016201220, 0}};
    ASSERT_EQ(utimes("image.bin", t), 0);
    EXPECT_EQ(rig.run_download(), 0);
}

TEST(RunFlashJob, ChecksumPrintedWithLeadingSpaces) {
    // A first run finds the checksum of an image of four zero bytes; the
    // second, of the same length and date, sends the bytes that make the
    // checksum 00001234.
    u32 base = 0;
    {
        // The first rig lives only in this block, so it is gone before the second is built; the
        // checksum is copied out because the next run overwrites it.
        RunRig rig(1);
        ASSERT_NO_FATAL_FAILURE(run_dated_image(rig, std::string(4, '\0')));
        base = global_checksum();
    }
    RunRig rig(1);
    // This relies on the four image bytes entering the checksum by XOR: an image word w gives base
    // ^ w, so w = base ^ 0x1234 leaves 0x1234.
    u32 want = base ^ 0x1234;
    std::string image;
    // The most significant byte goes first, matching global_checksum(): a word A1B2C3D4 becomes
    // the bytes A1 B2 C3 D4.
    for (int i = 3; i >= 0; --i) image += static_cast<char>((want >> (8 * i)) & 0xFF);
    ASSERT_NO_FATAL_FAILURE(run_dated_image(rig, image));
    EXPECT_EQ(global_checksum(), 0x1234u);
    EXPECT_EQ(rig.screen().row_text(17), "Checksum :     1234.");
    EXPECT_TRUE(rig.trace_has("Checksum     :     1234.\n"));
    EXPECT_TRUE(rig.trace_has("Last address :       20\n"));  // 4 + 28
}

struct StartFlagsCase {
    const char* name;
    bool image, parameters;
    s8 check;
    // A sum of flags: 1 for an image, 2 for parameters, 4 when the checksum is checked. A flash
    // and parameter job gives 1 + 2 + 4 = 7, and 3 with -CHK.
    u8 config;
};
const StartFlagsCase kStartFlagsRows[] = {
    {"flash job", true, false, 1, 5},
    {"flash job, -CHK", true, false, 0, 1},
    {"parameter job", false, true, 1, 6},
    {"parameter job, -CHK", false, true, 0, 2},
    {"flash and parameter job", true, true, 1, 7},
    {"flash and parameter job, -CHK", true, true, 0, 3},
};

// GoogleTest finds this by the argument's type and prints the row's name in place of its raw
// bytes.
void PrintTo(const StartFlagsCase& c, std::ostream* os) { *os << c.name; }

class StartFlags : public ::testing::TestWithParam<StartFlagsCase> {};

TEST_P(StartFlags, StartFlagsOfEachJob) {
    const StartFlagsCase& c = GetParam();
    RunRig rig(1);
    if (c.image) rig.flash_job();
    if (c.parameters) rig.parameter_job();
    rig.m.Check_Checksum = c.check;
    rig.run_download();
    std::vector<ModuleMessage> start = rig.messages(0, {Stage::Start});
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0].bytes[179], c.config);
    // Only a flash job waits for the erasure and sends a checksum.
    EXPECT_EQ(rig.screen_log.text.find("Wait flash erasure.") != std::string::npos, c.image);
    EXPECT_EQ(rig.messages(0, {Stage::Checksum}).size(), c.image ? 1u : 0u);
    EXPECT_EQ(rig.trace_has("Checksum     :"), c.image);
    // A parameter job ends with the parameter programming, each byte paced.
    EXPECT_EQ(uart.CheckCTS, c.parameters ? 1 : 2);
    EXPECT_TRUE(rig.module(0).finished());
    EXPECT_TRUE(rig.has_exit_file());
}

INSTANTIATE_TEST_SUITE_P(RunJobs, StartFlags, ::testing::ValuesIn(kStartFlagsRows));

TEST(RunJobs, ParameterFileNameHandedOverBounded) {
    RunRig rig(1);
    rig.parameter_job("W.EEP");
    rig.run_download();
    EXPECT_STREQ(run.E2pFileName, "W.EEP");

    RunRig other(1);
    std::string longname(200, 'p');
    // The extra byte copied is the terminator, so Parameter_Name must have room for 201 bytes.
    memcpy(other.m.Parameter_Name, longname.c_str(), longname.size() + 1);
    other.run_download();
    // Of the 200 characters the first 127 are kept. The std::string is built up to a NUL, so the
    // comparison also needs the shortened name to be terminated.
    EXPECT_EQ(std::string(run.E2pFileName), longname.substr(0, 127));
}

TEST(RunJobs, ReportsAfterTheRunDoNotReachTheClosedTrace) {
    RunRig rig(1);
    rig.parameter_job("W.EEP");
    rig.run_download();
    // An aborted run leaves no exit file, so its presence shows that the run went to its normal
    // end.
    ASSERT_TRUE(rig.has_exit_file());
    // The parameter programming made the trace its error stream; the run
    // has closed the trace since. A report now goes to standard error.
    pc_DisplayError("after the run");
    EXPECT_EQ(e2p.pErrorFile, DosFile::standard_error());
    EXPECT_EQ(rig.trace().find("after the run"), std::string::npos);
}

TEST(RunJobs, RamJobLoadsTheProgramAndStops) {
    RunRig rig(2);
    rig.ram_job();
    rig.m.Warning_Parameter = 1;  // "-e" found no file, then "-RAM"
    EXPECT_EQ(rig.run_download(), 0);
    for (int k = 0; k < 2; ++k) {
        const modsim::RadioModule& mod = rig.module(k);
        // The program started; no speed byte, no start record.
        EXPECT_FALSE(mod.stopped());
        EXPECT_FALSE(testsupport::took_stray_bytes(mod));
        EXPECT_TRUE(rig.messages(k, {Stage::Speed, Stage::Start}).empty());
        std::vector<ModuleMessage> recs =
            rig.messages(k, {Stage::Downloader, Stage::DownloaderEnd});
        ASSERT_EQ(recs.size(), 4u);  // 32 32 6, end
        EXPECT_EQ(recs[0].bytes[1], 0x11);
        EXPECT_EQ(mod.program(), Bytes(70, 0x11));
    }
    EXPECT_EQ(rig.screen().row_text(12), "RAM binary Program Download");
    EXPECT_TRUE(rig.screen_shows("Warning: No parameter file found!"));
    EXPECT_EQ(rig.screen_log.text.find("Checksum"), std::string::npos);
    EXPECT_EQ(rig.screen().row_text(4), "File        = ram.bin");
    EXPECT_TRUE(rig.trace_has("File : ram.bin\n"));
    EXPECT_EQ(rig.exit_file(), "0");
}

TEST(RunJobs, ParameterWarningAfterTheChecksum) {
    RunRig rig(1);
    rig.flash_job();
    rig.m.Warning_Parameter = 1;
    rig.run_download();
    const std::string& w = rig.screen_log.text;
    size_t checksum = w.find("Checksum : ");
    size_t warning = w.find("Warning: No parameter file found! \n");
    ASSERT_NE(checksum, std::string::npos);
    ASSERT_NE(warning, std::string::npos);
    EXPECT_LT(checksum, warning);
    EXPECT_LT(warning, w.find("End of download"));
}

TEST(RunJobs, FailedModulesMakeTheMask) {
    RunRig rig(4, "module 2\nfault conf silent\nmodule 4\nfault binary 1 answer 18\n");
    rig.flash_job();
    EXPECT_EQ(rig.run_download(), 10);
    EXPECT_EQ(rig.exit_file(), "a");
    EXPECT_TRUE(rig.trace_has("Exit Code: a\n"));
    // The others were served to the end.
    EXPECT_TRUE(rig.module(0).finished());
    EXPECT_TRUE(rig.module(2).finished());
    EXPECT_TRUE(rig.messages(1, {Stage::Downloader}).empty());
}

TEST(RunJobs, NinthModuleFailing) {
    RunRig rig(9, "module 9\nfault speed answer 19\n");
    rig.flash_job();
    int status = rig.run_download();
    EXPECT_EQ(status, 0x100);
    EXPECT_EQ(status & 0xFF, 0);  // what the exit status carries
    EXPECT_EQ(rig.exit_file(), "100");
    EXPECT_TRUE(rig.trace_has("Exit Code: 100\n"));
    EXPECT_TRUE(rig.trace_has("Com 9 120\n"));
}

TEST(RunJobs, EveryModuleFailedStillReachesTheEnd) {
    RunRig rig(2, "module 1\nfault conf silent\nmodule 2\nfault conf answer 15\n");
    rig.flash_job();
    EXPECT_EQ(rig.run_download(), 3);
    EXPECT_EQ(rig.exit_file(), "3");
    EXPECT_TRUE(rig.trace_has("Checksum     :"));
    EXPECT_TRUE(rig.trace_has("Exit Code: 3\n"));
}

}  // namespace
