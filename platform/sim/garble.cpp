// A byte sent at one rate and received at another.
#include "platform/sim/sim.h"

namespace sim {

namespace {

// Line level during bit m of the sender's frame: start bit low, data bits
// LSB first, then the stop bit and the idle line, high.
int level(u8 byte, uint64_t m) {
    if (m == 0) return 0;
    if (m <= 8) return (byte >> (m - 1)) & 1;
    return 1;
}

}  // namespace

u8 garble(u8 byte, u32 sent_baud, u32 listen_baud) {
    if (sent_baud == listen_baud || sent_baud == 0 || listen_baud == 0) return byte;
    // The receiver starts at the falling edge of the start bit and samples
    // data bit j (1..8) at (j + 1/2) of its own bit times; the sender's bit
    // under that instant is floor((2j + 1) * sent / (2 * listen)).
    u8 out = 0;
    for (uint64_t j = 1; j <= 8; ++j) {
        uint64_t m = (2 * j + 1) * sent_baud / (2ULL * listen_baud);
        out |= static_cast<u8>(level(byte, m) << (j - 1));
    }
    return out;
}

}  // namespace sim
