// The simulated 8250/16550 (no FIFO) and the far end's side of its line.
// The registers that hold a value are the shared register file's; what
// happens on the line (bytes leaving the transmitter, bytes and CTS changes
// from the far end) is kept as times and applied when the UART is next
// looked at.
#include <algorithm>

#include "platform/sim/sim.h"
#include "platform/uart_regs.h"

namespace sim {

using namespace uart_regs;

Uart16550::Uart16550(VirtualClock& clock, u16 base, RegisterLog* log)
    : clock_(clock), base_(base), log_(log), line_(*this) {
    clock_.add_wake_source(this);
}

Uart16550::~Uart16550() { clock_.remove_wake_source(this); }

void Uart16550::log(u8 offset, bool write, u8 value) {
    if (log_ && log_->on()) log_->add(RegAccess{clock_.now(), base_, offset, write, value, 0});
}

u8 Uart16550::read(u8 offset) {
    clock_.access();
    Nanos now = clock_.now();
    if (now >= wake_at) catch_up(now);
    u8 v = 0;
    if (!regs_.read(offset, v)) {
        switch (offset & 7) {
            case kRbr:
                v = rbr_;
                data_ready_ = false;
                break;
            case kLsr: v = line_status(); break;
            case kMsr:
                v = (cts_ ? kMsrCts : 0) | (delta_cts_ ? kMsrDeltaCts : 0);
                delta_cts_ = false;
                break;
        }
    }
    log(offset & 7, false, v);
    return v;
}

bool Uart16550::shows(platform::Awaited what) const {
    switch (what) {
        case platform::Awaited::Cts: return cts_;
        case platform::Awaited::CtsChange: return delta_cts_;
        case platform::Awaited::ThrEmpty: return !thr_full_;
        case platform::Awaited::DataReady: return data_ready_;
    }
    return true;
}

void Uart16550::await(platform::Awaited what, long long within_ns, const std::atomic<s8>* abort) {
    Nanos until = within_ns == platform::kWaitForever ? kNever : clock_.now() + within_ns;
    for (;;) {
        Nanos now = clock_.now();
        if (now >= wake_at) catch_up(now);
        if (shows(what) || (abort && abort->load() != 0) || now >= until) return;
        Nanos next = std::min(clock_.next_change(), until);
        if (next == kNever) return;
        clock_.wait_until(next);
    }
}

void Uart16550::write(u8 offset, u8 value) {
    clock_.access();
    Nanos now = clock_.now();
    if (now >= wake_at) catch_up(now);
    log(offset & 7, true, value);
    // A divisor byte sets the rate at once, as on the chip; closing the
    // latch asks nothing more of this line.
    if (regs_.write(offset, value) != RegisterFile::Effect::Transmit) return;
    // THR. Without a FIFO a byte written while THR still holds one replaces
    // it: the held one is lost.
    if (thr_full_) ++tx_overwritten_;
    thr_ = value;
    thr_full_ = true;
    if (!shifting_) start_shifting(now);
    update_next_due();
}

u8 Uart16550::line_status() {
    u8 v = (data_ready_ ? kLsrDataReady : 0) | (overrun_ ? kLsrOverrun : 0);
    if (!thr_full_) v |= shifting_ ? kLsrThrEmpty : kLsrThrEmpty | kLsrTxEmpty;
    overrun_ = false;  // reported once
    return v;
}

void Uart16550::start_shifting(Nanos at) {
    tsr_ = thr_;
    tsr_baud_ = rate();
    tsr_done_ = at + frame_time();
    tsr_taken_ = tsr_done_ - stop_bit_lead(tsr_baud_);
    shifting_ = true;
    taken_ = false;
    thr_full_ = false;
}

Nanos Uart16550::next_tx_change() const {
    if (!shifting_) return kNever;
    return taken_ ? tsr_done_ : tsr_taken_;
}

void Uart16550::set_rate(u32 baud) {
    Nanos now = clock_.now();
    if (now >= wake_at) catch_up(now);
    regs_.hook_rate(baud);
    if (log_ && log_->on()) log_->add(RegAccess{now, base_, 0, true, 0, baud});
}

void Uart16550::settle(Nanos now) {
    if (now >= wake_at) catch_up(now);
}

Nanos Uart16550::frame_time() {
    u32 r = rate();
    if (r != frame_rate_) {
        frame_rate_ = r;
        frame_ns_ = byte_time(r);
    }
    return frame_ns_;
}

void Uart16550::update_next_due() {
    Nanos tx = next_tx_change();
    Nanos item = pending_head_ < pending_.size() ? pending_[pending_head_].at : kNever;
    wake_at = tx < item ? tx : item;
}

void Uart16550::queue(const Pending& p) {
    if (pending_head_ == pending_.size()) {
        pending_.clear();
        pending_head_ = 0;
    } else if (pending_head_ > 64 && pending_head_ * 2 > pending_.size()) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(pending_head_));
        pending_head_ = 0;
    }
    // Kept in time order; equal times keep the order they were queued in.
    size_t i = pending_.size();
    while (i > pending_head_ && pending_[i - 1].at > p.at) --i;
    if (i == pending_.size())
        pending_.push_back(p);
    else
        pending_.insert(pending_.begin() + static_cast<long>(i), p);
    update_next_due();
}

void Uart16550::apply(const Pending& p) {
    if (p.is_byte) {
        u32 r = rate();
        u8 b = p.baud == r ? p.byte : garble(p.byte, p.baud, r);
        if (data_ready_) overrun_ = true;
        rbr_ = b;
        data_ready_ = true;
    } else if (p.cts != cts_) {
        cts_ = p.cts;
        delta_cts_ = true;
    }
}

void Uart16550::catch_up(Nanos now) {
    // Everything due by now, in time order. Handing a byte to the far end
    // may queue more (its answer, a CTS change), possibly already due.
    for (;;) {
        Nanos tx = next_tx_change();
        Nanos item = pending_head_ < pending_.size() ? pending_[pending_head_].at : kNever;
        if (item <= tx && item <= now) {
            Pending p = pending_[pending_head_++];
            apply(p);
        } else if (tx < item && tx <= now && !taken_) {
            taken_ = true;
            if (far_) far_->on_byte(tsr_, tsr_baud_, tx);
        } else if (tx < item && tx <= now) {
            // The stop bit has ended: a byte waiting in THR starts at once.
            shifting_ = false;
            if (thr_full_) start_shifting(tx);
        } else {
            break;
        }
    }
    if (pending_head_ == pending_.size()) {
        pending_.clear();
        pending_head_ = 0;
    }
    update_next_due();
}

void Line::send(u8 byte, u32 baud, Nanos at) {
    uart_.queue(Uart16550::Pending{at, true, byte, false, baud});
}

void Line::set_cts(bool level, Nanos at) {
    uart_.far_cts_ = level;
    uart_.queue(Uart16550::Pending{at, false, 0, level, 0});
}

void Line::toggle_cts(Nanos at) { set_cts(!uart_.far_cts_, at); }

bool Line::cts() const { return uart_.far_cts_; }

u32 Line::host_rate() const { return uart_.rate(); }

VirtualClock& Line::clock() { return uart_.clock_; }

}  // namespace sim
