// The module simulator's parameter phase: EEPROM parameter messages
// checked, answered and written into its EEPROM image, the end-of-download
// byte, and CTS changing once per byte.
#include "module_support.h"

using namespace modtest;

namespace {

// A module in the parameter phase of a parameter-only job.
class ModuleEeprom : public ::testing::Test {
protected:
    // Flags 6 has bit 0 clear (no flash job) and bit 1 set (parameters), so boot() ends with the
    // module waiting for parameter messages. A fatal failure here keeps the test body from
    // running.
    void SetUp() override {
        StartFields f;
        f.flags = 6;
        ASSERT_NO_FATAL_FAILURE(h.boot(f));
    }
    ModuleHarness h;
};

TEST_F(ModuleEeprom, EnteringThePhaseChangesCtsOnceThenEveryByte) {
    // The start record's 180th byte is even: the change after it is the
    // one that lets the sender's first byte go.
    EXPECT_TRUE(h.start_changes[179]);
    // Seven header bytes, four data bytes and a two-byte checksum make 13. Unlike the start
    // record, where every second byte is paced, each of them changes CTS.
    auto changes = h.send(eeprom_message(0x400C, {1, 2, 1, 2}), kWorking);
    EXPECT_EQ(changes, std::vector<bool>(13, true));
    EXPECT_EQ(h.answer(), 0x06);
}

TEST_F(ModuleEeprom, WorkedExamplesAreWrittenAtTheirOffsets) {
    // The id is sent low byte first: 0C 40 is 0x400C, class 4 at offset 12. The length byte is the
    // data length plus 6, and the last byte is the XOR of everything before it, 0x4C in the first
    // message.
    const Bytes messages[] = {
        {0x0E, 0x0A, 0x0C, 0x40, 0x04, 0x00, 0x00, 0x01, 0x02, 0x01, 0x02, 0x00, 0x4C},
        {0x0E, 0x0C, 0x64, 0x40, 0x06, 0x00, 0x00, 0x70, 0x11, 0x01, 0x00, 0x00, 0x00, 0x00, 0x40},
        {0x0E, 0x0E, 0xC8, 0x40, 0x08, 0x00, 0x00, 0x4D, 0x6F, 0x64, 0x65, 0x6D, 0x20, 0x41, 0x00,
         0x00, 0xAF},
    };
    for (const Bytes& m : messages) {
        h.send(m, kWorking);
        EXPECT_EQ(h.answer(), 0x06);
    }
    const auto& e = h.module().eeprom();
    EXPECT_EQ(Bytes(e.begin() + 12, e.begin() + 16), (Bytes{1, 2, 1, 2}));
    EXPECT_EQ(Bytes(e.begin() + 100, e.begin() + 106), (Bytes{0x70, 0x11, 1, 0, 0, 0}));
    // The eighth data byte is the terminating zero; it is left out of the comparison.
    EXPECT_EQ(std::string(e.begin() + 200, e.begin() + 207), "Modem A");
    EXPECT_EQ(e[11], 0xFF) << "the rest is untouched";
    ASSERT_EQ(h.logged("eeprom").size(), 3u);
    EXPECT_EQ(h.logged("eeprom")[0], "0E 0A 0C 40 04 00 00 01 02 01 02 00 4C");
}

TEST_F(ModuleEeprom, TableMessagesAreAnsweredButNotWritten) {
    // Request class 2 (write a table parameter) and 1 (read one).
    h.send({0x0E, 0x07, 0x45, 0x20, 0x01, 0x00, 0x00, 0x05, 0x00, 0x68}, kWorking);
    EXPECT_EQ(h.answer(), 0x06);
    h.send({0x0E, 0x07, 0x51, 0x10, 0x01, 0x00, 0x00, 0x00, 0x00, 0x49}, kWorking);
    EXPECT_EQ(h.answer(), 0x06);
    // Comparing the whole image catches a stray write at any offset.
    EXPECT_EQ(h.module().eeprom(), std::vector<u8>(modsim::kEepromBytes, 0xFF));
    EXPECT_EQ(h.logged("eeprom").size(), 2u);
}

TEST(ModuleEepromFaults, BadMessagesAreRefused) {
    struct Case {
        const char* name;
        Bytes message;
        int answer;
    };
    Bytes bad_sum = eeprom_message(0x4000, {1, 2});
    bad_sum.back() ^= 1;
    Bytes bad_length = eeprom_message(0x4000, {1, 2, 3, 4});
    bad_length[4] = 3;  // Length 3 against a length byte of 10
    // Changing Length from 4 to 3 alters the XOR by 4 ^ 3 = 7. The same change to the checksum
    // keeps it valid, so the disagreement of the two lengths is what gets refused.
    bad_length.back() ^= 4 ^ 3;
    const Case cases[] = {
        {"checksum", bad_sum, 0x16},
        {"length byte against Length", bad_length, 0x16},
        {"message code", {0x0F}, 0x16},
        {"request class 3", eeprom_message(0x3000, {1}), 0x19},
        {"write beyond the EEPROM", eeprom_message(0x4FFE, {1, 2, 3, 4}), 0x18},
    };
    // A new module for each case, because a refused message stops it for good.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleHarness h;
        StartFields f;
        f.flags = 6;
        ASSERT_NO_FATAL_FAILURE(h.boot(f));
        h.send(c.message, kWorking);
        EXPECT_EQ(h.answer(), c.answer);
        EXPECT_TRUE(h.module().stopped());
        // Nothing is written in part: the message at 0xFFE would have room for two of its four
        // bytes, yet those stay 0xFF too.
        EXPECT_EQ(h.module().eeprom(), std::vector<u8>(modsim::kEepromBytes, 0xFF));
    }
}

TEST_F(ModuleEeprom, OffsetIsTheLowTwelveBits) {
    // Class 4 is stripped and 0xFFC remains. Four bytes from there end exactly at 0xFFF, the last
    // offset that can be written.
    h.send(eeprom_message(0x4FFC, {9, 8, 7, 6}), kWorking);
    EXPECT_EQ(h.answer(), 0x06);
    EXPECT_EQ(h.module().eeprom()[0xFFC], 9);
    EXPECT_EQ(h.module().eeprom()[0xFFF], 6);
}

TEST_F(ModuleEeprom, EndOfDownloadIsLoggedAndNotAnswered) {
    // A message without data is still acknowledged.
    h.send(eeprom_message(0x4000, {}), kWorking);
    EXPECT_EQ(h.answer(), 0x06);
    h.send({0x1F}, kWorking);
    EXPECT_EQ(h.answer(sim::kSecond), -1);
    EXPECT_TRUE(h.module().finished());
    EXPECT_EQ(h.logged("eeprom-end"), std::vector<std::string>{"1F"});
}

TEST(ModuleEepromPacing, CtsStuckAtTheStartRecordWithholdsTheFirstChange) {
    modsim::ModuleConfig config;
    // boot() does not look at CTS after the start record, so it completes even though the fault
    // begins there.
    config.faults.push_back({modsim::Stage::Start, 1, modsim::FaultKind::CtsStuck, 0});
    ModuleHarness h(config);
    StartFields f;
    f.flags = 6;
    ASSERT_NO_FATAL_FAILURE(h.boot(f));
    EXPECT_FALSE(h.start_changes[179]);
    // send() does not wait for CTS, so all ten bytes still reach the module and show that none of
    // them changes it.
    EXPECT_EQ(ModuleHarness::count(h.send(eeprom_message(0x4000, {1}), kWorking)), 0);
}

}  // namespace
