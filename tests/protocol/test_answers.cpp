// The answer bytes: ACK, the five failure codes each with its text, and
// every other byte, which the host shows by its number.
#include <gtest/gtest.h>

#include <string>

#include "protocol/answers.h"

namespace {

TEST(Answers, OnlyTheFiveFailureCodesHaveATextOfTheirOwn) {
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const protocol::FailureAnswer* row = protocol::failure_answer(static_cast<u8>(b));
        if (b < 0x16 || b > 0x1A) {
            EXPECT_EQ(row, nullptr);
            continue;
        }
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->code, b);
        EXPECT_NE(std::string(row->text).find("serial = %d."), std::string::npos) << row->text;
    }
    EXPECT_EQ(protocol::failure_answer(protocol::kAck), nullptr) << "ACK is no failure";
}

}  // namespace
