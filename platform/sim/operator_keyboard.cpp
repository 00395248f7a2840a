#include "platform/sim/operator_keyboard.h"

#include <algorithm>

namespace sim {

bool OperatorKeyboard::key_pressed() {
    if (!person_.interactive()) return scripted_.key_pressed();
    return person_.key_pressed() || scripted_.key_pressed();
}

// One step: the logic tests both keyboards again after it.
void OperatorKeyboard::await_key(long long within_ns, const std::atomic<s8>* abort) {
    if (!person_.interactive()) return scripted_.await_key(within_ns, abort);
    bool was_realtime = clock_.realtime();
    if (!was_realtime) clock_.set_realtime(true);
    Nanos start = clock_.now();
    Nanos until = within_ns == platform::kWaitForever ? kNever : start + within_ns;
    Nanos next = std::min(clock_.next_change(), until);
    if (next > start) {
        long long wall_ns = next == kNever ? platform::kWaitForever : next - start;
        person_.await_key(wall_ns, abort);
        // As far as the wall clock has come: to next, or to the person's key.
        clock_.wait_until(std::min(next, clock_.wall_now()));
    }
    if (!was_realtime) clock_.set_realtime(false);
}

}  // namespace sim
