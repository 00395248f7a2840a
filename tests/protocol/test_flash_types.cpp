// The FLASH type table by code: what the host shows and fixes the end of
// the transfer by, and the simulated module's chip. Its rows' invariants
// are checked where it is written (protocol/flash_types.cpp); here the
// lookup, which a code from the line reaches.
#include <gtest/gtest.h>

#include "protocol/flash_types.h"

namespace {

using protocol::flash_type;
using protocol::FlashType;
using protocol::kFlashTypeCount;
using protocol::kFlashTypes;

TEST(FlashTypes, RowsAreByCodeAndEveryChipHasANameAndASize) {
    EXPECT_STREQ(kFlashTypes[0].name, "");
    EXPECT_EQ(kFlashTypes[0].kbytes, 0u);
    EXPECT_EQ(flash_type(0), nullptr);
    EXPECT_EQ(flash_type(kFlashTypeCount), nullptr);
    EXPECT_EQ(flash_type(255), nullptr);
    EXPECT_EQ(flash_type(-1), nullptr);
    for (int code = 1; code < kFlashTypeCount; ++code) {
        SCOPED_TRACE(code);
        const FlashType* type = flash_type(code);
        ASSERT_EQ(type, &kFlashTypes[code]);
        EXPECT_EQ(type->code, code);
        EXPECT_STRNE(type->name, "");
        // Every chip is 512, 1024, 2048 or 4096 k.
        u32 k = type->kbytes;
        EXPECT_TRUE(k == 512 || k == 1024 || k == 2048 || k == 4096) << k;
    }
}

}  // namespace
