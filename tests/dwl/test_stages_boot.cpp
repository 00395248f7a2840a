// The boot stages on simulated lines: the configuration record, the
// downloader records with their progress character, the speed byte and the
// start record.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dwl/pc_dwl.h"
#include "sim_rig.h"
#include "tests/support/line_bytes.h"
#include "uart/pc_uart.h"

namespace {

using testsupport::Bytes;
using testsupport::framed;

// Byte i is seed + 7 * i modulo 256: a seed of 0x40 gives 0x40, 0x47, 0x4E. Because 7 is odd, the
// values come round again after 256 bytes, so the few 32-byte records checked below all differ,
// and one sent twice or out of order shows.
Bytes file_bytes(size_t n, u8 seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<u8>(seed + i * 7);
    return b;
}

std::string as_string(const Bytes& b) { return std::string(b.begin(), b.end()); }

// One call of Send_Conf and what has to arrive: the single format byte first, then the framed
// configuration record with its length and check byte.
struct ConfRecordCase {
    s8 speed;
    u32 memory;
    u8 format;
    Bytes record;
};
// The last byte is the XOR of those before it, length included. For speed 7: 06^53=55, ^07=52,
// ^50=02, ^00=02, ^54=56, ^01=57. Speed is the one field that varies, so it alone changes the
// check byte. Memory shows in the format byte, of which only the low 8 bits go out: 0x1234 gives
// 0x34.
const ConfRecordCase kConfRecordRows[] = {
    {7, 9, 0x09, {0x06, 0x53, 0x07, 0x50, 0x00, 0x54, 0x01, 0x57}},
    {0, 9, 0x09, {0x06, 0x53, 0x00, 0x50, 0x00, 0x54, 0x01, 0x50}},
    {8, 0x20, 0x20, {0x06, 0x53, 0x08, 0x50, 0x00, 0x54, 0x01, 0x58}},
    {9, 9, 0x09, {0x06, 0x53, 0x08, 0x50, 0x00, 0x54, 0x01, 0x58}},       // above 8: sent as 8
    {7, 0x1234, 0x34, {0x06, 0x53, 0x07, 0x50, 0x00, 0x54, 0x01, 0x57}},  // "-M 1234"
};

void PrintTo(const ConfRecordCase& c, std::ostream* os) {
    *os << "speed " << int(c.speed) << " memory " << c.memory;
}

class ConfRecord : public ::testing::TestWithParam<ConfRecordCase> {};

TEST_P(ConfRecord, FormatByteThenConfigurationRecordAt2400) {
    const ConfRecordCase& c = GetParam();
    SimRig rig(2);
    run.MemoryCnf = c.memory;
    Send_Conf(c.speed);
    for (int k = 0; k < 2; ++k) {
        std::vector<ModuleMessage> msgs = rig.messages(k);
        ASSERT_EQ(msgs.size(), 2u);
        EXPECT_EQ(msgs[0].bytes, Bytes{c.format});
        EXPECT_EQ(msgs[0].baud, 2400u);
        EXPECT_EQ(msgs[1].bytes, c.record);
        EXPECT_EQ(msgs[1].baud, 2400u);
    }
    EXPECT_EQ(run.IOError, 0);
}

INSTANTIATE_TEST_SUITE_P(SendConf, ConfRecord, ::testing::ValuesIn(kConfRecordRows));

TEST(SendConf, ModuleThatDoesNotAnswerIsDropped) {
    SimRig rig(3, "module 2\nfault conf silent\n");
    sim::Nanos start = rig.now();
    Send_Conf(7);
    EXPECT_EQ(run.IOError, 0x2);
    // One second for all the answers.
    EXPECT_LT(rig.now() - start, 2 * sim::kSecond);
    EXPECT_EQ(rig.messages(2, {Stage::Conf}).size(), 1u);
}

// Sends a downloader of n bytes at the speed to two modules; checks the
// records, their rate and the end record (a module given no program has
// nothing to start, and says so by stopping).
u8 module_speed(s8 speed) { return static_cast<u8>(std::min<int>(speed, kLastSpeedIndex)); }

void check_transfer(size_t n, s8 speed, u32 baud) {
    SCOPED_TRACE(testing::Message() << n << " bytes at speed " << int(speed));
    SimRig rig(2);
    Bytes content = file_bytes(n, 0x40);
    write_file("dwltgt.bin", as_string(content));
    rig.start_modules_at(Stage::Downloader, module_speed(speed));
    Send_Downloader(speed, "dwltgt.bin");
    rig.settle();

    size_t records = (n + 31) / 32;
    for (int k = 0; k < 2; ++k) {
        std::vector<ModuleMessage> msgs =
            rig.messages(k, {Stage::Downloader, Stage::DownloaderEnd});
        ASSERT_EQ(msgs.size(), records + 1);
        for (size_t r = 0; r < records; ++r) {
            size_t len = std::min<size_t>(32, n - 32 * r);
            auto from = content.begin() + static_cast<std::ptrdiff_t>(32 * r);
            Bytes data(from, from + static_cast<std::ptrdiff_t>(len));
            EXPECT_EQ(msgs[r].bytes, framed(data)) << "record " << r;
            EXPECT_EQ(msgs[r].baud, baud);
        }
        EXPECT_EQ(msgs.back().bytes, (Bytes{0x00, 0x00}));
        EXPECT_EQ(rig.module(k).stopped(), n == 0);
        EXPECT_FALSE(testsupport::took_stray_bytes(rig.module(k)));
    }
    EXPECT_EQ(run.IOError, 0);
    EXPECT_EQ(rig.screen_log.progress.size(), records);
    if (records == 0) {
        EXPECT_EQ(rig.screen().cell(35, 9), ' ');
    }
}

// The sizes cover a last record of one byte (33), no short record at all (96) and a remainder of 8
// bytes (40).
TEST(SendDownloader, RecordsOf32BytesAndAShortLastOne) {
    check_transfer(33, 7, 115200);
    check_transfer(96, 7, 115200);
    check_transfer(40, 8, 230400);
    check_transfer(40, 9, 230400);  // above 8: the rate of index 8
}

TEST(SendDownloader, EmptyFileSendsTheEndRecordOnly) { check_transfer(0, 7, 115200); }

struct DownloaderProgressCase {
    s8 speed;
    int records;
    std::string chars;
};
const DownloaderProgressCase kDownloaderProgressRows[] = {
    {0, 6, "/-\\|/-"},  // every record at 1200 baud
    {7, 45, std::string(22, '/') + std::string(22, '-') + "\\"},
    {2, 15, "///////-------\\"},
};

void PrintTo(const DownloaderProgressCase& c, std::ostream* os) { *os << int(c.speed); }

class DownloaderProgress : public ::testing::TestWithParam<DownloaderProgressCase> {};

TEST_P(DownloaderProgress, ProgressCharacterTurnsEvery3SpeedPlus1Records) {
    const DownloaderProgressCase& c = GetParam();
    SimRig rig(1);
    rig.start_modules_at(Stage::Downloader, static_cast<u8>(c.speed));
    write_file("dwltgt.bin", as_string(file_bytes(static_cast<size_t>(32 * c.records), 1)));
    Send_Downloader(c.speed, "dwltgt.bin");
    std::string got;
    for (const std::string& t : rig.screen_log.progress) got += t;
    EXPECT_EQ(got, c.chars);
    EXPECT_EQ(rig.screen().text(34, 9, 3), std::string(" ") + c.chars.back() + " ");
    EXPECT_EQ(run.IOError, 0);
}

INSTANTIATE_TEST_SUITE_P(SendDownloader, DownloaderProgress,
                         ::testing::ValuesIn(kDownloaderProgressRows));

// The parameter is a file name. One name fails when it is opened, the other when it is read, and
// both must end in the same way.
class UnreadableDownloader : public ::testing::TestWithParam<const char*> {};

TEST_P(UnreadableDownloader, UnreadableFileDropsEveryModule) {
    const char* name = GetParam();
    SimRig rig(2);
    mkdir("adir", 0755);  // opens, but cannot be read
    rig.start_modules_at(Stage::Downloader);
    Send_Downloader(7, name);
    rig.settle();
    EXPECT_EQ(run.IOError, 0x3);
    // No end record: a module must not start a downloader it did not get.
    EXPECT_TRUE(rig.messages(0).empty());
    EXPECT_TRUE(rig.messages(1).empty());
    EXPECT_NE(rig.screen().dump().find(name), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(SendDownloader, UnreadableDownloader,
                         ::testing::Values("missing.bin", "adir"));

TEST(SendDownloader, EscStopsTheRecordLoop) {
    SimRig rig(2);
    write_file("dwltgt.bin", as_string(file_bytes(320, 3)));
    rig.start_modules_at(Stage::Downloader);
    // Esc is pressed as the first record has arrived, before its answer.
    int records_seen = 0;
    rig.module(0).set_observer([&records_seen](Stage stage, int, sim::Nanos) {
        if (stage == Stage::Downloader && ++records_seen == 1) EscPressed = 1;
    });
    Send_Downloader(7, "dwltgt.bin");
    rig.settle();
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(rig.messages(k, {Stage::Downloader}).size(), 1u);  // no second record
        EXPECT_TRUE(rig.messages(k, {Stage::DownloaderEnd}).empty());
    }
    EXPECT_EQ(records_seen, 1);
}

class SpeedByte : public ::testing::TestWithParam<int> {};  // the speed index

TEST_P(SpeedByte, SpeedIndexAt1200AfterCts) {
    const s8 speed = static_cast<s8>(GetParam());
    SimRig rig(2);
    rig.start_modules_at(Stage::Speed, static_cast<u8>(speed));
    Send_Speed(speed);
    for (int k = 0; k < 2; ++k) {
        std::vector<ModuleMessage> msgs = rig.messages(k);
        ASSERT_EQ(msgs.size(), 1u);
        EXPECT_EQ(msgs[0].bytes, Bytes{static_cast<u8>(speed)});
        EXPECT_EQ(msgs[0].baud, 1200u);
        EXPECT_FALSE(rig.module(k).stopped());  // the speed it was configured for
    }
    EXPECT_EQ(run.IOError, 0);
}

INSTANTIATE_TEST_SUITE_P(SendSpeed, SpeedByte, ::testing::Values(0, 7, 8));

TEST(SendSpeed, ModuleWithoutCtsIsDroppedBeforeTheByte) {
    SimRig rig(2, "module 1\nfault downloader-end no-cts\n");
    rig.start_modules_at(Stage::Speed);
    Send_Speed(7);
    EXPECT_EQ(run.IOError, 0x1);
    EXPECT_TRUE(rig.messages(0).empty());
    EXPECT_EQ(rig.messages(1).size(), 1u);
    EXPECT_NE(rig.screen().dump().find("Time out CTS serial 1."), std::string::npos);
}

class SendStart : public ::testing::Test {
protected:
    Bytes start_record(SimRig& rig, s8 speed, s8 command) {
        rig.start_modules_at(Stage::Start, static_cast<u8>(speed));
        Send_Start(speed, command);
        rig.settle();
        std::vector<ModuleMessage> msgs = rig.messages(0, {Stage::Start});
        EXPECT_EQ(msgs.size(), 1u);
        return msgs.empty() ? Bytes(180) : msgs[0].bytes;
    }
};

TEST_F(SendStart, TaggedFieldsOfTheRunOptions) {
    SimRig rig(1);
    run.LocateAddress = 0x120000;
    run.GPIO = 0xA5;
    run.EraseAll = 1;
    run.EraseObj = 2;
    run.InitLock = 4;
    run.Reset = 1;
    run.Custom = 15;
    Bytes rec = start_record(rig, 7, 5);
    ASSERT_EQ(rec.size(), 180u);
    EXPECT_EQ(Bytes(rec.begin(), rec.begin() + 15),
              (Bytes{0xCC, 0x00, 0x00, 0x12, 0x00, 0x00, 0xBB, 0x07, 0x99, 0x00, 0xA5, 0x00, 0x88,
                     0x01, 0x77}));
    EXPECT_EQ(Bytes(rec.begin() + 175, rec.end()), (Bytes{0x00, 0x66, 15, 0xAA, 5}));
    EXPECT_EQ(rig.messages(0, {Stage::Start})[0].baud, 115200u);
    EXPECT_TRUE(rig.module(0).has_start_record());  // its tags as the module checks them
    EXPECT_EQ(rig.screen().text(1, 6, 21), "Speed       = 115200 ");
    EXPECT_EQ(uart.CheckCTS, 2);
    EXPECT_EQ(run.IOError, 0);
}

TEST_F(SendStart, FieldByteOrder) {
    SimRig rig(1);
    run.LocateAddress = 0x12345678;  // least significant byte first
    run.GPIO = 0xBEEF;               // most significant byte first
    run.EraseObj = 2;
    Bytes rec = start_record(rig, 4, 6);
    EXPECT_EQ(Bytes(rec.begin(), rec.begin() + 14),
              (Bytes{0xCC, 0x78, 0x56, 0x34, 0x12, 0x00, 0xBB, 0x02, 0x99, 0xBE, 0xEF, 0x00, 0x88,
                     0x00}));
    EXPECT_EQ(rec[179], 6);
    EXPECT_EQ(rig.messages(0, {Stage::Start})[0].baud, 19200u);
    EXPECT_EQ(rig.module(0).start_record().locate, 0x12345678u);
    EXPECT_EQ(rig.module(0).start_record().gpio, 0xBEEF);
    EXPECT_EQ(rig.screen().text(1, 6, 20), "Speed       = 19200 ");
}

TEST_F(SendStart, RandomBytesDifferBetweenRunsInDifferentSeconds) {
    // Builds a new rig for each record and sets its clock before the record is made, so the epoch
    // is the one input that changes between calls.
    auto record_at = [this](s32 epoch) {
        SimRig rig(1);
        rig.machine.clock().set_epoch(epoch);
        return start_record(rig, 7, 5);
    };
    Bytes a = record_at(SimRig::kEpoch);
    Bytes b = record_at(SimRig::kEpoch + 1);
    Bytes a_again = record_at(SimRig::kEpoch);
    ASSERT_EQ(a.size(), 180u);
    ASSERT_EQ(b.size(), 180u);
    EXPECT_EQ(Bytes(a.begin(), a.begin() + 15), Bytes(b.begin(), b.begin() + 15));
    EXPECT_EQ(Bytes(a.begin() + 175, a.end()), Bytes(b.begin() + 175, b.end()));
    int differing = 0;
    for (size_t i = 15; i < 175; ++i) differing += a[i] != b[i];
    // Two unrelated random bytes are equal about once in 256, so nearly all 160 positions should
    // differ; 100 leaves a wide margin.
    EXPECT_GT(differing, 100);
    EXPECT_EQ(a, a_again);  // seeded from the clock, nothing else
    // Not a constant filler.
    int distinct[256] = {};
    int kinds = 0;
    // The counter is 0 only the first time a value turns up, so kinds counts distinct values. 160
    // random bytes hold about 119 of them on average, well above the 50 asked for.
    for (size_t i = 15; i < 175; ++i) kinds += distinct[a[i]]++ == 0;
    EXPECT_GT(kinds, 50);
}

TEST(SendStartCts, ModuleWithoutCtsGetsNoStartRecord) {
    SimRig rig(2, "module 1\nfault speed no-cts\n");
    rig.start_modules_at(Stage::Start);
    sim::Nanos start = rig.now();
    Send_Start(7, 5);
    rig.settle();
    EXPECT_EQ(run.IOError, 0x1);
    EXPECT_TRUE(rig.messages(0).empty());
    EXPECT_EQ(rig.messages(1, {Stage::Start}).size(), 1u);
    // 20 seconds for CTS.
    EXPECT_GE(rig.now() - start, 19 * sim::kSecond);
    EXPECT_LT(rig.now() - start, 21 * sim::kSecond);
}

}  // namespace
