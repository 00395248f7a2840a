// The keyboard of a simulated run. A wait for a key a person may press lets
// virtual time pass at the wall clock's pace: it used to jump a tick per
// look, so that a few seconds before the key came were millions of virtual
// seconds ("End of download : 4988434 secondes.").
#include "platform/sim/operator_keyboard.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace {

using Steady = std::chrono::steady_clock;

double seconds_since(Steady::time_point t) {
    return std::chrono::duration<double>(Steady::now() - t).count();
}

double virtual_seconds(const sim::VirtualClock& clock) {
    return static_cast<double>(clock.now()) / 1e9;
}

// A person at a terminal who presses a key at a chosen moment.
struct Person : platform::Keyboard {
    Steady::time_point presses_at;
    bool interactive_ = true;
    bool key_pressed() override { return interactive_ && Steady::now() >= presses_at; }
    bool interactive() override { return interactive_; }
    // As a terminal's keyboard: sleeps until the key or the limit.
    int awaits = 0;
    void await_key(long long within_ns, const std::atomic<s8>* abort) override {
        (void)abort;
        ++awaits;
        Steady::time_point until = presses_at;
        if (within_ns != platform::kWaitForever)
            until = std::min(until, Steady::now() + std::chrono::nanoseconds(within_ns));
        std::this_thread::sleep_until(until);
    }
};

TEST(OperatorKeyboard, AWaitForAPersonTakesTheRealTimeItTakes) {
    sim::VirtualClock clock;
    sim::SimKeyboard scripted(clock);
    Person person;
    sim::OperatorKeyboard keys(scripted, person, clock);
    Steady::time_point start = Steady::now();
    person.presses_at = start + std::chrono::milliseconds(300);

    while (!keys.key_pressed()) keys.await_key(platform::kWaitForever, nullptr);
    double real = seconds_since(start);
    double simulated = virtual_seconds(clock);
    EXPECT_LE(simulated, real + 0.1) << "virtual time ran ahead of the wall clock";
    EXPECT_GE(simulated, real - 0.5) << "the wait's time is part of the run's";
    EXPECT_FALSE(clock.realtime()) << "the rest of the run is in virtual time again";
}

TEST(OperatorKeyboard, TheScenarioKeysKeepVirtualTime) {
    sim::VirtualClock clock;
    sim::SimKeyboard scripted(clock);
    Person nobody;
    nobody.interactive_ = false;
    sim::OperatorKeyboard keys(scripted, nobody, clock);
    scripted.press_at(1000 * sim::kSecond, 'x');

    // Reached by jumps in virtual time, not waited for: a wait or two, none
    // of them the person's, and the clock never follows the wall clock.
    int waits = 0;
    while (!keys.key_pressed() && waits < 1000) {
        keys.await_key(platform::kWaitForever, nullptr);
        ++waits;
        EXPECT_FALSE(clock.realtime());
    }
    EXPECT_TRUE(keys.key_pressed());
    EXPECT_GE(virtual_seconds(clock), 1000.0);
    EXPECT_LE(waits, 2);
    EXPECT_EQ(0, nobody.awaits) << "the person was waited for";
}

// dwl-sim hands the machine its operator keyboard: the program hears the
// person's key, also after the screen is mirrored (which installs the
// machine again), and no longer once the machine is given its own back.
TEST(OperatorKeyboard, TheMachineTestsTheKeyboardItIsGiven) {
    sim::SimMachine machine;
    Person person;
    person.presses_at = Steady::now();
    sim::OperatorKeyboard keys(machine.keyboard(), person, machine.clock());
    machine.use_keyboard(&keys);
    machine.install();
    EXPECT_TRUE(platform::kbhit());

    platform::ScreenModel terminal;
    machine.mirror_screen_to(&terminal);
    EXPECT_TRUE(platform::kbhit()) << "the mirror put the machine's own keyboard back";

    machine.use_keyboard(nullptr);
    EXPECT_FALSE(platform::kbhit());
}

}  // namespace
