// receive_ACK and receive_Type_Flash: one answer byte per port, one
// deadline per call, what each answer says, Esc.
#include "tests/uart/link_fixture.h"

namespace {

class Receive : public LinkTest {
protected:
    // A byte from port k's far end, complete in the UART at `at`.
    void answer(int k, u8 byte, sim::Nanos at) { uart_of(k).line().send(byte, 115200, at); }
};

}  // namespace

struct Answer {
    u8 byte;
    int column;  // 0: no text
    const char* text;
};

const Answer kAnswers[] = {
    {0x06, 0, ""},
    {0x15, 40, "21 received instead of ACK serial = 1."},
    {0x16, 55, "Block check sum error serial = 1."},
    {0x17, 55, "Global check sum error serial = 1."},
    {0x18, 55, "Write failure serial = 1."},
    {0x19, 55, "Unknown order received serial = 1."},
    {0x1A, 55, "End received serial = 1."},
    {0x00, 40, "0 received instead of ACK serial = 1."},
    {0xFF, 40, "255 received instead of ACK serial = 1."},
};

class ReceiveAnswer : public Receive, public ::testing::WithParamInterface<Answer> {};

TEST_P(ReceiveAnswer, EachAnswerByteWithItsTextAndPosition) {
    const Answer& c = GetParam();
    ports(1);
    answer(0, c.byte, 10 * sim::kMillisecond);
    receive_ACK(1);
    EXPECT_EQ(run.IOError, c.column ? 0x1 : 0x0);
    if (!c.column) {
        EXPECT_EQ(machine.screen().dump(), std::string(25, '\n'));
        return;
    }
    std::string text = c.text;
    // The text runs from its position on row 15, past column 80 onto
    // row 16 if it is long; no newline after it.
    std::string on_15 = text.substr(0, std::min<size_t>(text.size(), static_cast<size_t>(81 - c.column)));
    EXPECT_EQ(at(c.column, 15, static_cast<int>(on_15.size())), on_15);
    EXPECT_EQ(row(15).size(), static_cast<size_t>(c.column - 1) + on_15.size());
    EXPECT_EQ(row(16), text.substr(on_15.size()));
    EXPECT_EQ(machine.screen().row(), text.size() > on_15.size() ? 16 : 15);
}

INSTANTIATE_TEST_SUITE_P(Bytes, ReceiveAnswer, ::testing::ValuesIn(kAnswers),
                         [](const ::testing::TestParamInfo<Answer>& p) {
                             return "byte_" + std::to_string(int(p.param.byte));
                         });

TEST_F(Receive, MessagesOfTwoPortsAreWrittenOverOneAnother) {
    ports(2);
    answer(0, 0x18, 0);
    answer(1, 0x1A, 0);
    receive_ACK(1);
    EXPECT_EQ(run.IOError, 0x3);
    std::string first = "Write failure serial = 1.", second = "End received serial = 2.";
    EXPECT_EQ(row(15).substr(54), second + first.substr(second.size()));
}

// The time limits of the callers, N x 18 ticks each. The wait jumps to the
// deadline: a handful of LSR reads, not one per microsecond of the wait.
class ReceiveDeadline : public Receive, public ::testing::WithParamInterface<s8> {};

TEST_P(ReceiveDeadline, NoAnswerTimesOutAtTheDeadlineOfEachCaller) {
    const s8 seconds = GetParam();
    ports(1);
    s32 start = ticks_now();
    machine.enable_register_log();
    receive_ACK(seconds);
    EXPECT_EQ(ticks_now(), start + seconds * 18);
    EXPECT_LT(now() - sim::tick_start(start + seconds * 18), 10 * sim::kAccessCost);
    EXPECT_EQ(machine.register_log_dropped(), 0u);
    EXPECT_LE(lsr_reads(0), 4) << "the wait polled instead of waiting";
    EXPECT_EQ(run.IOError, 0x1);
    std::string text = "Time out while waiting Ack serial = 1.";
    EXPECT_EQ(at(55, 15, 26), text.substr(0, 26));
    EXPECT_EQ(row(16), text.substr(26));
    EXPECT_EQ(machine.screen().row(), 17);  // the newline
}

INSTANTIATE_TEST_SUITE_P(Seconds, ReceiveDeadline,
                         ::testing::Values(s8(1), s8(2), s8(5), s8(10), s8(60)),
                         [](const ::testing::TestParamInfo<s8>& p) {
                             return std::to_string(int(p.param)) + "s";
                         });

TEST_F(Receive, OneDeadlineForAllPorts) {
    // receive_ACK(1) is 18 ticks (0.989 s). Port 1 answers at 0.9 s; port 2
    // answered long before and is accepted; port 3's answer comes at 1.2 s,
    // within a second of its own wait but after the shared deadline.
    ports(3);
    answer(0, 0x06, 900 * sim::kMillisecond);
    answer(1, 0x06, 300 * sim::kMillisecond);
    answer(2, 0x06, 1200 * sim::kMillisecond);
    s32 start = ticks_now();
    receive_ACK(1);
    EXPECT_EQ(run.IOError, 0x4);
    EXPECT_EQ(ticks_now(), start + 18);
    EXPECT_EQ(at(55, 15, 26), "Time out while waiting Ack");
    EXPECT_EQ(row(16), " serial = 3.");
}

TEST_F(Receive, APortReachedAfterTheDeadlineIsPolledOnce) {
    ports(3);
    answer(1, 0x06, 100 * sim::kMillisecond);  // waiting in the UART by then
    machine.enable_register_log();
    receive_ACK(1);  // port 1 never answers and uses the whole second
    EXPECT_EQ(run.IOError, 0x5);
    EXPECT_EQ(lsr_reads(1), 1);
    EXPECT_EQ(lsr_reads(2), 1);
    EXPECT_EQ(row(16), " serial = 3.");
}

TEST_F(Receive, OnlyOneBytePerPortIsRead) {
    ports(1);
    far[0]->send_at(0, {0x06, 0x16});
    receive_ACK(1);
    EXPECT_EQ(run.IOError, 0);
    receive_ACK(1);  // the second byte is the next call's answer
    EXPECT_EQ(run.IOError, 0x1);
    EXPECT_EQ(at(55, 15, 26), "Block check sum error seri");
    EXPECT_EQ(row(16), "al = 1.");
}

TEST_F(Receive, FailedPortsAreSkippedAndAllFailedReturnsAtOnce) {
    ports(2);
    run.IOError = 0x3;
    machine.enable_register_log();
    sim::Nanos t0 = now();
    receive_ACK(60);
    EXPECT_LT(now() - t0, 10 * sim::kAccessCost);
    EXPECT_EQ(lsr_reads(0) + lsr_reads(1), 0);
    EXPECT_EQ(machine.screen().dump(), std::string(25, '\n'));
}

TEST_F(Receive, EscEndsTheWaitWithoutMessageAndLaterPortsArePolledOnce) {
    // Esc while port 1 waits: no time-out message; port 1 fails; port 2's
    // waiting answer is taken as usual; port 3 has none and fails silently.
    ports(3);
    Install_New_KBD_HDL();
    answer(1, 0x06, 100 * sim::kMillisecond);
    machine.keyboard().press_at(500 * sim::kMillisecond, 27);
    machine.enable_register_log();
    receive_ACK(5);
    EXPECT_EQ(run.IOError, 0x5);
    EXPECT_LT(now(), 500 * sim::kMillisecond + 20 * sim::kAccessCost);
    EXPECT_EQ(lsr_reads(1), 1);
    EXPECT_EQ(lsr_reads(2), 1);
    EXPECT_EQ(machine.screen().dump(), std::string(25, '\n'));
    Install_Old_KBD_HDL();
}

TEST_F(Receive, TypeFlashReturnsTheByte) {
    ports(2);
    answer(1, 0x04, 300 * sim::kMillisecond);
    EXPECT_EQ(receive_Type_Flash(1, 2), 0x04);
    EXPECT_LT(now(), 300 * sim::kMillisecond + 10 * sim::kAccessCost);
    EXPECT_EQ(run.IOError, 0);
}

TEST_F(Receive, TypeFlashTimesOutAtItsDeadline) {
    ports(1);
    s32 start = ticks_now();
    EXPECT_EQ(receive_Type_Flash(0, 2), -1);
    EXPECT_EQ(ticks_now(), start + 36);
    EXPECT_EQ(run.IOError, 0x1);
    EXPECT_EQ(row(1), "Time out while waiting Type of Flash");
    EXPECT_EQ(machine.screen().row(), 2);
}

TEST_F(Receive, TypeFlashOnAFailedPortReturnsZeroAtOnce) {
    ports(2);
    run.IOError = 0x2;
    answer(1, 0x04, 0);
    machine.enable_register_log();
    sim::Nanos t0 = now();
    EXPECT_EQ(receive_Type_Flash(1, 2), 0);
    EXPECT_EQ(lsr_reads(1), 0);
    EXPECT_LT(now() - t0, 3 * sim::kAccessCost);
    EXPECT_EQ(row(1), "");
}

TEST_F(Receive, TypeFlashEscFailsThePortWithoutMessage) {
    ports(1);
    Install_New_KBD_HDL();
    machine.keyboard().press_at(sim::kSecond, 27);
    EXPECT_EQ(receive_Type_Flash(0, 2), -1);
    EXPECT_LT(now(), sim::kSecond + 10 * sim::kAccessCost);
    EXPECT_EQ(run.IOError, 0x1);
    EXPECT_EQ(row(1), "");
    Install_Old_KBD_HDL();
}
