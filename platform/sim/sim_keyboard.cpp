// The simulated keyboard: keys pressed at chosen virtual times.
#include "platform/sim/sim.h"

namespace sim {

bool SimKeyboard::key_pressed() {
    clock_.access();
    bool pressed = !buffer_.empty();
    clock_.poll(mark_, pressed);
    return pressed;
}

void SimKeyboard::press_at(Nanos when, int key) {
    ++scripted_;
    clock_.at(when, [this, key] { press_now(key); });
}

void SimKeyboard::press_now(int key) {
    buffer_.push_back(key);
    clock_.activity();
    if (key == kEsc && hook_) hook_();
}

}  // namespace sim
