// A module simulator on one simulated UART, fed bytes directly as the host
// would put them on the line, with the host UART read back for the
// module's answers and CTS.
#pragma once
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sim/module/radio_module.h"
#include "platform/sim/sim.h"
#include "platform/uart_regs.h"
#include "protocol/conf_record.h"
#include "protocol/size_date.h"
#include "protocol/start_record.h"
#include "tests/support/line_bytes.h"

namespace modtest {

using sim::Nanos;
using testsupport::Bytes;
using testsupport::eeprom_message;
using testsupport::framed;

constexpr Nanos kMs = sim::kMillisecond;
constexpr u32 kWorking = 115200;  // speed index 7

inline Bytes conf_record(u8 speed) {
    u8 rec[protocol::kConfRecordBytes];
    protocol::conf_record(speed, rec);
    return Bytes(rec, rec + sizeof rec);
}

// The start record's fields; a flash job that has its checksum checked
// unless a test says otherwise.
struct StartFields : protocol::StartRecord {
    StartFields() { flags = protocol::kStartImage | protocol::kStartCheckChecksum; }
};

inline Bytes start_record(const StartFields& f) {
    u8 random[protocol::kStartRandomBytes];
    for (int i = 0; i < protocol::kStartRandomBytes; ++i)
        random[i] = static_cast<u8>((protocol::kStartRandomAt + i) * 37 + 11);
    u8 rec[protocol::kStartRecordBytes];
    protocol::start_record(f, random, rec);
    return Bytes(rec, rec + sizeof rec);
}

// The size/date record for an image of `length` bytes sent whole, dated
// 15 March 2002 14:07.
inline Bytes size_date_record(u32 image_bytes, u32 length) {
    char text[protocol::kSizeDateTextBytes];
    protocol::size_date_text(text, length, {2002, 3, 15, 14, 7});
    Bytes data(static_cast<size_t>(protocol::size_date_fill(image_bytes)), ' ');
    data.insert(data.end(), text, text + sizeof text);
    return framed(data);
}

class ModuleHarness {
public:
    explicit ModuleHarness(const modsim::ModuleConfig& config = {})
        : uart_(clock_, 0x3F8), module_(uart_.line(), config) {
        uart_.attach(&module_);
        host_rate(2400);
    }

    modsim::RadioModule& module() { return module_; }
    sim::VirtualClock& clock() { return clock_; }
    Nanos now() const { return clock_.now(); }

    // Programs the host UART's rate (the module's answers are heard at it).
    void host_rate(u32 baud) {
        if (baud == 230400) {
            uart_.set_rate(baud);
            return;
        }
        uart_.write(uart_regs::kLcr, 0x83);
        uart_.write(uart_regs::kDll, static_cast<u8>(115200 / baud));
        uart_.write(uart_regs::kDlm, 0);
        uart_.write(uart_regs::kLcr, 0x03);
    }

    // The bytes, one right after the other at `baud`, starting now. Returns
    // for each byte whether CTS changed right after it.
    std::vector<bool> send(const Bytes& bytes, u32 baud) {
        std::vector<bool> changed;
        Nanos t = clock_.now();
        for (u8 b : bytes) {
            bool before = cts();
            t += sim::byte_time(baud);
            module_.on_byte(b, baud, t);
            clock_.advance_to(t);
            changed.push_back(cts() != before);
            t = clock_.now();
        }
        return changed;
    }

    // The next answer byte within `limit` from now, or -1; *arrived is the
    // time its stop bit ended.
    int answer(Nanos limit = 100 * kMs, Nanos* arrived = nullptr) {
        Nanos end = clock_.now() + limit;
        for (;;) {
            if (uart_.data_ready()) {
                if (arrived) *arrived = clock_.now();
                return uart_.read(uart_regs::kRbr);
            }
            uart_.settle(clock_.now());
            Nanos next = uart_.wake_at;
            if (next == sim::kNever || next > end) break;
            clock_.advance_to(next);
        }
        clock_.advance_to(end);
        return uart_.data_ready() ? uart_.read(uart_regs::kRbr) : -1;
    }

    // CTS as the host sees it now.
    bool cts() {
        uart_.settle(clock_.now());
        return uart_.cts();
    }

    // CTS after `wait` from now.
    bool cts_after(Nanos wait) {
        clock_.advance_to(clock_.now() + wait);
        return cts();
    }

    // Number of CTS changes in a list returned by send().
    static int count(const std::vector<bool>& changed) {
        int n = 0;
        for (bool c : changed) n += c;
        return n;
    }

    // Boot code and downloader up to a started downloader at the working
    // speed with the start record sent; stops the test on the first
    // unexpected answer. A flash job (flags bit 0) leaves the module about
    // to send the FLASH type byte.
    void boot(const StartFields& start = {}, u8 speed = 7, size_t program_bytes = 40) {
        u32 rate = speed_rate(speed);
        host_rate(2400);
        send({0x09}, 2400);
        send(conf_record(speed), 2400);
        ASSERT_EQ(answer(), 0x06) << "configuration record";
        host_rate(rate);
        Bytes program(program_bytes);
        for (size_t i = 0; i < program.size(); ++i) program[i] = static_cast<u8>(i);
        for (size_t at = 0; at < program.size(); at += 32) {
            Bytes part(program.begin() + static_cast<long>(at),
                       program.begin() + static_cast<long>(std::min(at + 32, program.size())));
            send(framed(part), rate);
            ASSERT_EQ(answer(), 0x06) << "downloader record";
        }
        send({0, 0}, rate);
        ASSERT_TRUE(cts_after(kMs)) << "downloader started";
        host_rate(1200);
        send({speed}, 1200);
        ASSERT_EQ(answer(), 0x06) << "speed byte";
        host_rate(rate);
        ASSERT_TRUE(cts_after(kMs)) << "working speed";
        start_changes = send(start_record(start), rate);
    }

    // After boot() of a flash job: the FLASH type byte and the erasure.
    void erase(int expected_type = 4) {
        ASSERT_EQ(answer(), expected_type) << "FLASH type";
        ASSERT_EQ(answer(3 * sim::kSecond), 0x06) << "erasure";
    }

    static u32 speed_rate(u8 speed) {
        static const u32 rates[9] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
        return rates[speed];
    }

    // The log lines of one stage, the third field of each.
    std::vector<std::string> logged(const std::string& stage) const {
        std::vector<std::string> r;
        const std::string& t = module_.log().text();
        size_t at = 0;
        while (at < t.size()) {
            size_t end = t.find('\n', at);
            std::string line = t.substr(at, end - at);
            at = end == std::string::npos ? t.size() : end + 1;
            size_t tab = line.find('\t');
            if (tab == std::string::npos || line.substr(0, tab) != stage) continue;
            size_t tab2 = line.find('\t', tab + 1);
            r.push_back(line.substr(tab2 + 1));
        }
        return r;
    }

    std::vector<bool> start_changes;

private:
    sim::VirtualClock clock_;
    sim::Uart16550 uart_;
    modsim::RadioModule module_;
};

}  // namespace modtest
