// send_msg: every byte to every port in turn, CTS pacing that runs on
// across messages, the 90-tick budget of a message.
#include "tests/uart/link_fixture.h"

namespace {

class SendMsg : public LinkTest {
protected:
    // For port k, the 1-based numbers (counted from the last clear of the
    // register log) of the bytes written after a look at MSR: the bytes
    // before which the sender waited for a CTS change.
    std::vector<int> paced_bytes(int k) {
        std::vector<int> out;
        int written = 0;
        bool looked = false;
        for (const sim::RegAccess& a : machine.register_log()) {
            if (a.base != kBase[k]) continue;
            if (a.offset == 6 && !a.write) looked = true;
            if (a.offset == 0 && a.write) {
                ++written;
                if (looked) out.push_back(written);
                looked = false;
            }
        }
        return out;
    }
    void send(std::vector<u8> bytes) { send_msg(bytes.data(), static_cast<s16>(bytes.size())); }
    // Let the last bytes leave the transmitters.
    void drain() { machine.clock().advance(20 * sim::kMillisecond); }
};

}  // namespace

TEST_F(SendMsg, EachByteGoesToEveryPortBeforeTheNext) {
    ports(3);
    send({0x10, 0x20, 0x30});
    drain();
    for (size_t k = 0; k < 3; ++k)
        EXPECT_EQ(far[k]->heard(), (std::vector<u8>{0x10, 0x20, 0x30})) << k;
    // Byte i leaves port 0, 1, 2 before byte i + 1 leaves any of them.
    for (size_t i = 0; i + 1 < 3; ++i)
        EXPECT_LT(far[2]->received()[i].at, far[0]->received()[i + 1].at);
    EXPECT_LT(far[0]->received()[0].at, far[1]->received()[0].at);
    EXPECT_EQ(run.IOError, 0);
}

TEST_F(SendMsg, AfterACtsWaitTheNextByteIsWrittenAheadWhileTheOneBeforeIsOnTheLine) {
    // A module that changes CTS once it has taken each odd byte, as the
    // module does. The byte after a CTS wait must not be written before that
    // change; the byte after it needs no wait and goes into THR while the
    // one before is still on the line, so that it follows back to back.
    ports(2);
    for (auto& f : far) {
        sim::ScriptedFarEnd* end = f.get();
        end->on_receive = [end](const sim::ScriptedFarEnd::Received& r) {
            if (end->received().size() % 2 == 1) end->toggle_cts_at(r.at);
        };
    }
    CTS_Check(2);
    machine.enable_register_log();
    send(std::vector<u8>(9, 0x55));
    drain();
    const sim::Nanos frame = sim::byte_time(115200), lead = sim::stop_bit_lead(115200);
    for (size_t k = 0; k < 2; ++k) {
        std::vector<sim::Nanos> written;
        for (const sim::RegAccess& a : machine.register_log())
            if (a.base == kBase[k] && a.offset == 0 && a.write) written.push_back(a.at);
        const auto& got = far[k]->received();
        ASSERT_EQ(written.size(), 9u) << k;
        ASSERT_EQ(got.size(), 9u) << k;
        for (size_t i = 1; i < got.size(); ++i) {
            sim::Nanos end_before = got[i - 1].at + lead;
            if (i % 2 == 1) {  // the 2nd, 4th, ... byte: after a CTS wait
                EXPECT_GE(written[i], got[i - 1].at) << k << " byte " << i + 1;
            } else {
                EXPECT_LT(written[i], end_before) << k << " byte " << i + 1;
                EXPECT_EQ(got[i].at + lead - frame, end_before) << k << " byte " << i + 1;
            }
        }
    }
    EXPECT_EQ(run.IOError, 0);
}

struct PacingStep {
    s8 pacing;  // CTS_Check before the message; -1: none
    int length;
    std::vector<int> paced;
};
struct PacingCase {
    const char* name;
    std::vector<PacingStep> steps;
};
void PrintTo(const PacingCase& c, std::ostream* os) { *os << c.name; }

const PacingCase kPacing[] = {
    {"2, then the next message goes on counting",
     {{2, 5, {2, 4}}, {-1, 5, {1, 3, 5}}, {-1, 1, {}}}},
    {"1: before every byte", {{1, 3, {1, 2, 3}}}},
    {"CTS_Check restarts the count", {{2, 1, {}}, {2, 2, {2}}, {2, 3, {2}}}},
    {"2 then 1: restart at 1", {{2, 1, {}}, {1, 2, {1, 2}}}},
    {"0: no pacing", {{0, 4, {}}}},
    {"an empty message moves nothing", {{2, 1, {}}, {-1, 0, {}}, {-1, 1, {1}}}},
};

class SendMsgPacing : public SendMsg, public ::testing::WithParamInterface<PacingCase> {};

TEST_P(SendMsgPacing, PacingWaitsBeforeEveryNthByteCountedAcrossMessages) {
    const PacingCase& c = GetParam();
    ports(1);
    // A module that always lets the sender go on: CTS has changed once it
    // took the last byte of the message before, and changes after each byte.
    far[0]->toggle_cts_at(0);
    far[0]->toggle_cts_every(1);
    machine.enable_register_log();
    for (const PacingStep& s : c.steps) {
        if (s.pacing >= 0) CTS_Check(s.pacing);
        machine.clear_register_log();
        send(std::vector<u8>(static_cast<size_t>(s.length), 0x55));
        EXPECT_EQ(paced_bytes(0), s.paced) << "message of " << s.length;
    }
    EXPECT_EQ(run.IOError, 0);
    EXPECT_EQ(row(1), "");
}

// Test names from the case names, letters and digits only.
INSTANTIATE_TEST_SUITE_P(Cases, SendMsgPacing, ::testing::ValuesIn(kPacing),
                         [](const ::testing::TestParamInfo<PacingCase>& p) {
                             std::string name;
                             for (const char* c = p.param.name; *c; ++c)
                                 if (isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

TEST_F(SendMsg, EmptyMessageWritesNothing) {
    ports(2);
    CTS_Check(2);
    machine.enable_register_log();
    send_msg(nullptr, 0);
    for (const sim::RegAccess& a : machine.register_log()) EXPECT_FALSE(a.write);
    EXPECT_EQ(uart.CheckCPT[0], 2);
    EXPECT_EQ(uart.CheckCPT[1], 2);
    EXPECT_EQ(row(1), "");
}

TEST_F(SendMsg, AModuleThatNeverTogglesCtsIsDroppedAfterTheBudget) {
    // Port 2 of 3 never changes CTS; the other two toggle after each byte.
    ports(3);
    far[0]->toggle_cts_every(1);
    far[2]->toggle_cts_every(1);
    CTS_Check(2);
    s32 start = ticks_now();
    send({1, 2, 3, 4, 5});
    drain();
    // The wait before byte 2 on port 2 ends at the first tick past the
    // 90-tick budget; the byte in hand still goes out.
    ASSERT_EQ(far[1]->received().size(), 2u);
    EXPECT_EQ(sim::tick_at(far[1]->received()[1].at), start + 91);
    EXPECT_EQ(run.IOError, 0x2);
    EXPECT_EQ(row(1), "Time out while waiting CTS change");
    EXPECT_EQ(row(2), "");
    // Port 3 comes after the old deadline but gets a new budget: served.
    EXPECT_EQ(far[0]->heard(), (std::vector<u8>{1, 2, 3, 4, 5}));
    EXPECT_EQ(far[2]->heard(), (std::vector<u8>{1, 2, 3, 4, 5}));
}

TEST_F(SendMsg, TheBudgetIsOneForTheWholeMessage) {
    // At 1200 baud a byte takes 8.3 ms: 90 ticks (4.94 s) carry about 600
    // bytes, and the port being served when the budget is spent fails.
    ports(2, 0);
    std::vector<u8> big(700, 0xAA);
    s32 start = ticks_now();
    send(big);
    drain();
    ASSERT_TRUE(run.IOError == 0x1 || run.IOError == 0x2) << run.IOError;
    size_t failed = run.IOError == 0x1 ? 0 : 1;
    EXPECT_EQ(row(1), "Time out while waiting CTS change");
    EXPECT_EQ(row(2), "");
    size_t sent = far[failed]->received().size();
    EXPECT_GT(sent, 590u);
    EXPECT_LT(sent, 610u);
    // Its last byte was written at the first tick past the budget.
    EXPECT_EQ(sim::tick_at(far[failed]->received().back().at - sim::byte_time(1200)), start + 91);
    // The other port runs on with the new budget to the end of the message.
    EXPECT_EQ(far[1 - failed]->received().size(), 700u);
}

TEST_F(SendMsg, EscFinishesTheByteInHandAndStops) {
    ports(2);
    Install_New_KBD_HDL();
    far[1]->toggle_cts_every(1);
    CTS_Check(1);  // a wait before every byte; port 1 never toggles
    machine.keyboard().press_at(sim::kSecond, 27);
    send({7, 8, 9});
    drain();
    // The wait on port 1 ended at the key; byte 1 went to both ports, the
    // second without waiting for its CTS change; nothing more.
    EXPECT_EQ(far[0]->heard(), std::vector<u8>{7});
    EXPECT_EQ(far[1]->heard(), std::vector<u8>{7});
    EXPECT_EQ(sim::tick_at(far[0]->received()[0].at), sim::tick_at(sim::kSecond));
    EXPECT_EQ(run.IOError, 0);
    EXPECT_EQ(row(1), "");
    Install_Old_KBD_HDL();
}

TEST_F(SendMsg, FailedPortsAreSkippedAndTheirCountersStill) {
    ports(2);
    far[1]->toggle_cts_every(1);
    CTS_Check(2);
    run.IOError = 0x1;
    send({1, 2, 3});
    drain();
    EXPECT_TRUE(far[0]->received().empty());
    EXPECT_EQ(far[1]->heard(), (std::vector<u8>{1, 2, 3}));
    EXPECT_EQ(uart.CheckCPT[0], 2);
    EXPECT_EQ(uart.CheckCPT[1], 1);
}
