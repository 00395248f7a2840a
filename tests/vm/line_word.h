// The line words of one emulated null-modem cable between the two ends of a
// pty pair, in a file of three 32-bit words: the lines (each end's RTS and
// DTR, as it set them), then how many times the master end's RTS changed
// and how many times the slave end's did (what the far end's driver should
// count as CTS changes). What an end reads is
// its own RTS and DTR and, crossed over, the other end's: RTS arrives as
// CTS, DTR as DSR and DCD (the wiring of a null-modem cable).
#pragma once
#include <sys/ioctl.h>

#include <cstdint>

namespace linewire {

constexpr uint32_t kRts = 1u << 0;
constexpr uint32_t kDtr = 1u << 1;
// The master end's lines are in bits 0 and 1, the slave end's in 2 and 3.
constexpr unsigned shift(bool master) { return master ? 0u : 2u; }

struct LineFile {
    uint32_t lines;
    uint32_t rts_changes[2];  // [0] the master end's, [1] the slave end's
};

inline int own_bits(uint32_t word, bool master) {
    uint32_t own = word >> shift(master);
    return ((own & kRts) ? TIOCM_RTS : 0) | ((own & kDtr) ? TIOCM_DTR : 0);
}

inline uint32_t with_own_bits(uint32_t word, bool master, int tiocm) {
    uint32_t own = ((tiocm & TIOCM_RTS) ? kRts : 0u) | ((tiocm & TIOCM_DTR) ? kDtr : 0u);
    return (word & ~((kRts | kDtr) << shift(master))) | (own << shift(master));
}

// What TIOCMGET gives at one end.
inline int modem_bits(uint32_t word, bool master) {
    int other = own_bits(word, !master);
    int bits = own_bits(word, master);
    if (other & TIOCM_RTS) bits |= TIOCM_CTS;
    if (other & TIOCM_DTR) bits |= TIOCM_DSR | TIOCM_CAR;
    return bits;
}

}  // namespace linewire
