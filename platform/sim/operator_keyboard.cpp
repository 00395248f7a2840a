#include "platform/sim/operator_keyboard.h"

namespace sim {

bool OperatorKeyboard::key_pressed() {
    if (!person_.interactive()) return scripted_.key_pressed();
    if (person_.key_pressed()) return true;
    // An idle look sleeps until the wall clock reaches what it jumps to.
    bool was_realtime = clock_.realtime();
    if (!was_realtime) clock_.set_realtime(true);
    bool pressed = scripted_.key_pressed();
    if (!was_realtime) clock_.set_realtime(false);
    return pressed;
}

}  // namespace sim
