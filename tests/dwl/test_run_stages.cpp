// The host's stage names, in the run's reasons and report, are the
// simulated modules' log names, so that a reason's stage can be found in
// the module's log. Both sides read one stage table; here what each side
// takes from it: the host names only its own stages, the module knows only
// its own by name, and every stage of the host's run is one of the module's.
#include <gtest/gtest.h>

#include "common/outcome/outcome.h"
#include "platform/sim/module/module_stage.h"

namespace {

TEST(RunStages, EachOfTheHostsStagesIsTheModulesStageOfItsName) {
    int host_stages = 0;
    for (int i = 0; i < protocol::kStageCount; ++i) {
        const RunStage s = static_cast<RunStage>(i);
        if (!protocol::stage_info(s).host || s == RunStage::None) continue;
        ++host_stages;
        const char* name = run_stage_name(s);
        SCOPED_TRACE(name);
        modsim::Stage stage;
        ASSERT_TRUE(modsim::stage_from_name(name, &stage)) << "no module stage of that name";
        EXPECT_EQ(stage, s);
    }
    EXPECT_EQ(host_stages, 11) << "conf to eeprom";
}

TEST(RunStages, NoneIsNoModuleStageAndTheModulesOwnAreNoneOfTheHosts) {
    modsim::Stage stage;
    EXPECT_STREQ(run_stage_name(RunStage::None), "none");
    EXPECT_FALSE(modsim::stage_from_name("none", &stage));
    for (RunStage own : {RunStage::Format, RunStage::DownloaderEnd, RunStage::EepromEnd}) {
        SCOPED_TRACE(protocol::stage_name(own));
        EXPECT_STREQ(run_stage_name(own), "none");
        ASSERT_TRUE(modsim::stage_from_name(protocol::stage_name(own), &stage));
        EXPECT_EQ(stage, own);
    }
    EXPECT_STREQ(run_stage_name(RunStage::Count), "none");
}

}  // namespace
