#include "protocol/answers.h"

namespace protocol {

const FailureAnswer* failure_answer(u8 code) {
    for (const FailureAnswer& row : kFailureAnswers)
        if (row.code == code) return &row;
    return nullptr;
}

}  // namespace protocol
