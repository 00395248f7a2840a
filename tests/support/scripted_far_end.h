// A far end for tests of the link: it records what it receives, answers
// chosen bytes after chosen received bytes, and moves CTS at chosen times
// or after every N bytes received.
#pragma once
#include <functional>
#include <vector>

#include "platform/sim/sim.h"

namespace sim {

class ScriptedFarEnd : public FarEnd {
public:
    struct Received {
        u8 byte;   // as the host sent it
        u8 heard;  // as heard at the listening rate
        u32 baud;  // the rate it was sent at
        Nanos at;  // when it was taken: the middle of its stop bit
    };

    // Attaches itself to the UART's line (and detaches when destroyed).
    explicit ScriptedFarEnd(Uart16550& uart);
    ~ScriptedFarEnd() override;
    ScriptedFarEnd(const ScriptedFarEnd&) = delete;
    ScriptedFarEnd& operator=(const ScriptedFarEnd&) = delete;

    // The rate it listens and answers at. 0 (the default): the rate the host
    // UART is set to, so that it never mishears.
    void listen_at(u32 baud) { listen_baud_ = baud; }

    // After the n-th byte received (1-based, counted from the start), send
    // `bytes` back to back, the first one starting `delay` after that byte
    // was taken (the middle of its stop bit).
    void answer_after(size_t nth, std::vector<u8> bytes, Nanos delay = 0);
    // Send bytes back to back, the first one starting at `at`.
    void send_at(Nanos at, const std::vector<u8>& bytes);

    void set_cts_at(Nanos at, bool level) { uart_.line().set_cts(level, at); }
    void toggle_cts_at(Nanos at) { uart_.line().toggle_cts(at); }
    // Toggle CTS `delay` after every n-th byte received from now on (n
    // counted from this call); 0 stops it.
    void toggle_cts_every(int n, Nanos delay = 0);

    // Called for every byte received, after it is recorded.
    std::function<void(const Received&)> on_receive;

    const std::vector<Received>& received() const { return received_; }
    std::vector<u8> heard() const;
    Uart16550& uart() { return uart_; }

    void on_byte(u8 byte, u32 baud, Nanos at) override;

private:
    struct Answer {
        size_t nth;
        std::vector<u8> bytes;
        Nanos delay;
    };
    u32 answer_rate() const { return listen_baud_ ? listen_baud_ : uart_.line().host_rate(); }
    Uart16550& uart_;
    u32 listen_baud_ = 0;
    std::vector<Answer> answers_;
    int toggle_every_ = 0;
    int toggle_count_ = 0;
    Nanos toggle_delay_ = 0;
    std::vector<Received> received_;
};

}  // namespace sim
