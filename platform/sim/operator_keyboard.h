// The keyboard of a simulated run: the scenario's keys and a person's (the
// terminal's). Esc from either aborts the run.
//
// A wait for a key that a person may press cannot let virtual time jump
// from one tick to the next as it does for the scenario's keys: thousands
// of virtual seconds would pass while the person reaches for the keyboard.
// While the person's keyboard is interactive, a wait for a key sleeps on
// it until the simulation's next change is due by the wall clock, and
// virtual time passes no faster than the wall clock's.
#pragma once
#include "platform/platform.h"
#include "platform/sim/sim.h"

namespace sim {

class OperatorKeyboard : public platform::Keyboard {
public:
    OperatorKeyboard(SimKeyboard& scripted, platform::Keyboard& person, VirtualClock& clock)
        : scripted_(scripted), person_(person), clock_(clock) {}
    bool key_pressed() override;
    void await_key(long long within_ns, const std::atomic<s8>* abort) override;
    void set_escape_hook(void (*hook)()) override {
        scripted_.set_escape_hook(hook);
        person_.set_escape_hook(hook);
    }
    bool interactive() override { return scripted_.interactive() || person_.interactive(); }

private:
    SimKeyboard& scripted_;
    platform::Keyboard& person_;
    VirtualClock& clock_;
};

}  // namespace sim
