// The verdict of a parameter programming run and the reports it leaves in
// the trace log, or on standard error when there is no trace log.
#include "tests/eeprom/e2p_harness.h"

namespace e2ptest {
namespace {

struct VerdictCase {
    const char* what;
    const char* file;
    const char* row21;
    const char* row22;
    // Rows that leave this out start from zero. 32767 is the largest value an s16 holds, so one
    // more report would wrap to -32768 if the counters did not stop there.
    s16 counted = 0;  // warnings and errors reported before the run
};

void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.what; }

// Two things choose the wording: whether the run was stopped, and how many reports were counted.
// Errors without a stop leave the verdict at OK, and one report has a singular text of its own. An
// older-format parameter is enough to draw a warning.
const VerdictCase kVerdicts[] = {
    {"no warning", "WP 0 1 1\n5 %u8\n", "E2PROM download is OK", ""},
    {"one warning", "WAntennaGain\n5\n", "E2PROM download is OK but with a warning",
     "Please consult the dwl.trc file"},
    {"several warnings", "WAntennaGain\n5\nWTaOffset\n1\nWContrast\n2\n",
     "E2PROM download is OK but with 3 warnings", "Please consult the dwl.trc file"},
    {"errors without a stop", "WP 0 0 0\n5 %u64\n", "E2PROM download is OK", ""},
    {"a stop with one error", "WAntennaGain\n5\nWNoSuchThing\n",
     "An Error is occured during the E2PROM download", "Please consult the dwl.trc file"},
    {"a stop with three errors: wrong size, name not in the table", "WPARAM_X 10 3 1\n7 %u8\n",
     "3 Errors are occured during the E2PROM download", "Please consult the dwl.trc file"},
    // After as many reports as the counters hold, the verdict still counts
    // them all (not "-32768 warnings", nor "OK" after 65536 of them).
    {"warnings, the counters full", "WAntennaGain\n5\n",
     "E2PROM download is OK but with 32767 warnings", "Please consult the dwl.trc file", 32767},
    {"errors, the counters full", "WAntennaGain\n5\nWNoSuchThing\n",
     "32767 Errors are occured during the E2PROM download", "Please consult the dwl.trc file",
     32767},
};

using Verdicts = ParamJobCases<VerdictCase>;

TEST_P(Verdicts, Row) {
    const VerdictCase& c = GetParam();
    SCOPED_TRACE(c.what);
    // The run adds to these counts and does not clear them. Both are preset, so the row with full
    // warnings also shows that a full error counter alone does not turn the verdict.
    e2p.nNbWarning = c.counted;
    e2p.nNbError = c.counted;
    run_file(c.file);
    EXPECT_EQ(screen().row_text(21), c.row21);
    EXPECT_EQ(screen().row_text(22), c.row22);
    // The verdict takes two rows at most.
    EXPECT_EQ(screen().row_text(23), "");
    // The end-of-download byte comes last even after a stop.
    EXPECT_EQ(sent().back(), kEnd);
}

INSTANTIATE_TEST_SUITE_P(ParamJob, Verdicts, ::testing::ValuesIn(kVerdicts));

// The header declares 2 bytes and 2 elements, but the line brings one of each, so both checks
// fail. The name is not in the older table either, which leads to the stop.
const char kParamD[] = "WPARAM_D 300 2 2\n7 %u8\n";

TEST_F(ParamJob, FailedParameterTraceEntriesInOrder) {
    // The whole trace is compared, which fixes the order and rules out extra entries. The second
    // check is still made after the first has failed.
    std::string trace = run_file(kParamD);
    EXPECT_EQ(trace,
              "-------------------------------\nERROR : The size is false\n\n"
              "-------------------------------\nERROR : Miss value(s)\n\n"
              "-------------------------------\n"
              "Parameter PARAM_D\n"
              "WPARAM_D 300 2 2\n7 %u8\n\n"
              "WARNING: The parameter WPARAM_D isn't in new format search information in old "
              "format.\n\n"
              "ERROR : Analyse old format. Stop download Eeprom\n\n");
    EXPECT_EQ(sent(), std::vector<Bytes>{kEnd});
    // Four errors: the size, the missing value, the report holding the parameter text, and the
    // stop. The line about the old format counts as a warning.
    EXPECT_EQ(screen().row_text(21), "4 Errors are occured during the E2PROM download");
}

TEST_F(ParamJob, WithoutTraceLogReportsGoToStandardError) {
    write_file(kParamD);
    testing::internal::CaptureStderr();
    // Called directly, because a null trace log is the case under test.
    GetE2promParam(nullptr);
    settle();
    pc_DisplayWarning("later %d", 1);  // the stream stays standard error
    std::string err = testing::internal::GetCapturedStderr();
    // Compared with the trace log, the separator and the "Parameter PARAM_D" line are absent: they
    // are written only when there is a trace log.
    EXPECT_EQ(err,
              "-------------------------------\nERROR : The size is false\n\n"
              "-------------------------------\nERROR : Miss value(s)\n\n"
              "WPARAM_D 300 2 2\n7 %u8\n\n"
              "WARNING: The parameter WPARAM_D isn't in new format search information in old "
              "format.\n\n"
              "ERROR : Analyse old format. Stop download Eeprom\n\n"
              "later 1\n");
    EXPECT_EQ(e2p.pErrorFile, DosFile::standard_error());
    EXPECT_EQ(screen().row_text(22), "Please consult the dwl.trc file");
}

TEST_F(ParamJob, MissingFileWithoutTraceLog) {
    // The directory does not exist, so the open fails. The report must still come out on standard
    // error, with no message sent and no verdict shown.
    strcpy(run.E2pFileName, "NO_SUCH_DIR/W.EEP");
    testing::internal::CaptureStderr();
    GetE2promParam(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR : Opening File : NO_SUCH_DIR/W.EEP\n\n");
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(screen().row_text(21), "");
}

}  // namespace
}  // namespace e2ptest
