// The module's answer to a record: one byte, 0x06 when it took the record,
// else a code that names the failure. The host shows each failure with its
// text (the module's number in place of %d); a byte no row names is shown
// as kOtherAnswerText.
#pragma once
#include "platform/types.h"

namespace protocol {

constexpr u8 kAck = 0x06;
constexpr u8 kBlockChecksumError = 0x16;
constexpr u8 kGlobalChecksumError = 0x17;
constexpr u8 kWriteFailure = 0x18;
constexpr u8 kUnknownOrder = 0x19;
constexpr u8 kEndReceived = 0x1A;

struct FailureAnswer {
    u8 code;
    const char* text;  // printf format: one %d, the module's number from 1
};

// clang-format off
inline constexpr FailureAnswer kFailureAnswers[] = {
    {.code = kBlockChecksumError,  .text = "Block check sum error serial = %d."},
    {.code = kGlobalChecksumError, .text = "Global check sum error serial = %d."},
    {.code = kWriteFailure,        .text = "Write failure serial = %d."},
    {.code = kUnknownOrder,        .text = "Unknown order received serial = %d."},
    {.code = kEndReceived,         .text = "End received serial = %d."},
};
// clang-format on

// Any other byte: the byte, as an unsigned decimal number, then the module.
constexpr const char* kOtherAnswerText = "%d received instead of ACK serial = %d.";

// The row of a failure code; nullptr for kAck and for a byte no row names.
const FailureAnswer* failure_answer(u8 code);

// How many printf conversions a text holds, and whether each is %d.
constexpr int int_conversions(const char* text) {
    int n = 0;
    for (const char* c = text; *c; ++c) {
        if (*c != '%') continue;
        if (c[1] != 'd') return -1;
        ++n;
        ++c;
    }
    return n;
}

constexpr bool failure_rows_sound() {
    for (const FailureAnswer& row : kFailureAnswers) {
        if (row.code == kAck || int_conversions(row.text) != 1) return false;
        for (const FailureAnswer& other : kFailureAnswers)
            if (&other != &row && other.code == row.code) return false;
    }
    return int_conversions(kOtherAnswerText) == 2;
}
static_assert(failure_rows_sound(),
              "each failure code once, not ACK, its text with one %d for the module");

}  // namespace protocol
