// The simulated keyboard: keys pressed at chosen virtual times.
#include <algorithm>

#include "platform/sim/sim.h"

namespace sim {

bool SimKeyboard::key_pressed() {
    clock_.access();
    return !buffer_.empty();
}

// Keys are pressed by the clock's events: step from one change to the next
// until one is in the buffer.
void SimKeyboard::await_key(long long within_ns, const std::atomic<s8>* abort) {
    Nanos until = within_ns == platform::kWaitForever ? kNever : clock_.now() + within_ns;
    for (;;) {
        if (!buffer_.empty() || (abort && abort->load() != 0) || clock_.now() >= until) return;
        Nanos next = std::min(clock_.next_change(), until);
        if (next == kNever) return;
        clock_.wait_until(next);
    }
}

void SimKeyboard::press_at(Nanos when, int key) {
    ++scripted_;
    clock_.at(when, [this, key] { press_now(key); });
}

void SimKeyboard::press_now(int key) {
    buffer_.push_back(key);
    if (key == kEsc && hook_) hook_();
}

}  // namespace sim
