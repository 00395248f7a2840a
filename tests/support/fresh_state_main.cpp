// The main of the tests of the logic: every test starts, and ends, from the
// state the program starts from, so that no fixture can miss a module's
// state (a new one included) and no test sees what the one before left.
#include <gtest/gtest.h>

#include "dwl/pc_dwl.h"

namespace {

class FreshState : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { reset_all_state(); }
    void OnTestEnd(const ::testing::TestInfo&) override { reset_all_state(); }
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshState);
    return RUN_ALL_TESTS();
}
