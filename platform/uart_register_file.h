// The registers of an 8250/16550 that hold what was written to them: LCR,
// the divisor latch (DLL, DLM), IER, MCR and SCR, and the platform's rate
// hook (230400 baud has no divisor). Both UARTs, the simulated one and the
// real port, decode their registers here; each owns what lies behind THR,
// RBR, LSR and MSR (its line).
#pragma once
#include "platform/types.h"
#include "platform/uart_regs.h"

namespace uart_regs {

class RegisterFile {
public:
    // What a write asks of the UART's line.
    enum class Effect {
        None,
        Transmit,     // a THR write: the value is to be sent
        LatchClosed,  // LCR closed the divisor latch: the line runs at rate()
    };

    RegisterFile(u8 lcr, u16 divisor)
        : lcr_(lcr), dll_(static_cast<u8>(divisor & 0xFF)), dlm_(static_cast<u8>(divisor >> 8)) {}

    // The value of the register at offset (0 to 7) when this file holds it;
    // false for RBR (latch closed), LSR and MSR, which the line gives.
    bool read(u8 offset, u8& value) const;
    // Writes the register at offset (0 to 7). A write to either divisor
    // byte drops the hooked rate: the divisor sets the rate again, as on
    // the chip. IER and MCR keep their writable bits only; FCR (no FIFO),
    // LSR and MSR writes do nothing.
    Effect write(u8 offset, u8 value);
    // The rate hook: the line runs at baud until a divisor byte is written.
    void hook_rate(u32 baud) { hooked_rate_ = baud; }

    bool latch_open() const { return (lcr_ & kLcrDlab) != 0; }
    u8 lcr() const { return lcr_; }
    u16 divisor() const { return static_cast<u16>(dlm_ << 8 | dll_); }
    u32 hooked_rate() const { return hooked_rate_; }
    // The hooked rate, or the divisor clock / divisor (a divisor of 0
    // counts as 65536).
    u32 rate() const;

private:
    u8 lcr_, dll_, dlm_;
    u8 ier_ = 0, mcr_ = 0, scr_ = 0;
    u32 hooked_rate_ = 0;
};

}  // namespace uart_regs
