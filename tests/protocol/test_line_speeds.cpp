// The speed table's invariants: what the command line, the configuration
// record, init_COM and the module simulator each read from it must agree.
// What each speed does to a run is in the init_COM and end-to-end tests.
#include <gtest/gtest.h>

#include <string>

#include "platform/uart_regs.h"
#include "protocol/line_speeds.h"

namespace {

TEST(LineSpeeds, EachRowIsItsIndexNamedByItsBaud) {
    for (int i = 0; i < kSpeedCount; ++i) {
        SCOPED_TRACE(i);
        const LineSpeed& s = kLineSpeeds[i];
        EXPECT_EQ(s.index, i);
        EXPECT_EQ(std::string(s.word), std::to_string(s.baud));
        if (i > 0) {
            EXPECT_GT(s.baud, kLineSpeeds[i - 1].baud);
        }
    }
}

TEST(LineSpeeds, DivisorsGiveTheBaudOnTheDivisorClockButForTheLast) {
    for (int i = 0; i < kLastSpeedIndex; ++i) {
        SCOPED_TRACE(i);
        const LineSpeed& s = kLineSpeeds[i];
        EXPECT_EQ(u32{s.divisor} * s.baud, uart_regs::kDivisorClockBaud);
    }
    // Above the divisor clock: no divisor, the platform's rate hook sets it.
    EXPECT_EQ(kLineSpeeds[kLastSpeedIndex].divisor, 0);
    EXPECT_GT(kLineSpeeds[kLastSpeedIndex].baud, uart_regs::kDivisorClockBaud);
}

}  // namespace
