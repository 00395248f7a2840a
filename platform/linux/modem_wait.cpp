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

void ModemWaitPlan::wait_started() { backoff_us_ = kModemWaitMinUs; }

// The statistics are taken when a sample comes, not at every look: a wait
// asks for them at every pause.
void ModemWaitPlan::reaction_sampled() {
    reaction_low_ = reaction_.quantile(kReactionQuantile, 0);
    reaction_high_ = reaction_.quantile(1 - kReactionQuantile, 0);
    spread_ = reaction_high_ - reaction_low_ > kSpinAfterMaxUs;
    reaction_aim_ = spread_ ? reaction_.quantile(kSpreadReactionQuantile, 0) : reaction_low_;
}

void ModemWaitPlan::lateness_sampled() {
    wake_margin_ = wake_margin_for(lateness_.quantile(kLatenessQuantile, kDefaultLatenessUs));
}

long long ModemWaitPlan::window_end_us() const {
    long long late_end = due_us() + reaction_high_ + kSpinAfterMinUs;
    int most = spread_ ? kSpreadSpinAfterMaxUs : kSpinAfterMaxUs;
    return std::clamp(late_end, expected_us() + kSpinAfterMinUs, expected_us() + most);
}

void ModemWaitPlan::change_seen(long long now_us, bool found_by_wait) {
    backoff_us_ = kModemWaitMinUs;
    if (expecting_ && found_by_wait) {
        long long seen = now_us;  // a look without sleeping: within a look of now
        long long expected = expected_us();
        bool slept = slept_until_us_ >= 0;
        if (slept && slept_until_us_ < expected) {
            // The sleep before the learned moment: found on waking before
            // that moment, the change came earlier than learned, and the
            // sample is the sleep's aim, which pulls the moment earlier
            // until the looks meet the change again. Found on waking after
            // it, the timer was late, not the module: no sample.
            seen = now_us < expected ? std::min(now_us, slept_until_us_) : -1;
        } else if (slept) {
            // A step after the window: the change came during the step, at
            // most by its aim as far as the module is concerned.
            seen = std::min(now_us, slept_until_us_);
        }
        if (seen >= 0) {
            long long late = seen - due_us();
            reaction_.add(static_cast<int>(std::clamp(late, -byte_ns_ / 1000, kLateWindowUs)));
            reaction_sampled();
        }
    }
    slept_until_us_ = -1;
    expecting_ = false;
    waiting_ = false;
}

int ModemWaitPlan::backoff() {
    int us = backoff_us_;
    backoff_us_ = std::min(backoff_us_ * 2, kLongWaitStepUs);
    return us;
}

int ModemWaitPlan::pause_us(long long now_us) {
    if (!expecting_) return backoff();
    bool first = !waiting_;
    waiting_ = true;
    long long expected = expected_us();
    long long wake_at = expected - wake_margin_us();
    if (now_us < wake_at) return static_cast<int>(wake_at - now_us);
    slept_until_us_ = -1;
    if (now_us <= window_end_us()) {
        // Too close to sleep, by the margin: but a margin that only grows
        // while nothing measures it would keep the waits from sleeping.
        if (first && now_us < expected && ++unslept_waits_ >= kProbeAfterWaits) {
            unslept_waits_ = 0;
            return kProbeSleepUs;
        }
        return 0;
    }
    if (now_us < due_us() + kLateWindowUs) return late_step_us();
    return backoff();
}

int ModemWaitPlan::late_step_us() const { return spread_ ? kFineLateStepUs : kLateStepUs; }

void ModemWaitPlan::woke(long long target_us, long long woke_us) {
    unslept_waits_ = 0;
    slept_until_us_ = target_us;
    lateness_.add(static_cast<int>(std::clamp(woke_us - target_us, 0LL, 1000LL)));
    lateness_sampled();
}

}  // namespace linux_serial
}  // namespace platform
