// Each module's outcome: a failure sets the module's bit and keeps the first
// reason with the stage and record it came in; what a stage or a record
// counts goes only to the modules still in the run.
#include "common/outcome/outcome.h"

#include <gtest/gtest.h>

#include "dwl/pc_dwl.h"

namespace {

TEST(Outcome, TheFirstFailureIsKeptAndOnlyModulesStillInTheRunGoOn) {
    run.NumberCom = 3;
    EnterStage(RunStage::Conf);
    FailModule(1, "Time out while waiting Ack serial = 2.\n");
    EnterStage(RunStage::Binary);
    EnterRecord(4);
    CountImageBytes(128);
    FailModule(1, "Cannot open file img.bin");  // a second failure: the first reason stays
    FailModule(2, nullptr);                     // dropped by the Esc
    CountImageBytes(100);
    EnterStage(RunStage::SizeDate);

    EXPECT_EQ(run.IOError, 6);
    const ModuleOutcome& ok = outcome.Module[0];
    EXPECT_FALSE(ok.Failed);
    EXPECT_EQ(ok.Reached, RunStage::SizeDate);
    EXPECT_EQ(ok.ImageBytes, 228u);

    const ModuleOutcome& first = outcome.Module[1];
    EXPECT_TRUE(first.Failed);
    EXPECT_EQ(first.FailStage, RunStage::Conf);
    EXPECT_EQ(first.FailRecord, 0);
    EXPECT_EQ(first.FailText, "Time out while waiting Ack serial = 2.");
    EXPECT_EQ(first.Reached, RunStage::Conf);
    EXPECT_EQ(first.ImageBytes, 0u);

    const ModuleOutcome& escaped = outcome.Module[2];
    EXPECT_TRUE(escaped.FailedByAbort);
    EXPECT_EQ(escaped.FailStage, RunStage::Binary);
    EXPECT_EQ(escaped.FailRecord, 4);
    EXPECT_EQ(escaped.Reached, RunStage::Binary);
    EXPECT_EQ(escaped.ImageBytes, 128u);

    reset_all_state();
    EXPECT_FALSE(outcome.Module[1].Failed) << "part of the program's fresh state";
}

}  // namespace
