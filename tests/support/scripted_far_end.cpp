/*
 * Each byte the UART delivers enters at on_byte, which records it, sends the answers due at that
 * count and calls the test's hook last. CTS toggling has its own counter, restarted by
 * toggle_cts_every. An answer added for a count already passed is not sent.
 */
#include "tests/support/scripted_far_end.h"

namespace sim {

ScriptedFarEnd::ScriptedFarEnd(Uart16550& uart) : uart_(uart) { uart_.attach(this); }

ScriptedFarEnd::~ScriptedFarEnd() { uart_.attach(nullptr); }

void ScriptedFarEnd::answer_after(size_t nth, std::vector<u8> bytes, Nanos delay) {
    answers_.push_back(Answer{nth, std::move(bytes), delay});
}

void ScriptedFarEnd::send_at(Nanos at, const std::vector<u8>& bytes) {
    u32 rate = answer_rate();
    Nanos t = at;
    for (u8 b : bytes) {
        // send takes the time a byte ends, so the first goes in at `at` plus one byte time, the
        // second at `at` plus two.
        t += byte_time(rate);
        uart_.line().send(b, rate, t);
    }
}

void ScriptedFarEnd::toggle_cts_every(int n, Nanos delay) {
    toggle_every_ = n;
    toggle_count_ = 0;
    toggle_delay_ = delay;
}

std::vector<u8> ScriptedFarEnd::heard() const {
    std::vector<u8> out;
    out.reserve(received_.size());
    for (const Received& r : received_) out.push_back(r.heard);
    return out;
}

void ScriptedFarEnd::on_byte(u8 byte, u32 baud, Nanos at) {
    u32 listen = listen_baud_ ? listen_baud_ : baud;
    received_.push_back(Received{byte, garble(byte, baud, listen), baud, at});
    size_t n = received_.size();
    for (const Answer& a : answers_)
        if (a.nth == n) send_at(at + a.delay, a.bytes);
    if (toggle_every_ > 0 && ++toggle_count_ == toggle_every_) {
        toggle_count_ = 0;
        uart_.line().toggle_cts(at + toggle_delay_);
    }
    if (on_receive) on_receive(received_.back());
}

}  // namespace sim
