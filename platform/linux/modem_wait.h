// How a wait for a CTS change finds its moment without spinning for the
// whole run.
//
// The module changes CTS when a byte it was sent has arrived, so the port
// knows when a change is due: when the last byte written has left the line
// (the bytes leave one after the other at 10 bit times each), plus the
// module's own reaction, which the port learns from where the changes are
// seen. A wait sleeps until a little before that learned moment, looks
// without sleeping in a short window around it, then in short steps for a
// while (a USB adapter reports line changes only in its next status
// packet), then longer and longer. Both the module's reaction and the
// timer's lateness are robust statistics of recent samples, so one late
// wake-up or one slow change moves neither; and while the waits do not
// sleep it still sleeps a microsecond now and then, so the lateness is
// measured again and the sleeps come back.
#pragma once
#include <algorithm>

#include "platform/types.h"

namespace platform {
namespace linux_serial {

// The shortest wait between two looks when nothing is due; the waits
// double from it to kLongWaitStepUs.
constexpr int kModemWaitMinUs = 50;
// The longest a wait sleeps between two looks when
// nothing is due (a long wait: an answer that takes seconds, the erasure,
// a module that never answers). Every look costs a wake-up; input and room
// to send end a wait at once, and a line change that was not due is seen
// at most this much later.
constexpr int kLongWaitStepUs = 5000;
// After the window around the learned moment, steps of this size for this
// long (from the byte's end) before backing off.
constexpr int kLateStepUs = 50;
constexpr long long kLateWindowUs = 20000;
// A module whose recent changes spread wider than the no-sleep window
// (their late end less their early end, the 1 - kReactionQuantile and
// kReactionQuantile quantiles, beyond kSpinAfterMaxUs) is aimed at a lower
// quantile, kSpreadReactionQuantile (the second earliest of the recent
// changes), and its window reaches its late end up to kSpreadSpinAfterMaxUs
// after that aim: the waits look without sleeping over the whole spread,
// which costs a core only while a change is late. What comes after the
// window is found by steps of kFineLateStepUs, or by the kernel's wait.
constexpr double kSpreadReactionQuantile = 0.07;
constexpr int kSpreadSpinAfterMaxUs = 250;
constexpr int kFineLateStepUs = 8;
// Past the window, where the driver can wait in the kernel for the change
// itself (TIOCMIWAIT), each such wait lasts at most this long, or the
// pause it replaces where that is longer (a long wait's): a change that
// came between the last look and the start of the wait is not seen by it,
// and is found by the look after it.
constexpr int kKernelWaitStepUs = 100;
// The samples the statistics below are taken over: the last this many.
constexpr int kRecentSamples = 15;
// The module's reaction is aimed at this quantile of its recent delays: a
// low one, so that a late change now and then does not move it, and most
// changes are met by looks, not found by a late step.
constexpr double kReactionQuantile = 0.2;
// Looks go on without sleeping until kSpinAfterMinUs after the late end of
// the recent delays (their 1 - kReactionQuantile quantile), at least that
// long and at most kSpinAfterMaxUs after the learned moment. The late end,
// not the aim: changes found on waking pull the aim earlier, by up to a
// wake margin, and must not pull the window's end before the changes.
constexpr int kSpinAfterMinUs = 10;
constexpr int kSpinAfterMaxUs = 70;
// A sleep ends this much earlier than the moment it aims at: the timer's
// lateness (its kLatenessQuantile over the recent sleeps) plus
// kWakeMarginExtraUs, at most kMaxWakeMarginUs; kDefaultLatenessUs before
// any sleep was measured.
constexpr double kLatenessQuantile = 0.9;
constexpr int kWakeMarginExtraUs = 8;
constexpr int kMaxWakeMarginUs = 60;
constexpr int kDefaultLatenessUs = 10;
// The margin a sleep ends by before its aim, for a timer late by late_us.
constexpr int wake_margin_for(int late_us) {
    return std::clamp(late_us + kWakeMarginExtraUs, kWakeMarginExtraUs, kMaxWakeMarginUs);
}
// After this many waits in a row that could not sleep at all because the
// margin said the change was too close (no lateness measured meanwhile),
// the next wait's first pause is a sleep of kProbeSleepUs: taken where the
// change is furthest away, it costs at most one late look.
constexpr int kProbeAfterWaits = 4;
constexpr int kProbeSleepUs = 1;

// The last kRecentSamples values of a measure, for robust statistics.
class RecentSamples {
public:
    void add(int value);
    int size() const { return count_; }
    // The value at `fraction` of the sorted samples (0.5: the median);
    // `otherwise` while there are none.
    int quantile(double fraction, int otherwise) const;

private:
    int values_[kRecentSamples] = {};
    int count_ = 0;
    int next_ = 0;
};

class ModemWaitPlan {
public:
    // A byte was handed to the driver at now_us, to leave at baud.
    void byte_written(long long now_us, u32 baud);
    // The logic waits for a CTS change (its MSR read found none).
    void wait_started();
    // A look saw a change at now_us; found_by_wait: a wait found it, so it
    // came after the logic's read that found nothing.
    void change_seen(long long now_us, bool found_by_wait);
    // A look found nothing new at now_us: how long to sleep before the
    // next one (0: look again at once).
    int pause_us(long long now_us);
    // The pause that was to end at target_us ended at woke_us.
    void woke(long long target_us, long long woke_us);

    // Inspection.
    long long due_us() const { return due_ns_ / 1000; }
    // The module's reaction as learned: from the byte's end to the change.
    int reaction_us() const { return reaction_aim_; }
    // When the change is expected: the byte's end plus the reaction.
    long long expected_us() const { return due_us() + reaction_us(); }
    // The end of the window in which a wait looks without sleeping.
    long long window_end_us() const;
    bool expecting() const { return expecting_; }
    // A pause asked at now_us would be a step after the window, or a long
    // wait's: no change is expected before it ends.
    bool past_window(long long now_us) const { return !expecting_ || now_us > window_end_us(); }
    int wake_margin_us() const { return wake_margin_; }
    // The step after the window: kLateStepUs, or kFineLateStepUs for a
    // module whose changes spread wider than the window.
    int late_step_us() const;
    // The recent changes spread wider than the no-sleep window.
    bool spread() const { return spread_; }

private:
    void reaction_sampled();
    void lateness_sampled();
    int backoff();

    long long due_ns_ = 0;    // when the last byte written has left the line
    long long byte_ns_ = 0;   // its length on the line
    bool expecting_ = false;  // a byte has been written since the last change
    int backoff_us_ = kModemWaitMinUs;
    bool waiting_ = false;     // a pause was asked since the last byte written
    int unslept_waits_ = 0;    // waits in a row that could not sleep
    long long slept_until_us_ = -1;  // the aim of the sleep just ended, if the last pause was one
    RecentSamples reaction_;   // us from a byte's end to its change being seen
    RecentSamples lateness_;   // us by which sleeps ended late
    // Their statistics, as of the last sample.
    int reaction_low_ = 0, reaction_high_ = 0, reaction_aim_ = 0;
    bool spread_ = false;
    int wake_margin_ = wake_margin_for(kDefaultLatenessUs);
};

}  // namespace linux_serial
}  // namespace platform
