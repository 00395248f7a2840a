// The poll-loop guess: a read of LSR or MSR right after a read of the same
// register is a loop's next turn, and only there does a port wait. Over a
// table of access sequences: the guess alone, and the port's LSR and MSR
// waits.
#include "platform/linux/poll_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/linux/fake_serial_sys.h"
#include "tests/platform/linux/port_rig.h"

namespace {

using Access = ls::PollLoopGuess::Access;

// An access sequence as letters: L an LSR read, M an MSR read, o any other
// access; and which of them repeat ('1') or not ('0').
struct LoopCase {
    const char* name;
    const char* accesses;
    const char* repeats;
};

Access access_of(char c) {
    return c == 'L' ? Access::LsrRead : c == 'M' ? Access::MsrRead : Access::Other;
}

const LoopCase kLoops[] = {
    {"lsr_loop", "LLL", "011"},
    {"msr_loop", "MMM", "011"},
    {"other_access_ends_the_loop", "LLoL", "0100"},
    {"the_other_register_ends_it", "LMLM", "0000"},
    {"msr_then_lsr_loops", "MMLL", "0101"},
    {"other_accesses_never_loop", "ooo", "000"},
};

class Guess : public ::testing::TestWithParam<LoopCase> {};

TEST_P(Guess, AReadRepeatingThePreviousOneIsALoopsNextTurn) {
    ls::PollLoopGuess guess;
    std::string got;
    for (const char* a = GetParam().accesses; *a; ++a)
        got += guess.repeats(access_of(*a)) ? '1' : '0';
    EXPECT_EQ(GetParam().repeats, got);
}

INSTANTIATE_TEST_SUITE_P(Sequences, Guess, ::testing::ValuesIn(kLoops),
                         [](const ::testing::TestParamInfo<LoopCase>& p) {
                             return std::string(p.param.name);
                         });

// On a port: the register accesses before a last LSR or MSR read, and
// whether that read waits: an LSR read in the kernel (a poll with a
// time-out) for input, an MSR read asleep until a CTS change may be there.
struct PortCase {
    const char* name;
    std::vector<u8> reads_before;  // register offsets read, in order
    bool writes_scr;               // then a write between them and the last read
    u8 last;                       // kLsr or kMsr
    bool waits;
};

class PortLoop : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortLoop, OnlyALoopsNextStatusReadWaits) {
    const PortCase& c = GetParam();
    FakeSerialSys sys;
    PortRig rig(sys);
    for (u8 offset : c.reads_before) (void)rig.bus().in(kBase + offset);
    if (c.writes_scr) rig.bus().out(kBase + uart_regs::kScr, 0x55);
    sys.poll_waits.clear();
    sys.sleeps.clear();
    u8 value = rig.bus().in(kBase + c.last);
    // Nothing came either way: no byte, no CTS change.
    EXPECT_EQ(0, value & (c.last == kLsr ? uart_regs::kLsrDataReady : uart_regs::kMsrDeltaCts));
    bool waited = !sys.sleeps.empty();
    for (int w : sys.poll_waits) waited = waited || w > 0;
    EXPECT_EQ(c.waits, waited);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, PortLoop,
    ::testing::Values(PortCase{"lsr_first_read", {}, false, kLsr, false},
                      PortCase{"lsr_after_an_lsr_read", {kLsr}, false, kLsr, true},
                      PortCase{"lsr_after_an_msr_read", {kLsr, kMsr}, false, kLsr, false},
                      PortCase{
                          "lsr_after_an_rbr_read", {kLsr, uart_regs::kRbr}, false, kLsr, false},
                      PortCase{"lsr_after_a_write", {kLsr}, true, kLsr, false},
                      PortCase{"msr_first_read", {}, false, kMsr, false},
                      PortCase{"msr_after_an_msr_read", {kMsr}, false, kMsr, true},
                      PortCase{"msr_after_an_lsr_read", {kMsr, kLsr}, false, kMsr, false},
                      PortCase{"msr_after_a_write", {kMsr}, true, kMsr, false}),
    [](const ::testing::TestParamInfo<PortCase>& p) { return std::string(p.param.name); });

}  // namespace
