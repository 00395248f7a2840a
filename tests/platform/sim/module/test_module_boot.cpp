// The module simulator's boot code and downloader start: the memory format
// byte and the configuration record at 2400 baud, the downloader records,
// the speed byte at 1200 baud, CTS, the start record and its pacing.
#include "module_support.h"

using namespace modtest;
using modsim::Stage;

namespace {

// One row of the table: the record goes out after the format byte, and any answer other than 0x06
// also means the module has to be stopped.
struct ConfCase {
    const char* name;
    Bytes record;
    int answer;  // -1: none
};

TEST(ModuleBoot, ConfigurationRecordIsVerified) {
    Bytes bad_check = conf_record(7);
    // The last byte is the XOR of the seven before it, 0x57 for speed 7, so flipping bit 0 gives
    // 0x56 and leaves the contents valid. This row therefore tests the check byte alone.
    bad_check[7] ^= 1;
    // Here 0x50 has become 0x51 and the check byte follows it, 0x57 to 0x56. The sum is right, so
    // the 0x19 answer comes from the contents and not from the check.
    Bytes bad_fixed = {0x06, 0x53, 0x07, 0x51, 0x00, 0x54, 0x01, 0x56};
    // Index 9 is one past the fastest speed, 8, and 0x59 is the matching check byte, so again the
    // contents alone are at fault.
    Bytes bad_speed = {0x06, 0x53, 0x09, 0x50, 0x00, 0x54, 0x01, 0x59};
    const ConfCase cases[] = {
        {"speed 7", conf_record(7), 0x06},     {"speed 0", conf_record(0), 0x06},
        {"speed 8", conf_record(8), 0x06},     {"check byte wrong", bad_check, 0x16},
        {"fixed byte wrong", bad_fixed, 0x19}, {"speed index 9", bad_speed, 0x19},
    };
    for (const ConfCase& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleHarness h;
        // A format byte other than the usual 0x09, so that the log line below proves the received
        // value was recorded.
        h.send({0x34}, 2400);
        h.send(c.record, 2400);
        Nanos arrived = 0;
        EXPECT_EQ(h.answer(100 * kMs, &arrived), c.answer);
        EXPECT_EQ(h.module().stopped(), c.answer != 0x06);
        // The size is asserted before element 0 is read, because indexing an empty vector would be
        // undefined.
        ASSERT_EQ(h.logged("format").size(), 1u);
        EXPECT_EQ(h.logged("format")[0], "34");
        EXPECT_EQ(h.logged("conf").size(), 1u);
    }
}

TEST(ModuleBoot, AnswerTakesItsBitTimesPlusTheConfiguredDelay) {
    for (Nanos delay : {Nanos(0), 400 * kMs}) {
        modsim::ModuleConfig config;
        config.answer_delay[static_cast<int>(Stage::Conf)] = delay;
        ModuleHarness h(config);
        h.send({0x09}, 2400);
        h.send(conf_record(7), 2400);
        // send() leaves the clock at the end of the last byte's stop bit, so this is the moment
        // the module has the complete record.
        Nanos sent = h.now();
        Nanos arrived = 0;
        // The limit is raised to a second because the default of 100 ms would run out before the
        // 400 ms delay.
        ASSERT_EQ(h.answer(sim::kSecond, &arrived), 0x06);
        EXPECT_EQ(arrived - sent, delay + sim::byte_time(2400));
    }
}

TEST(ModuleBoot, ConfigurationAtAnotherRateIsGarbledAndNotAcknowledged) {
    ModuleHarness h;
    h.host_rate(9600);
    h.send({0x09}, 9600);
    h.send(conf_record(7), 9600);
    // A garbled record may draw some other byte or nothing at all (-1). The test accepts both and
    // excludes just the acknowledgement.
    int a = h.answer(sim::kSecond);
    EXPECT_NE(a, 0x06);
    EXPECT_NE(h.module().log().text().find("# garbled"), std::string::npos);
}

TEST(ModuleBoot, DownloaderRecordsAreCheckedAndLoaded) {
    ModuleHarness h;
    h.send({0x09}, 2400);
    h.send(conf_record(7), 2400);
    ASSERT_EQ(h.answer(), 0x06);
    // The rate changes after the 0x06 has been read, since that answer still travels at 2400 baud
    // while the following ones come at the working speed.
    h.host_rate(kWorking);
    // A full record of 32 data bytes and a short one, so the loaded program has to be joined from
    // records of different lengths.
    Bytes first(32), second = {0xA1, 0xA2, 0xA3};
    for (size_t i = 0; i < 32; ++i) first[i] = static_cast<u8>(0x40 + i);
    h.send(framed(first), kWorking);
    EXPECT_EQ(h.answer(), 0x06);
    h.send(framed(second), kWorking);
    EXPECT_EQ(h.answer(), 0x06);
    EXPECT_FALSE(h.cts());
    h.send({0x00, 0x00}, kWorking);
    // Waiting for an answer that does not come also moves the clock on 10 ms, which gives the
    // downloader time to start before CTS is read.
    EXPECT_EQ(h.answer(10 * kMs), -1) << "the end record is not answered";
    EXPECT_TRUE(h.cts()) << "the downloader raises CTS";

    // The program holds the data bytes alone, 32 + 3 = 35, without the length and check byte of
    // either record.
    Bytes loaded = first;
    loaded.insert(loaded.end(), second.begin(), second.end());
    EXPECT_EQ(h.module().program(), loaded);
    ASSERT_EQ(h.logged("downloader").size(), 2u);
    // The check byte covers the length too: 03 ^ A1 ^ A2 ^ A3 = A3, which is why A3 appears twice.
    EXPECT_EQ(h.logged("downloader")[1], "03 A1 A2 A3 A3");
    EXPECT_EQ(h.logged("downloader-end"), std::vector<std::string>{"00 00"});
}

TEST(ModuleBoot, FaultyDownloaderRecordsAreRefused) {
    struct Case {
        const char* name;
        Bytes record;
        int answer;
    };
    Bytes bad_check = framed({1, 2, 3});
    bad_check.back() ^= 0x80;
    // The 33-byte record is framed correctly, so it is refused for exceeding 32 data bytes and not
    // for its check byte.
    const Case cases[] = {
        {"check byte", bad_check, 0x16},
        {"33 data bytes", framed(Bytes(33, 0x55)), 0x19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleHarness h;
        h.send({0x09}, 2400);
        h.send(conf_record(7), 2400);
        ASSERT_EQ(h.answer(), 0x06);
        h.host_rate(kWorking);
        h.send(c.record, kWorking);
        EXPECT_EQ(h.answer(), c.answer);
        EXPECT_TRUE(h.module().stopped());
        // With a running module this end record would start the downloader and raise CTS, so CTS
        // staying down for a second shows that the stop is lasting.
        h.send({0x00, 0x00}, kWorking);
        EXPECT_FALSE(h.cts_after(sim::kSecond)) << "a stopped module starts nothing";
    }
}

TEST(ModuleBoot, DownloaderCtsRaiseFollowsTheScenario) {
    modsim::ModuleConfig late;
    late.cts_delay[static_cast<int>(Stage::DownloaderEnd)] = 3 * sim::kSecond;
    modsim::ModuleConfig never;
    // The fault applies to the first occurrence of the stage, counted from 1.
    never.faults.push_back({Stage::DownloaderEnd, 1, modsim::FaultKind::NoCts, 0});
    for (bool is_late : {true, false}) {
        SCOPED_TRACE(is_late ? "late" : "never");
        ModuleHarness h(is_late ? late : never);
        h.send({0x09}, 2400);
        h.send(conf_record(7), 2400);
        ASSERT_EQ(h.answer(), 0x06);
        h.host_rate(kWorking);
        h.send(framed({1, 2, 3}), kWorking);
        ASSERT_EQ(h.answer(), 0x06);
        h.send({0, 0}, kWorking);
        // The two waits add up: CTS is looked at 2.9 s and then 3.1 s after the end record, on
        // either side of the 3 s delay.
        EXPECT_FALSE(h.cts_after(2900 * kMs));
        EXPECT_EQ(h.cts_after(200 * kMs), is_late);
    }
}

// Up to the speed byte, which the test sends itself.
void to_speed_byte(ModuleHarness& h, u8 conf_speed) {
    // The ASSERTs below leave just this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // end the test as well.
    u32 rate = ModuleHarness::speed_rate(conf_speed);
    h.send({0x09}, 2400);
    h.send(conf_record(conf_speed), 2400);
    ASSERT_EQ(h.answer(), 0x06);
    h.host_rate(rate);
    h.send(framed({1, 2, 3}), rate);
    ASSERT_EQ(h.answer(), 0x06);
    h.send({0, 0}, rate);
    // The end record gets no answer, so CTS rising is the sign that the downloader runs and can
    // take the speed byte.
    ASSERT_TRUE(h.cts_after(kMs));
    // Set before the speed byte goes out, because its answer comes back at 1200 baud too.
    h.host_rate(1200);
}

TEST(ModuleBoot, SpeedByteAt1200BaudThenCtsAtTheWorkingSpeed) {
    ModuleHarness h;
    ASSERT_NO_FATAL_FAILURE(to_speed_byte(h, 7));
    h.send({7}, 1200);
    EXPECT_FALSE(h.cts()) << "CTS down while the downloader changes speed";
    Nanos sent = h.now();
    Nanos arrived = 0;
    ASSERT_EQ(h.answer(sim::kSecond, &arrived), 0x06);
    // One byte time at 1200 baud shows that the answer still uses the old rate; the working speed
    // applies after it.
    EXPECT_EQ(arrived - sent, sim::byte_time(1200));
    EXPECT_TRUE(h.cts_after(kMs));
    EXPECT_EQ(h.logged("speed"), std::vector<std::string>{"07"});
    // logged() returns just the third field, so the rate in the second field is looked for in the
    // raw log text.
    EXPECT_NE(h.module().log().text().find("speed\t1200\t07"), std::string::npos);
}

TEST(ModuleBoot, SpeedByteMustNameTheConfiguredSpeed) {
    ModuleHarness h;
    ASSERT_NO_FATAL_FAILURE(to_speed_byte(h, 7));
    // Index 6 is a valid speed, 57600, but the configuration record named 7, and this mismatch is
    // what draws 0x19.
    h.send({6}, 1200);
    EXPECT_EQ(h.answer(sim::kSecond), 0x19);
    EXPECT_TRUE(h.module().stopped());
}

TEST(ModuleBoot, SpeedByteSentAtTheWorkingRateIsNotUnderstood) {
    ModuleHarness h;
    ASSERT_NO_FATAL_FAILURE(to_speed_byte(h, 7));
    h.host_rate(kWorking);
    h.send({7}, kWorking);
    EXPECT_NE(h.answer(sim::kSecond), 0x06);
}

TEST(ModuleBoot, StartRecordBeforeCtsIsUpIsLost) {
    modsim::ModuleConfig config;
    // The answer to the speed byte takes about 8 ms and the 180-byte start record about 16 ms, so
    // the whole record passes well before CTS rises at 500 ms.
    config.cts_delay[static_cast<int>(Stage::Speed)] = 500 * kMs;
    ModuleHarness h(config);
    ASSERT_NO_FATAL_FAILURE(to_speed_byte(h, 7));
    h.send({7}, 1200);
    ASSERT_EQ(h.answer(), 0x06);
    h.host_rate(kWorking);
    h.send(start_record({}), kWorking);  // without waiting for CTS
    EXPECT_TRUE(h.logged("start").empty());
    EXPECT_NE(h.module().log().text().find("not ready"), std::string::npos);
    // The wait runs past the 500 ms at which CTS comes up, so the lost record is not taken up late
    // either.
    EXPECT_EQ(h.answer(sim::kSecond), -1) << "no FLASH type byte";
}

TEST(ModuleBoot, StartRecordIsDecoded) {
    ModuleHarness h;
    StartFields f;
    f.locate = 0x120000;
    f.erase = 7;
    f.gpio = 0xA5;
    f.reset = 1;
    f.custom = 15;
    // Bit 0 is clear, so this is no flash job and the module goes on to the parameter phase.
    f.flags = 6;
    ASSERT_NO_FATAL_FAILURE(h.boot(f));
    ASSERT_TRUE(h.module().has_start_record());
    const modsim::StartRecord& s = h.module().start_record();
    EXPECT_EQ(s.locate, 0x120000u);
    EXPECT_EQ(s.erase, 7);
    EXPECT_EQ(s.gpio, 0xA5);
    EXPECT_EQ(s.reset, 1);
    EXPECT_EQ(s.custom, 15);
    EXPECT_EQ(s.flags, 6);
    ASSERT_EQ(h.logged("start").size(), 1u);
    // Fourteen bytes in hex with spaces take 14 * 3 - 1 = 41 characters. The locate value is sent
    // low byte first (00 00 12 00), the GPIO value high byte first (00 A5).
    EXPECT_EQ(h.logged("start")[0].substr(0, 41), "CC 00 00 12 00 00 BB 07 99 00 A5 00 88 01");
    EXPECT_NE(h.module().log().text().find(
                  "# start: locate 0x120000, erase 07, GPIO 0x00A5, reset 1, custom 15, flags 06"),
              std::string::npos);
}

TEST(ModuleBoot, StartRecordWithAWrongTagStopsTheModule) {
    // The first seven offsets hold tags; 5 and 175 hold zeros between fields, which are verified
    // as well.
    for (size_t offset : {0u, 6u, 8u, 12u, 14u, 176u, 178u, 5u, 175u}) {
        SCOPED_TRACE(offset);
        ModuleHarness h;
        ASSERT_NO_FATAL_FAILURE(to_speed_byte(h, 7));
        h.send({7}, 1200);
        ASSERT_EQ(h.answer(), 0x06);
        h.host_rate(kWorking);
        ASSERT_TRUE(h.cts_after(kMs));
        Bytes r = start_record({});
        r[offset] ^= 0x01;
        h.send(r, kWorking);
        EXPECT_TRUE(h.module().stopped());
        EXPECT_EQ(h.answer(3 * sim::kSecond), -1) << "no FLASH type byte";
    }
}

TEST(ModuleBoot, PacingTogglesAfterEveryOddByteOfTheStartRecord) {
    ModuleHarness h;
    ASSERT_NO_FATAL_FAILURE(h.boot());
    // Each entry compares CTS just before and just after one byte, so 180 entries cover the record
    // exactly.
    ASSERT_EQ(h.start_changes.size(), 180u);
    // Bytes 1, 3, ..., 179 (indexes 0, 2, ...) are followed by a change;
    // the 180th by the CTS drop of the flash job's chip identification.
    for (size_t i = 0; i + 1 < 180; ++i)
        EXPECT_EQ(h.start_changes[i], i % 2 == 0) << "byte " << i + 1;
}

TEST(ModuleBoot, WorksAt230400Baud) {
    ModuleHarness h;
    // Speed 8 needs a rate the UART divisor cannot express, since 115200 / 230400 is 0 in
    // integers; host_rate() sets it directly instead.
    ASSERT_NO_FATAL_FAILURE(h.boot({}, 8));
    EXPECT_EQ(h.answer(), 4);
    EXPECT_EQ(h.logged("start").size(), 1u);
    EXPECT_NE(h.module().log().text().find("start\t230400\tCC"), std::string::npos);
}

}  // namespace
