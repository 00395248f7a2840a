// A small stand-in for a radio module at the far end of a simulated line,
// for the tests of the download stages and the run. It follows the order of
// the download messages just far enough to answer them (it checks nothing:
// the tests check what it recorded), pulses CTS after every byte so that
// any CTS pacing is satisfied, and can be told to stay silent, to answer
// with another byte, or to have Esc pressed when a phase begins.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/sim.h"

class FakeModule : public sim::FarEnd {
public:
    enum Phase { Format, Conf, Downloader, Speed, Start, Image, Checksum, Eeprom, Done };

    struct Message {
        Phase phase;
        u32 baud;
        std::vector<u8> bytes;
    };

    explicit FakeModule(sim::Uart16550& uart) : line_(uart.line()) {
        uart.attach(this);
        line_.set_cts(true, 0);
    }

    // ---- behaviour, set by the test ----
    int flash_type = 4;  // the FLASH type byte; -1 sends none
    sim::Nanos type_delay = 10 * sim::kMillisecond;
    sim::Nanos erase_time = 200 * sim::kMillisecond;  // the erasure answer
    bool ram_program = false;                         // the downloader is the end
    bool pulse_cts = true;
    std::map<Phase, int> answer_in;        // answer byte per phase; -1: silent
    std::map<Phase, sim::Nanos> delay_in;  // answer delay per phase
    Phase esc_at = Done;                   // Esc pressed on the first byte of it
    std::function<void()> press_esc;

    // ---- what it received ----
    std::vector<Message> messages;
    Phase phase = Format;
    std::vector<u8> extra;  // bytes after the end of the protocol

    std::vector<Message> in(Phase p) const {
        std::vector<Message> out;
        for (const Message& m : messages)
            if (m.phase == p) out.push_back(m);
        return out;
    }
    // The bytes of every message of a phase, one after the other.
    std::vector<u8> bytes_in(Phase p) const {
        std::vector<u8> out;
        for (const Message& m : in(p)) out.insert(out.end(), m.bytes.begin(), m.bytes.end());
        return out;
    }
    // Sends a byte at the rate the host listens at, complete at `at`.
    void send(u8 byte, sim::Nanos at) { line_.send(byte, line_.host_rate(), at); }
    sim::Line& line() { return line_; }

    void on_byte(u8 byte, u32 baud, sim::Nanos at) override {
        if (pulse_cts) {
            line_.set_cts(false, at + sim::kMicrosecond);
            line_.set_cts(true, at + 2 * sim::kMicrosecond);
        }
        if (phase == Done) {
            extra.push_back(byte);
            return;
        }
        if (cur_.empty() && esc_at == phase && press_esc) press_esc();
        cur_.push_back(byte);
        if (!complete()) return;
        messages.push_back({phase, baud, cur_});
        std::vector<u8> m;
        m.swap(cur_);
        finish(m, baud, at);
    }

private:
    bool complete() const {
        size_t n = cur_.size();
        switch (phase) {
            case Format: return n == 1;
            case Conf: return n == 8;
            case Downloader:
            case Image: return n == static_cast<size_t>(cur_[0]) + 2;
            case Speed: return n == 1;
            case Start: return n == 180;
            case Checksum: return n == 4;
            case Eeprom:
                if (cur_[0] != 0x0E) return true;  // the end byte, or something unknown
                return n >= 2 && n == static_cast<size_t>(cur_[1]) + 3;
            case Done: return true;
        }
        return true;
    }

    void answer(u32 baud, sim::Nanos at) {
        auto it = answer_in.find(phase);
        int byte = it == answer_in.end() ? 0x06 : it->second;
        auto d = delay_in.find(phase);
        sim::Nanos delay = d == delay_in.end() ? 0 : d->second;
        if (byte >= 0) line_.send(static_cast<u8>(byte), baud, at + delay + sim::byte_time(baud));
    }

    void finish(const std::vector<u8>& m, u32 baud, sim::Nanos at) {
        switch (phase) {
            case Format: phase = Conf; return;
            case Conf:
                answer(baud, at);
                phase = Downloader;
                return;
            case Downloader:
                if (m[0] != 0) {
                    answer(baud, at);
                    return;
                }
                phase = ram_program ? Done : Speed;
                return;
            case Speed:
                answer(baud, at);
                phase = Start;
                return;
            case Start: {
                command_ = m[179];
                auto it = answer_in.find(Start);
                bool silent = it != answer_in.end() && it->second < 0;
                if (command_ & 1) {
                    if (flash_type >= 0)
                        line_.send(static_cast<u8>(flash_type), baud, at + type_delay);
                    if (!silent) line_.send(0x06, baud, at + erase_time);
                    phase = Image;
                } else {
                    phase = (command_ & 2) ? Eeprom : Done;
                }
                return;
            }
            case Image:
                answer(baud, at);
                if (m[0] == 0) phase = Checksum;
                return;
            case Checksum:
                answer(baud, at);
                phase = (command_ & 2) ? Eeprom : Done;
                return;
            case Eeprom:
                if (m[0] == 0x0E) {
                    answer(baud, at);
                    return;
                }
                phase = Done;
                return;
            case Done: return;
        }
    }

    sim::Line& line_;
    std::vector<u8> cur_;
    u8 command_ = 0;
};
