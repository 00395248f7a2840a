/*
 * Decodes accesses by the low three bits of the offset, with the latch bit in LCR deciding whether
 * offsets 0 and 1 mean the divisor bytes. What the line must supply or carry out goes back to the
 * caller, as false from read or an Effect from write.
 */
#include "platform/uart_register_file.h"

namespace uart_regs {

bool RegisterFile::read(u8 offset, u8& value) const {
    switch (offset & 7) {
        case kRbr:
            if (!latch_open()) return false;
            value = dll_;
            return true;
        case kIer: value = latch_open() ? dlm_ : ier_; return true;
        case kIir: value = kIirNoInterrupt; return true;  // and no FIFO
        case kLcr: value = lcr_; return true;
        case kMcr: value = mcr_; return true;
        case kScr: value = scr_; return true;
        default: return false;  // LSR, MSR
    }
}

RegisterFile::Effect RegisterFile::write(u8 offset, u8 value) {
    switch (offset & 7) {
        case kThr:
            if (!latch_open()) return Effect::Transmit;
            dll_ = value;
            hooked_rate_ = 0;
            return Effect::None;
        case kIer:
            if (latch_open()) {
                dlm_ = value;
                hooked_rate_ = 0;
            } else {
                ier_ = value & kIerMask;  // kept; no interrupt is ever raised
            }
            return Effect::None;
        case kLcr: {
            // Judged against the old LCR, so it comes before the store: 0x03 over 0x83 gives
            // LatchClosed, 0x03 over 0x03 gives None.
            bool closes = latch_open() && !(value & kLcrDlab);
            lcr_ = value;
            return closes ? Effect::LatchClosed : Effect::None;
        }
        case kMcr: mcr_ = value & kMcrMask; return Effect::None;  // the outputs are not driven
        case kScr: scr_ = value; return Effect::None;
        default: return Effect::None;  // FCR (no FIFO), LSR and MSR
    }
}

u32 RegisterFile::rate() const {
    if (hooked_rate_) return hooked_rate_;
    u32 d = divisor();
    // Divisor 12 gives 9600; 0 gives 115200 / 65536, which is 1 in integers, and no division by
    // zero.
    return kDivisorClockBaud / (d ? d : 65536);
}

}  // namespace uart_regs
