// The virtual clock: ticks, calendar, scheduled events, and the waits that
// move time on to the next thing that will happen.
#include <algorithm>
#include <ctime>

#include "platform/bios_tick.h"
#include "platform/monotonic_time.h"
#include "platform/sim/sim.h"

namespace sim {

namespace {

void sleep_ns(long long ns) {
    struct timespec ts;
    ts.tv_sec = ns / 1000000000LL;
    ts.tv_nsec = ns % 1000000000LL;
    nanosleep(&ts, nullptr);
}

}  // namespace

bool VirtualClock::later(const Event& a, const Event& b) {
    return a.when != b.when ? a.when > b.when : a.seq > b.seq;
}

Nanos tick_start(s32 n) { return tick_start_ns(n); }

s32 tick_at(Nanos t) { return tick_at_ns(t); }

Nanos byte_time(u32 baud) {
    if (baud == 0) return kNever / 4;
    return (10 * kSecond + baud / 2) / baud;
}

Nanos stop_bit_lead(u32 baud) { return byte_time(baud) / 20; }

VirtualClock::VirtualClock() : next_tick_at_(tick_start(1)) {}

VirtualClock::~VirtualClock() = default;

void VirtualClock::update_tick() {
    if (now_ < next_tick_at_) return;
    tick_ = tick_at(now_);
    next_tick_at_ = tick_start(tick_ + 1);
}

s32 VirtualClock::ticks() {
    access(kTickReadCost);
    update_tick();
    return tick_;
}

s32 VirtualClock::calendar_seconds() {
    access();
    return epoch_ + static_cast<s32>(now_ / kSecond);
}

void VirtualClock::await_calendar(s32 second) {
    Nanos at = static_cast<Nanos>(second - epoch_) * kSecond;
    if (at > now_) wait_until(at);
}

void VirtualClock::set_realtime(bool on) {
    realtime_ = on;
    if (on) wall_anchor_ns_ = platform::monotonic_ns() - now_;
}

void VirtualClock::at(Nanos when, std::function<void()> fn) {
    events_.push_back(Event{when, event_seq_++, std::move(fn)});
    std::push_heap(events_.begin(), events_.end(), later);
    next_event_at_ = events_.front().when;
}

Nanos VirtualClock::next_event_time() const { return next_event_at_; }

void VirtualClock::run_due() {
    while (!events_.empty() && events_.front().when <= now_) {
        std::pop_heap(events_.begin(), events_.end(), later);
        Event e = std::move(events_.back());
        events_.pop_back();
        next_event_at_ = events_.empty() ? kNever : events_.front().when;
        e.fn();
    }
    next_event_at_ = events_.empty() ? kNever : events_.front().when;
}

void VirtualClock::advance_to(Nanos t) {
    // Each event runs at its own time, so that what it schedules is relative
    // to that time.
    while (next_event_at_ <= t) {
        if (next_event_at_ > now_) now_ = next_event_at_;
        run_due();
    }
    if (t > now_) now_ = t;
    for (WakeSource* w : wake_sources_)
        if (w->wake_at <= now_) w->settle(now_);
}

void VirtualClock::advance(Nanos d) { advance_to(now_ + d); }

void VirtualClock::access(Nanos cost) {
    now_ += cost;
    if (now_ >= next_event_at_) run_due();
}

Nanos VirtualClock::next_change() {
    if (now_ >= next_event_at_) run_due();
    update_tick();
    Nanos target = next_tick_at_;
    for (WakeSource* w : wake_sources_) {
        if (w->wake_at <= now_) w->settle(now_);
        if (w->wake_at > now_ && w->wake_at < target) target = w->wake_at;
    }
    // Settling may have scheduled events (a far end reacting to a byte);
    // one due now makes the wait look again at once.
    return std::min(target, next_event_at_);
}

void VirtualClock::wait_until(Nanos t) {
    ++jumps_;
    if (t <= now_) return;
    if (realtime_) {
        long long wait = wall_anchor_ns_ + t - platform::monotonic_ns();
        if (wait > 0) sleep_ns(wait);
    }
    advance_to(t);
}

Nanos VirtualClock::wall_now() const {
    if (!realtime_) return now_;
    return std::max<Nanos>(now_, platform::monotonic_ns() - wall_anchor_ns_);
}

void VirtualClock::add_wake_source(WakeSource* source) { wake_sources_.push_back(source); }

void VirtualClock::remove_wake_source(WakeSource* source) {
    wake_sources_.erase(std::remove(wake_sources_.begin(), wake_sources_.end(), source),
                        wake_sources_.end());
}

}  // namespace sim
