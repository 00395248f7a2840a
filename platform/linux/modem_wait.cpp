#include "platform/linux/modem_wait.h"

#include <algorithm>

namespace platform {
namespace linux_serial {

void RecentSamples::add(int value) {
    values_[next_] = value;
    next_ = (next_ + 1) % kRecentSamples;
    count_ = std::min(count_ + 1, kRecentSamples);
}

int RecentSamples::quantile(double fraction, int otherwise) const {
    if (count_ == 0) return otherwise;
    int sorted[kRecentSamples];
    std::copy(values_, values_ + count_, sorted);
    int i = std::clamp(static_cast<int>(fraction * (count_ - 1) + 0.5), 0, count_ - 1);
    std::nth_element(sorted, sorted + i, sorted + count_);
    return sorted[i];
}

void ModemWaitPlan::byte_written(long long now_us, u32 baud) {
    if (baud == 0) return;
    byte_ns_ = 10000000000LL / baud;
    due_ns_ = std::max(now_us * 1000, due_ns_) + byte_ns_;
    expecting_ = true;
}

void ModemWaitPlan::loop_started() { backoff_us_ = kModemWaitMinUs; }

int ModemWaitPlan::reaction_us() const { return reaction_.quantile(kReactionQuantile, 0); }

int ModemWaitPlan::spin_after_us() const {
    int spread = reaction_.quantile(1 - kReactionQuantile, 0) - reaction_us();
    return std::clamp(spread + kSpinAfterMinUs, kSpinAfterMinUs, kSpinAfterMaxUs);
}

void ModemWaitPlan::change_seen(long long now_us, bool after_pause) {
    backoff_us_ = kModemWaitMinUs;
    if (expecting_ && after_pause && strategy_ == WaitStrategy::LineTimed) {
        // Found by a look without sleeping, the change came within a look
        // of now. Found on waking, it came at most that late, and maybe
        // long before: the sample is the sleep's aim, not the late wake-up,
        // so that such samples pull the learned moment earlier until the
        // looks meet the change, and a slow timer is not taken for a slow
        // module.
        long long seen = slept_until_us_ >= 0 ? std::min(now_us, slept_until_us_) : now_us;
        long long late = seen - due_us();
        reaction_.add(static_cast<int>(std::clamp(late, -byte_ns_ / 1000, kLateWindowUs)));
    }
    slept_until_us_ = -1;
    expecting_ = false;
}

int ModemWaitPlan::wake_margin_us() const {
    int late = lateness_.quantile(kLatenessQuantile, kDefaultLatenessUs);
    return std::clamp(late + kWakeMarginExtraUs, kWakeMarginExtraUs, kMaxWakeMarginUs);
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
    long long expected = expected_us();
    long long wake_at = expected - wake_margin_us();
    if (now_us < wake_at) return static_cast<int>(wake_at - now_us);
    slept_until_us_ = -1;
    if (now_us <= window_end_us()) {
        // Too close to sleep, by the margin: but a margin that only grows
        // while nothing measures it would keep the loop from sleeping.
        if (now_us < expected && ++skipped_sleeps_ >= kProbeAfterSkips) {
            skipped_sleeps_ = 0;
            return kProbeSleepUs;
        }
        return 0;
    }
    if (now_us < due_us() + kLateWindowUs) return kLateStepUs;
    return backoff();
}

void ModemWaitPlan::woke(long long target_us, long long woke_us) {
    skipped_sleeps_ = 0;
    slept_until_us_ = target_us;
    lateness_.add(static_cast<int>(std::clamp(woke_us - target_us, 0LL, 1000LL)));
}

}  // namespace linux_serial
}  // namespace platform
