// The host's stage names, in the run's reasons and report, are the
// simulated modules' log names, so that a reason's stage can be found in
// the module's log: a name changed on one side only must fail here.
#include <gtest/gtest.h>

#include "common/outcome/outcome.h"
#include "platform/sim/module/module_stage.h"

namespace {

TEST(RunStages, TheirNamesAreTheSimulatedModulesStageNamesInTheSameOrder) {
    int previous = -1;
    for (int i = static_cast<int>(RunStage::Conf); i <= static_cast<int>(RunStage::Eeprom); ++i) {
        const char* name = run_stage_name(static_cast<RunStage>(i));
        SCOPED_TRACE(name);
        modsim::Stage stage;
        ASSERT_TRUE(modsim::stage_from_name(name, &stage)) << "no module stage of that name";
        // The module goes through its stages in the host's order.
        EXPECT_GT(static_cast<int>(stage), previous);
        previous = static_cast<int>(stage);
    }
}

TEST(RunStages, NoneIsNoModuleStage) {
    modsim::Stage stage;
    EXPECT_STREQ(run_stage_name(RunStage::None), "none");
    EXPECT_FALSE(modsim::stage_from_name("none", &stage));
}

}  // namespace
