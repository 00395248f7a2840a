// What each of the link's waits asks the platform for: the register bit it
// waits for, its time limit (the tick at which the loop gives up) and
// whether the abort key ends it. A device between the bus and the UART
// records every wait and hands it on.
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <tuple>

#include "tests/uart/link_fixture.h"

namespace {

using platform::Awaited;

struct Wait {
    Awaited what;
    s32 until_tick;  // platform::kNoTickLimit: none
    bool on_abort;
    bool operator<(const Wait& o) const {
        return std::tie(what, until_tick, on_abort) < std::tie(o.what, o.until_tick, o.on_abort);
    }
};

class RecordingDevice : public platform::PortDevice {
public:
    explicit RecordingDevice(sim::Uart16550& target) : uart_(target) {}
    u8 read(u8 offset) override { return uart_.read(offset); }
    void write(u8 offset, u8 value) override { uart_.write(offset, value); }
    void set_rate(u32 baud) override { uart_.set_rate(baud); }
    void await(Awaited what, long long within_ns, const std::atomic<s8>* abort) override {
        s32 tick = within_ns == platform::kWaitForever
                       ? platform::kNoTickLimit
                       : sim::tick_at(uart_.line().clock().now() + within_ns);
        waits.insert(Wait{what, tick, abort != nullptr});
        uart_.await(what, within_ns, abort);
    }
    std::set<Wait> waits;

private:
    sim::Uart16550& uart_;
};

struct Case {
    const char* name;
    void (*arrange)(sim::ScriptedFarEnd&);  // what the module does, from 1 s on
    void (*run)();
    int seconds;  // the limit the operation takes; 0: a message's 90 ticks
    std::set<Awaited> expected;
};

const Case kCases[] = {
    {"WaitCTS", [](sim::ScriptedFarEnd& f) { f.set_cts_at(sim::kSecond, true); },
     [] { WaitCTS(5); }, 5, {Awaited::Cts}},
    {"receive_ACK", [](sim::ScriptedFarEnd& f) { f.send_at(sim::kSecond, {0x06}); },
     [] { receive_ACK(2); }, 2, {Awaited::DataReady}},
    {"receive_Type_Flash", [](sim::ScriptedFarEnd& f) { f.send_at(sim::kSecond, {0x04}); },
     [] { (void)receive_Type_Flash(0, 2); }, 2, {Awaited::DataReady}},
    // Paced: the module takes each byte before its CTS change comes, so
    // THR is empty by then.
    {"send_msg_paced",
     [](sim::ScriptedFarEnd& f) {
         f.toggle_cts_at(sim::kSecond);  // before the first byte
         f.toggle_cts_every(1, sim::kMillisecond);
     },
     [] {
         CTS_Check(1);
         const u8 bytes[4] = {1, 2, 3, 4};
         send_msg(bytes, 4);
     },
     0, {Awaited::CtsChange}},
    // Unpaced: the third byte waits for THR behind the second.
    {"send_msg", [](sim::ScriptedFarEnd&) {},
     [] {
         const u8 bytes[4] = {1, 2, 3, 4};
         send_msg(bytes, 4);
     },
     0, {Awaited::ThrEmpty}},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class LinkWaits : public LinkTest, public ::testing::WithParamInterface<Case> {
protected:
    void TearDown() override {
        machine.bus().detach(kBase[0]);
        LinkTest::TearDown();
    }
    std::unique_ptr<RecordingDevice> recorder;
};

}  // namespace

TEST_P(LinkWaits, EachWaitAsksForItsBitItsLimitAndTheAbortKey) {
    const Case& c = GetParam();
    ports(1, 4);  // 19200 baud: a byte waits in THR behind the one on the line
    recorder = std::make_unique<RecordingDevice>(uart_of(0));
    machine.bus().detach(kBase[0]);
    machine.bus().attach(kBase[0], recorder.get());
    machine.clock().advance(sim::kSecond / 2);
    c.arrange(*far[0]);
    s32 start = ticks_now();
    c.run();
    EXPECT_EQ(run.IOError, 0);
    std::set<Awaited> asked;
    for (const Wait& w : recorder->waits) {
        asked.insert(w.what);
        if (w.what == Awaited::ThrEmpty) {
            // No limit of its own, and the byte in hand is written even
            // after Esc.
            EXPECT_EQ(platform::kNoTickLimit, w.until_tick);
            EXPECT_FALSE(w.on_abort);
            continue;
        }
        EXPECT_TRUE(w.on_abort);
        // The receives wait while the tick count is before their deadline,
        // WaitCTS and a message's CTS change while it is not past it.
        s32 deadline = start + (c.seconds ? c.seconds * 18 : 90);
        EXPECT_EQ(w.what == Awaited::DataReady ? deadline : deadline + 1, w.until_tick);
    }
    EXPECT_EQ(c.expected, asked);
}

INSTANTIATE_TEST_SUITE_P(Operations, LinkWaits, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) {
                             return std::string(p.param.name);
                         });
