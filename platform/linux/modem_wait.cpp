#include "platform/linux/modem_wait.h"

#include <algorithm>

namespace platform {
namespace linux_serial {

void ModemWaitPlan::byte_written(long long now_us, u32 baud) {
    if (baud == 0) return;
    byte_ns_ = 10000000000LL / baud;
    due_ns_ = std::max(now_us * 1000, due_ns_) + byte_ns_;
    expecting_ = true;
}

void ModemWaitPlan::loop_started() { backoff_us_ = kModemWaitMinUs; }

void ModemWaitPlan::change_seen(long long now_us, bool after_pause) {
    backoff_us_ = kModemWaitMinUs;
    if (expecting_ && after_pause && strategy_ == WaitStrategy::LineTimed) {
        long long window_end_us = (due_ns_ + byte_ns_) / 1000 + kDueSlackUs;
        if (now_us <= window_end_us) {
            late_changes_ = 0;
            spin_ok_ = true;
        } else if (++late_changes_ >= kLateChangesBeforeSleeping) {
            spin_ok_ = false;
        }
    }
    expecting_ = false;
}

int ModemWaitPlan::wake_margin_us() const {
    return std::clamp(static_cast<int>(2 * overshoot_us_) + 4, 8, 150);
}

int ModemWaitPlan::backoff() {
    int us = backoff_us_;
    int longest = strategy_ == WaitStrategy::Backoff ? kModemWaitMaxUs : kLongWaitStepUs;
    backoff_us_ = std::min(backoff_us_ * 2, longest);
    return us;
}

int ModemWaitPlan::pause_us(long long now_us) {
    switch (strategy_) {
        case WaitStrategy::Spin: return 0;
        case WaitStrategy::Backoff: return backoff();
        case WaitStrategy::LineTimed: break;
    }
    if (!expecting_) return backoff();
    long long due_us = due_ns_ / 1000;
    if (spin_ok_) {
        long long wake_at = due_us - wake_margin_us();
        if (now_us < wake_at) return static_cast<int>(wake_at - now_us);
        if (now_us <= (due_ns_ + byte_ns_) / 1000 + kDueSlackUs) return 0;
    }
    if (now_us < due_us + kLateWindowUs) return kLateStepUs;
    return backoff();
}

void ModemWaitPlan::woke(long long target_us, long long woke_us) {
    long long late = std::clamp(woke_us - target_us, 0LL, 1000LL);
    overshoot_us_ += (static_cast<double>(late) - overshoot_us_) / 8;
}

}  // namespace linux_serial
}  // namespace platform
