// The report functions: counting, the error stream, the trace hook.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "eeprom/pc_eepro.h"
#include "tests/support/scratch_dir.h"

namespace {

class Reports : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = DosFile::open(path_.c_str(), "a");
        ASSERT_NE(file_, nullptr);
    }
    void TearDown() override {
        if (file_) platform::dos_fclose(file_);
    }
    // What the file holds, read while it is still open: every report is
    // flushed as it is written.
    std::string contents() { return testsupport::read_file(path_); }
    testsupport::TempDir dir_;
    const std::string path_ = dir_.file("dwl.trc");
    DosFile* file_ = nullptr;
};

TEST_F(Reports, ErrorGoesToTheStreamWithALineFeedAndIsCounted) {
    e2p.pErrorFile = file_;
    pc_DisplayError("ERROR : Opening File : %s\n", "W.EEP");
    EXPECT_EQ(contents(), "ERROR : Opening File : W.EEP\n\n");
    EXPECT_EQ(e2p.nNbError, 1);
    EXPECT_EQ(e2p.nNbWarning, 0);
    // An empty format and none, as a caller may pass them: through a
    // pointer, which carries no format check for the compiler to apply.
    void (*warn)(const char*, ...) = pc_DisplayWarning;
    warn("");
    warn(nullptr);
    EXPECT_EQ(contents(), "ERROR : Opening File : W.EEP\n\n\n\n");
    EXPECT_EQ(e2p.nNbWarning, 2);
    EXPECT_EQ(e2p.nNbError, 1);
}

// More reports than 16 bits count: the counters stop at their largest
// value, never wrapping to a negative count or to 0; every report is still
// written.
TEST_F(Reports, CountersStopAt32767) {
    e2p.pErrorFile = file_;
    for (int i = 0; i < 65536; ++i) pc_DisplayWarning("w");
    for (int i = 0; i < 32768; ++i) pc_DisplayError("e");
    EXPECT_EQ(e2p.nNbWarning, 32767);
    EXPECT_EQ(e2p.nNbError, 32767);
    EXPECT_EQ(contents().size(), 2u * (65536 + 32768));
}

TEST_F(Reports, AReportLongerThanTheBufferIsWrittenWhole) {
    e2p.pErrorFile = file_;
    std::string text(5000, 'x');
    text += "END";
    pc_DisplayError("%s", text.c_str());
    EXPECT_EQ(contents(), text + "\n");
    std::string exact(1023, 'y');  // fills the buffer exactly
    pc_DisplayError("%s", exact.c_str());
    EXPECT_EQ(contents(), text + "\n" + exact + "\n");
}

TEST_F(Reports, WithoutStreamReportsGoToStandardError) {
    testing::internal::CaptureStderr();
    pc_DisplayError("first %d", 1);
    pc_DisplayWarning("second");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "first 1\nsecond\n");
    EXPECT_EQ(e2p.pErrorFile, DosFile::standard_error());
    EXPECT_EQ(contents(), "");
}

TEST_F(Reports, TraceHookEmitsNothing) {
    e2p.pErrorFile = file_;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    pc_Display("Buffer[%d] = %x", 3, 0x4C);
    pc_Display("Send the parameter");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(contents(), "");
    EXPECT_EQ(e2p.nNbError, 0);
    EXPECT_EQ(e2p.nNbWarning, 0);
}

}  // namespace
