// One module's end of the line in a parameter job, for tests: CTS moves
// after every byte; what it receives is split into messages by their own
// length byte (0x0E and n: n + 3 bytes; any other first byte: a message of
// one byte), and every 0x0E message is answered (0x06 unless told
// otherwise).
#pragma once
#include <map>
#include <vector>

#include "platform/sim/sim.h"
#include "platform/types.h"
#include "protocol/answers.h"
#include "protocol/parameter_message.h"
#include "tests/support/scripted_far_end.h"

namespace testsupport {

class EepromPeer {
public:
    using Bytes = std::vector<u8>;

    explicit EepromPeer(sim::Uart16550& uart) : far_(uart) {
        far_.toggle_cts_every(1, 2000);
        far_.on_receive = [this](const sim::ScriptedFarEnd::Received& r) { take(r); };
    }
    // The answer to the n-th message (0-based) instead of 0x06.
    void answer(size_t n, u8 code) { answers_[n] = code; }
    // The first byte may go: CTS moves now.
    void toggle_cts_now(sim::Nanos at) { far_.toggle_cts_at(at); }
    const std::vector<Bytes>& messages() const { return messages_; }
    // The bytes of a message not received whole.
    const Bytes& partial() const { return current_; }
    size_t count(const Bytes& m) const {
        size_t n = 0;
        for (const Bytes& x : messages_) n += x == m;
        return n;
    }

private:
    void take(const sim::ScriptedFarEnd::Received& r) {
        current_.push_back(r.heard);
        const bool answered = current_[0] == protocol::kParameterMessageCode;
        size_t need = !answered              ? 1u
                      : current_.size() >= 2 ? protocol::parameter_message_length(current_[1])
                                             : 2u;
        if (current_.size() < need) return;
        messages_.push_back(current_);
        current_.clear();
        if (!answered) return;
        auto it = answers_.find(messages_.size() - 1);
        far_.send_at(r.at + 50000, {it == answers_.end() ? protocol::kAck : it->second});
    }
    sim::ScriptedFarEnd far_;
    Bytes current_;
    std::vector<Bytes> messages_;
    std::map<size_t, u8> answers_;
};

}  // namespace testsupport
