// The simulated PC: the parts wired together and installed as the platform.
#include "platform/sim/sim.h"

#include <stdexcept>

namespace sim {

SimMachine::SimMachine() : keyboard_(clock_) {}

SimMachine::~SimMachine() {
    if (installed_) platform::install(previous_);
}

void SimMachine::install() {
    platform::Platform p;
    p.bus = &bus_;
    p.clock = &clock_;
    p.screen = tee_ ? static_cast<platform::Screen*>(tee_.get()) : &screen_;
    p.keyboard = keys_ ? keys_ : &keyboard_;
    platform::Platform old = platform::install(p);
    // A second install, such as the two setters below make while installed, gets this machine's
    // own setup back as the old one. Only the first is kept, so the destructor restores what was
    // there before.
    if (!installed_) previous_ = old;
    installed_ = true;
}

Uart16550& SimMachine::add_uart(u16 base) {
    if (Uart16550* u = uart(base)) return *u;
    auto added = std::make_unique<Uart16550>(clock_, base, &log_);
    std::string why;
    // If the bus refuses, the throw destroys the new UART, whose destructor takes it off the
    // clock's wake sources.
    if (!bus_.attach(base, added.get(), &why)) throw std::invalid_argument("UART: " + why);
    uarts_.push_back(std::move(added));
    return *uarts_.back();
}

Uart16550* SimMachine::uart(u16 base) {
    for (auto& u : uarts_)
        if (u->base() == base) return u.get();
    return nullptr;
}

void SimMachine::mirror_screen_to(platform::Screen* other) {
    // Assigning destroys the previous tee, so an installed machine must install again at once or
    // the platform would keep pointing at it.
    tee_ = other ? std::make_unique<platform::TeeScreen>(&screen_, other) : nullptr;
    if (installed_) install();
}

void SimMachine::use_keyboard(platform::Keyboard* keys) {
    keys_ = keys;
    if (installed_) install();
}

}  // namespace sim
