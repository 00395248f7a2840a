// The image transfer and its completion on simulated lines: image records
// up to LastAddress, the size/date record and its alignment, the end
// record, and the global checksum.
#include <sys/time.h>

#include <ctime>
#include <string>
#include <vector>

#include "dwl/pc_dwl.h"
#include "sim_rig.h"
#include "uart/pc_uart.h"

namespace {

using Bytes = std::vector<u8>;

// The step of 31 is odd, so the 256 bytes of a block all differ, and i / 256 shifts each block by
// one: byte 0 is 0x00, byte 256 is 0x01. A record repeated, lost or sent out of order therefore
// shows in a comparison; the pattern itself repeats only after 65536 bytes.
Bytes image_bytes(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<u8>((i * 31 + i / 256) & 0xFF);
    return b;
}

// Writes the file and dates it at the given local time.
void write_dated(const std::string& name, const Bytes& content, int year, int month, int day,
                 int hour, int minute) {
    write_file(name, std::string(content.begin(), content.end()));
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = 30;
    // With -1 mktime works out itself whether summer time holds on that date; the 0 left by the
    // initializer would put summer dates an hour off.
    t.tm_isdst = -1;
    struct timeval times[2] = {{mktime(&t), 0}, {mktime(&t), 0}};
    // A fatal assertion needs a void function, and it leaves only this helper: the calling test
    // runs on after a failure here.
    ASSERT_EQ(utimes(name.c_str(), times), 0);
}

// The data bytes of a framed record, after checking its frame.
Bytes data_of(const Bytes& rec) {
    EXPECT_GE(rec.size(), 2u);
    // The first byte counts the data bytes alone; the length byte and the check byte make up the
    // other two.
    EXPECT_EQ(rec.size(), rec[0] + 2u);
    u8 check = 0;
    // The length byte is part of the XOR, and the loop stops before the check byte. The end record
    // 00 00 passes with length 0, check 0 and no data.
    for (size_t i = 0; i + 1 < rec.size(); ++i) check ^= rec[i];
    EXPECT_EQ(check, rec.back()) << "check byte";
    return Bytes(rec.begin() + 1, rec.end() - 1);
}

// The global checksum by its definition: the XOR of the stream's 4-byte
// groups, most significant byte first, a short last group padded with 0.
u32 xor_of_groups(const Bytes& stream) {
    u32 sum = 0;
    for (size_t i = 0; i < stream.size(); i += 4) {
        u32 group = 0;
        // Bytes 01 02 03 04 05 give the groups 01020304 and 05000000, so the sum is 04020304.
        for (size_t j = 0; j < 4; ++j)
            group = group << 8 | (i + j < stream.size() ? stream[i + j] : 0);
        sum ^= group;
    }
    return sum;
}

// GlobChkSum holds the most significant byte first, the order xor_of_groups uses, so the two
// results compare directly. The casts come before the shifts because a u8 would be promoted to a
// signed int.
u32 global_checksum() {
    return u32(xfer.GlobChkSum[0]) << 24 | u32(xfer.GlobChkSum[1]) << 16 |
           u32(xfer.GlobChkSum[2]) << 8 | xfer.GlobChkSum[3];
}

// Modules erasing their FLASH (the start record behind them, pacing on),
// each answering the erasure 3 s after the start unless the scenario says
// otherwise; or, from Stage::Binary, with the erasure answered.
class ImageRig {
public:
    // The scenario's text comes after the default line, so that an "erase" line of its own takes
    // the place of the 3 seconds.
    explicit ImageRig(int modules, const std::string& scenario = "", Stage from = Stage::Erase)
        : rig(modules, "erase 3\n" + scenario) {
        init_COM(7);
        CTS_Check(2);
        rig.start_modules_at(from);
    }

    // The messages of the image's stages module k received.
    std::vector<ModuleMessage> messages(int k) {
        // The checksum stage is left out: its four bytes carry no frame, which data_of would
        // reject, and they are not part of the stream the checksum covers.
        return rig.messages(k, {Stage::Binary, Stage::SizeDate, Stage::End});
    }
    // Their data bytes.
    std::vector<Bytes> records(int k) {
        // Each call checks the frames again through data_of. An end record appears here as an
        // empty entry.
        std::vector<Bytes> out;
        for (const ModuleMessage& m : messages(k)) out.push_back(data_of(m.bytes));
        return out;
    }
    std::vector<size_t> sizes(int k) {
        std::vector<size_t> out;
        for (const Bytes& r : records(k)) out.push_back(r.size());
        return out;
    }
    // The end record adds no bytes, so the stream is the same before and after Send_End.
    Bytes stream(int k) {
        Bytes out;
        for (const Bytes& r : records(k)) out.insert(out.end(), r.begin(), r.end());
        return out;
    }

    // The fixed date is the one the size/date tests expect as "031502 14:07".
    void send_image(const Bytes& content, u32 last_address) {
        write_dated("image.bin", content, 2002, 3, 15, 14, 7);
        Send_Binary("image.bin", last_address);
    }
    // Send_Size_Date with a trace log; returns what the trace got.
    std::string send_size_date() {
        // The log is opened for appending and closed again before it is read back.
        DosFile* trc = platform::dos_fopen("dwl.trc", "at");
        Send_Size_Date("image.bin", trc);
        platform::dos_fclose(trc);
        return rig.trace();
    }

    SimRig rig;
};

// The records are data lengths, without the two frame bytes.
struct ImageRecordsCase {
    const char* name;
    size_t size;
    u32 last_address;
    std::vector<size_t> records;
    u32 address;  // Address after Send_Binary
};
// In the cut row seven full records reach 896, which leaves 104 bytes up to LastAddress 1000.
// LastAddress 0 still lets the first record out at its full length, so Address ends beyond the
// limit there.
const ImageRecordsCase kImageRecordsRows[] = {
    {"300 bytes", 300, 1048572, {128, 128, 44}, 300},
    {"301 bytes", 301, 1048572, {128, 128, 45}, 301},
    {"whole records", 256, 1048572, {128, 128}, 256},
    {"one short record", 5, 1048572, {5}, 5},
    {"cut inside a record", 1100, 1000, {128, 128, 128, 128, 128, 128, 128, 104}, 1000},
    {"ends exactly at LastAddress", 1024, 1024, {128, 128, 128, 128, 128, 128, 128, 128}, 1024},
    {"LastAddress 0: the first record only", 1000, 0, {128}, 128},
    {"LastAddress 0, short first record", 101, 0, {101}, 101},
};

// GoogleTest finds PrintTo by the type's namespace, so it has to stay in the same one; failures
// then show the row's name.
void PrintTo(const ImageRecordsCase& c, std::ostream* os) { *os << c.name; }

class ImageRecords : public ::testing::TestWithParam<ImageRecordsCase> {};

TEST_P(ImageRecords, RecordsUpToTheEndOfTheImageOrLastAddress) {
    const ImageRecordsCase& c = GetParam();
    ImageRig t(2);
    Bytes content = image_bytes(c.size);
    t.send_image(content, c.last_address);

    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(t.sizes(k), c.records);
        Bytes stream = t.stream(k);
        // This compares only as many bytes as arrived; the record sizes checked above are what
        // catch a missing tail.
        EXPECT_EQ(stream, Bytes(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(stream.size())));
        EXPECT_EQ(global_checksum(), xor_of_groups(stream));
        for (const ModuleMessage& m : t.messages(k)) EXPECT_EQ(m.baud, 115200u);
    }
    EXPECT_EQ(xfer.Address, c.address);
    EXPECT_EQ(run.IOError, 0);
    EXPECT_EQ(t.rig.screen().text(1, 15, 22), "Flash ROM Programming.");
    // The running address, one record ahead, the last one on screen.
    char shown[16];
    // Address 1000 is shown as 3E8 with five blanks before it, filling the eight columns read from
    // the screen below.
    snprintf(shown, sizeof shown, "%8X", c.address);
    ASSERT_FALSE(t.rig.screen_log.progress.empty());
    EXPECT_EQ(t.rig.screen_log.progress.back(), shown);
    EXPECT_EQ(t.rig.screen().text(25, 15, 8), shown);
}

INSTANTIATE_TEST_SUITE_P(SendBinary, ImageRecords, ::testing::ValuesIn(kImageRecordsRows));

TEST(SendBinary, ImageLongerThanTheFlashStopsAtLastAddress) {
    ImageRig t(2);
    const u32 last = 1048572;
    Bytes content = image_bytes(1048576 + 300);
    t.send_image(content, last);
    std::vector<size_t> sizes = t.sizes(1);
    // 8191 full records reach offset 1048448, and the 124 bytes left up to LastAddress make record
    // 8192. The assertion also guards the index 8190 below.
    ASSERT_EQ(sizes.size(), 8192u);
    EXPECT_EQ(sizes[8190], 128u);  // up to offset 1048448
    EXPECT_EQ(sizes.back(), 124u);
    EXPECT_EQ(t.stream(0), Bytes(content.begin(), content.begin() + last));
    EXPECT_EQ(xfer.Address, last);
    EXPECT_EQ(run.IOError, 0);
}

TEST(SendBinary, WaitsForTheErasureBeforeTheFirstRecord) {
    ImageRig t(2, "erase 50\n");  // within the minute allowed
    sim::Nanos start = t.rig.now();
    t.send_image(image_bytes(10), 1048572);
    // The time is taken from the rig's clock, the one the scenario's delays run on.
    EXPECT_GE(t.rig.now() - start, 50 * sim::kSecond);
    EXPECT_EQ(run.IOError, 0);
    EXPECT_EQ(t.sizes(0), std::vector<size_t>{10});
}

TEST(SendBinary, ModuleThatDoesNotFinishErasingIsDropped) {
    // Scenarios number the modules from 1, while records() and sizes() count from 0. In IOError
    // module 1 is bit 0.
    ImageRig t(2, "module 1\nfault erase silent\nmodule 2\nerase 1\n");
    sim::Nanos start = t.rig.now();
    t.send_image(image_bytes(200), 1048572);
    EXPECT_EQ(run.IOError, 0x1);
    // Module 2 is ready after a second, yet its first record waits until module 1's time has run
    // out.
    EXPECT_GE(t.rig.now() - start, 59 * sim::kSecond);
    EXPECT_TRUE(t.records(0).empty());
    EXPECT_EQ(t.sizes(1), (std::vector<size_t>{128, 72}));
}

TEST(SendBinary, EmptyImageStillWaitsForTheErasure) {
    ImageRig t(1);
    sim::Nanos start = t.rig.now();
    t.send_image({}, 1048572);
    EXPECT_GE(t.rig.now() - start, 3 * sim::kSecond);
    EXPECT_TRUE(t.records(0).empty());
    EXPECT_EQ(xfer.Address, 0u);
    EXPECT_EQ(run.IOError, 0);
    // The size/date record begins the data stream, without fill.
    t.send_size_date();
    std::vector<Bytes> recs = t.records(0);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].size(), 28u);
    // The text is 14 characters long; the fifteenth is the first blank of its padding.
    EXPECT_EQ(std::string(recs[0].begin(), recs[0].begin() + 15), "0 031502 14:07 ");
    EXPECT_EQ(xfer.Address, 28u);
}

TEST(SendBinary, ModuleFailingARecordGetsNothingMore) {
    ImageRig t(2, "module 2\nfault binary 1 answer 16\n");
    t.send_image(image_bytes(600), 1048572);
    // Bit 1 stands for module 2. Its one record is the one it refused, while module 1 gets all 600
    // bytes: four times 128, then 88.
    EXPECT_EQ(run.IOError, 0x2);
    EXPECT_EQ(t.records(1).size(), 1u);
    EXPECT_EQ(t.sizes(0), (std::vector<size_t>{128, 128, 128, 128, 88}));
    EXPECT_EQ(t.rig.screen().text(55, 15, 21), "Block check sum error");
}

TEST(SendBinary, EscStopsTheRecordLoop) {
    ImageRig t(1);
    // Esc is pressed as the second record has arrived, before its answer.
    int records_seen = 0;
    t.rig.module(0).set_observer([&records_seen](Stage stage, int, sim::Nanos) {
        // The stage is tested first, so that only image records are counted. The whole image would
        // take 16 records.
        if (stage == Stage::Binary && ++records_seen == 2) EscPressed = 1;
    });
    t.send_image(image_bytes(2000), 1048572);
    EXPECT_EQ(t.records(0).size(), 2u);
    EXPECT_EQ(records_seen, 2);
}

TEST(SendBinary, UnreadableImageDropsEveryModule) {
    ImageRig t(2);
    Send_Binary("missing.bin", 1048572);
    // Both modules' bits are set, so the size/date call that follows has nobody left to send to.
    EXPECT_EQ(run.IOError, 0x3);
    EXPECT_TRUE(t.records(0).empty());
    Send_Size_Date("missing.bin", nullptr);
    EXPECT_TRUE(t.records(1).empty());
    EXPECT_NE(t.rig.screen().dump().find("missing.bin"), std::string::npos);
}

struct SizeDateAlignmentCase {
    size_t size;
    // The blanks needed to bring the image up to a multiple of 4: 301 leaves a remainder of 1 and
    // takes 3.
    size_t fill;
};
const SizeDateAlignmentCase kSizeDateAlignmentRows[] = {
    SizeDateAlignmentCase{300, 0}, SizeDateAlignmentCase{301, 3}, SizeDateAlignmentCase{302, 2},
    SizeDateAlignmentCase{303, 1}};

void PrintTo(const SizeDateAlignmentCase& c, std::ostream* os) { *os << c.size; }

class SizeDateAlignment : public ::testing::TestWithParam<SizeDateAlignmentCase> {};

TEST_P(SizeDateAlignment, RecordIsAlignedAfterTheImage) {
    const SizeDateAlignmentCase& c = GetParam();
    ImageRig t(1);
    Bytes content = image_bytes(c.size);
    t.send_image(content, 1048572);
    std::string trace = t.send_size_date();

    std::vector<Bytes> recs = t.records(0);
    ASSERT_GE(recs.size(), 1u);
    const Bytes& rec = recs.back();
    // The fill travels at the front of the size/date record itself, not in a record of its own.
    // The other 28 bytes are 27 of padded text and a closing NUL.
    ASSERT_EQ(rec.size(), 28 + c.fill);
    std::string expected = std::to_string(c.size) + " 031502 14:07";
    expected += std::string(27 - expected.size(), ' ');
    EXPECT_EQ(std::string(rec.begin(), rec.begin() + static_cast<std::ptrdiff_t>(c.fill)),
              std::string(c.fill, ' '));
    EXPECT_EQ(std::string(rec.begin() + static_cast<std::ptrdiff_t>(c.fill), rec.end()),
              expected + '\0');
    // The fill counts in the address: 301 + 3 + 28 = 332, again a multiple of 4.
    EXPECT_EQ(xfer.Address, c.size + c.fill + 28);
    // The trace gets the padded text without the fill and the NUL.
    EXPECT_EQ(trace, expected + "\n");

    // The checksum runs on over the size/date record.
    EXPECT_EQ(global_checksum(), xor_of_groups(t.stream(0)));
    EXPECT_EQ(run.IOError, 0);
}

INSTANTIATE_TEST_SUITE_P(SendSizeDate, SizeDateAlignment,
                         ::testing::ValuesIn(kSizeDateAlignmentRows));

struct SizeDateTextCase {
    size_t size;
    int year, month, day, hour, minute;
    std::string text;
};
// The date is month, day and two-digit year, the time is on the 24-hour clock, and all of these
// are zero-padded; the length is not. Blanks fill the text up to 27 characters.
const SizeDateTextCase kSizeDateTextRows[] = {
    {262144, 2002, 3, 15, 14, 7, "262144 031502 14:07        "},
    {1, 1999, 12, 31, 23, 59, "1 123199 23:59             "},
    {7, 2000, 1, 2, 0, 5, "7 010200 00:05             "},
};

void PrintTo(const SizeDateTextCase& c, std::ostream* os) { *os << c.text; }

class SizeDateText : public ::testing::TestWithParam<SizeDateTextCase> {};

TEST_P(SizeDateText, TextOfTheFilesLengthAndDate) {
    const SizeDateTextCase& c = GetParam();
    // No image goes out here, so Send_Size_Date can take the length and date only from the file.
    // The stream is still empty, which is why lengths 1 and 7 bring no fill.
    ImageRig t(1, "", Stage::Binary);  // the size/date record alone
    write_dated("image.bin", image_bytes(c.size), c.year, c.month, c.day, c.hour, c.minute);
    std::string trace = t.send_size_date();
    std::vector<Bytes> recs = t.records(0);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(std::string(recs[0].begin(), recs[0].end()), c.text + '\0');
    EXPECT_EQ(trace, c.text + "\n");
}

INSTANTIATE_TEST_SUITE_P(SendSizeDate, SizeDateText, ::testing::ValuesIn(kSizeDateTextRows));

TEST(GlobalChecksum, FoldsBytesByPositionModulo4) {
    ImageRig t(1);
    t.send_image({0x01, 0x02, 0x03, 0x04, 0x10, 0x20, 0x30, 0x40}, 1048572);
    // Bytes four apart meet in the same place: 01 ^ 10 = 11, 02 ^ 20 = 22, and so on.
    EXPECT_EQ(Bytes(xfer.GlobChkSum, xfer.GlobChkSum + 4), (Bytes{0x11, 0x22, 0x33, 0x44}));
    // The index counts on past 4 instead of wrapping; it is the remainder modulo 4 that picks the
    // byte.
    EXPECT_EQ(xfer.IndGlobChkSum, 8);
}

TEST(SendEndAndChecksum, EndRecordThenTheFourChecksumBytes) {
    ImageRig t(2);
    t.send_image(image_bytes(1000), 1048572);
    t.send_size_date();
    Send_End();
    Send_Checksum(2);
    Bytes sum(xfer.GlobChkSum, xfer.GlobChkSum + 4);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        std::vector<ModuleMessage> recs = t.messages(k);
        ASSERT_FALSE(recs.empty());
        EXPECT_EQ(recs.back().bytes, (Bytes{0x00, 0x00}));
        // The checksum goes out as four bare bytes in GlobChkSum's order, so the raw messages are
        // read rather than records().
        std::vector<ModuleMessage> sums = t.rig.messages(k, {Stage::Checksum});
        ASSERT_EQ(sums.size(), 1u);
        EXPECT_EQ(sums[0].bytes, sum);
        EXPECT_TRUE(t.rig.module(k).finished());
        EXPECT_EQ(global_checksum(), xor_of_groups(t.stream(k)));
    }
    EXPECT_EQ(run.IOError, 0);
}

struct AnswerTimeLimitCase {
    const char* name;
    const char* scenario;  // the module's answer delays
    // The IOError mask expected at the end: 0x1 when the only module was dropped.
    u16 failed;
};
// The delays lie on either side of each limit: 4 and 6 seconds around 5, 55 and 62 around a
// minute.
const AnswerTimeLimitCase kAnswerTimeLimitRows[] = {
    {"records within 5 s", "delay binary 4\ndelay size-date 4\ndelay end 4\n", 0},
    {"records after 5 s", "delay binary 6\ndelay size-date 6\ndelay end 6\n", 0x1},
    {"checksum within a minute", "delay checksum 55\n", 0},
    {"checksum after a minute", "delay checksum 62\n", 0x1},
};

void PrintTo(const AnswerTimeLimitCase& c, std::ostream* os) { *os << c.name; }

class AnswerTimeLimit : public ::testing::TestWithParam<AnswerTimeLimitCase> {};

// Each answer has its own time limit: 5 seconds for the records, a minute
// for the checksum.
TEST_P(AnswerTimeLimit, TimeLimitsOfTheAnswers) {
    const AnswerTimeLimitCase& c = GetParam();
    ImageRig t(1, c.scenario);
    t.send_image(image_bytes(10), 1048572);
    t.send_size_date();
    Send_End();
    Send_Checksum(1);
    EXPECT_EQ(run.IOError, c.failed);
}

INSTANTIATE_TEST_SUITE_P(SendEndAndChecksum, AnswerTimeLimit,
                         ::testing::ValuesIn(kAnswerTimeLimitRows));

TEST(SendEndAndChecksum, ChecksumErrorDropsTheModule) {
    ImageRig t(2, "module 1\nfault checksum answer 17\n");
    t.send_image(image_bytes(10), 1048572);
    t.send_size_date();
    Send_End();
    Send_Checksum(2);
    // Module 2 is not touched by the other's refusal, even at this last step.
    EXPECT_EQ(run.IOError, 0x1);
    EXPECT_EQ(t.rig.screen().text(55, 15, 22), "Global check sum error");
}

}  // namespace

// The image changed while it is being sent (cut short, or overwritten with
// other bytes): the modules still get one image, the one read before the
// first record, with its length in the size/date record and its checksum.
// The image is longer than a read-ahead buffer would hold, so that bytes
// read late would come from the changed file.
constexpr size_t kChangedImageBytes = 20000;
struct ImageChangedCase {
    const char* name;
    Bytes replacement;
};
// The second row keeps the length, so only the bytes and the checksum can give a late read away;
// the other two also change the length.
const ImageChangedCase kImageChangedRows[] = {
    {"truncated", Bytes(500, 0x11)},
    {"overwritten", Bytes(kChangedImageBytes, 0x22)},
    {"emptied", Bytes()},
};

void PrintTo(const ImageChangedCase& c, std::ostream* os) { *os << c.name; }

class ImageChanged : public ::testing::TestWithParam<ImageChangedCase> {};

TEST_P(ImageChanged, TheModulesGetTheImageAsItWasRead) {
    const ImageChangedCase& c = GetParam();
    ImageRig t(1);
    Bytes content = image_bytes(kChangedImageBytes);
    // The file changes once the second record has arrived.
    int records_seen = 0;
    t.rig.module(0).set_observer([&](Stage stage, int, sim::Nanos) {
        // The image takes 157 records, so 155 of them are still to come when the file changes.
        if (stage == Stage::Binary && ++records_seen == 2)
            write_file("image.bin", std::string(c.replacement.begin(), c.replacement.end()));
    });
    t.send_image(content, 1048572);
    t.send_size_date();
    ASSERT_GE(records_seen, 3) << "the file was not changed during the transfer";

    Bytes stream = t.stream(0);
    const size_t n = kChangedImageBytes;
    // 20000 is a multiple of 4, so the size/date record has no fill and adds exactly 28 bytes.
    ASSERT_EQ(stream.size(), n + 28);
    EXPECT_EQ(Bytes(stream.begin(), stream.begin() + n), content);
    // The six characters are "20000 ": the length of the image that was sent, not that of the file
    // now on disk.
    EXPECT_EQ(std::string(stream.begin() + n, stream.begin() + n + 6), std::to_string(n) + " ");
    EXPECT_EQ(global_checksum(), xor_of_groups(stream));
    EXPECT_EQ(run.IOError, 0);
}

INSTANTIATE_TEST_SUITE_P(SendBinary, ImageChanged, ::testing::ValuesIn(kImageChangedRows));
