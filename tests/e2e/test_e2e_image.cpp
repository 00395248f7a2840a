// dwl-sim end to end: the image transfer as the modules receive it —
// record sizes, the size/date record, the end of the transfer at the FLASH
// limit, chips of different sizes, and the global checksum.
#include <sys/time.h>

#include <ctime>

#include "tests/support/sim_run.h"

using namespace e2e;

namespace {

// 15 March 2002, 14:07, local time.
void stamp_2002(const std::string& path) {
    struct tm t = {};
    t.tm_year = 102;
    t.tm_mon = 2;
    t.tm_mday = 15;
    t.tm_hour = 14;
    t.tm_min = 7;
    t.tm_isdst = -1;
    time_t when = mktime(&t);
    struct timeval tv[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimes(path.c_str(), tv), 0);
}

std::string hex8(unsigned long v) {
    char buf[16];
    snprintf(buf, sizeof buf, "%8lX", v);
    return buf;
}

unsigned long checksum_of(const Bytes& stream) {
    unsigned char s[4] = {};
    for (size_t i = 0; i < stream.size(); ++i) s[i % 4] ^= static_cast<unsigned char>(stream[i]);
    return static_cast<unsigned long>(s[0]) << 24 | static_cast<unsigned long>(s[1]) << 16 |
           static_cast<unsigned long>(s[2]) << 8 | s[3];
}

struct SmallImagesCase {
    size_t size;
    std::vector<size_t> records;
    size_t fill;
    const char* last_address;
};
const SmallImagesCase kSmallImagesRows[] = {
    {300, {128, 128, 44}, 0, "Last address :      148\n"},
    {301, {128, 128, 45}, 3, "Last address :      14C\n"},
};

void PrintTo(const SmallImagesCase& c, std::ostream* os) { *os << c.size; }

class SmallImages : public ::testing::TestWithParam<SmallImagesCase> {};

TEST_P(SmallImages, SmallImagesRecordsSizeDateAndLastAddress) {
    const SmallImagesCase& c = GetParam();
    SimRun r;
    r.file("dwltgt.bin", pattern(40, 9));
    Bytes img = pattern(c.size);
    r.file("img.bin", img);
    ASSERT_NO_FATAL_FAILURE(stamp_2002(r.path("img.bin")));
    ASSERT_EQ(r.run({"-BIN", "img.bin"}), 0) << r.screen();

    EXPECT_EQ(r.record_sizes(1, "binary"), c.records);
    auto sd = r.log(1, "size-date");
    ASSERT_EQ(sd.size(), 1u);
    Bytes data = bytes_of(sd[0]).substr(1, 28 + c.fill);
    std::string text = std::to_string(c.size) + " 031502 14:07";
    text.resize(27, ' ');
    EXPECT_EQ(data, std::string(c.fill, ' ') + text + std::string(1, '\0'));
    EXPECT_NE(r.trace().find(text + "\n"), std::string::npos);
    EXPECT_NE(r.trace().find(c.last_address), std::string::npos) << r.trace();
    EXPECT_EQ(r.flash(1), flash_with(img, c.size));
    EXPECT_EQ(r.log(1, "end").size(), 1u);

    // The checksum: what the host prints and traces, what the module
    // received, and the XOR of the stream's 4-byte groups agree.
    unsigned long sum = checksum_of(img + data);
    auto cs = r.log(1, "checksum");
    ASSERT_EQ(cs.size(), 1u);
    EXPECT_EQ(cs[0].bytes,
              (std::vector<unsigned>{unsigned(sum >> 24), unsigned(sum >> 16 & 0xFF),
                                     unsigned(sum >> 8 & 0xFF), unsigned(sum & 0xFF)}));
    EXPECT_NE(r.screen().find("Checksum : " + hex8(sum) + "."), std::string::npos) << r.screen();
    EXPECT_NE(r.trace().find("Checksum     : " + hex8(sum) + ".\n"), std::string::npos);
    EXPECT_EQ(r.exit_trc(), "0");
}

INSTANTIATE_TEST_SUITE_P(E2eImage, SmallImages, ::testing::ValuesIn(kSmallImagesRows));

TEST(E2eImage, ImageLongerThanTheFlashStopsAtItsLimit) {
    SimRun r;
    r.file("dwltgt.bin", pattern(40, 9));
    Bytes img = pattern(1024 * 1024 + 1000);
    r.file("img.bin", img);
    // The module answered every record but lacks the image's end: it fails.
    ASSERT_EQ(r.run({"-BIN", "img.bin"}), 1) << r.screen();
    std::vector<size_t> sizes = r.record_sizes(1, "binary");
    ASSERT_EQ(sizes.size(), 8192u);
    EXPECT_EQ(sizes[8190], 128u);
    EXPECT_EQ(sizes.back(), 124u);
    EXPECT_EQ(r.flash(1), flash_with(img, 1048572));
    EXPECT_NE(r.trace().find("Last address :   100018\n"), std::string::npos);
    EXPECT_EQ(r.exit_trc(), "1");
}

// No valid type: LastAddress stays 0 and only the first record, never
// shortened, goes out; the chip behind the code still takes it, and the
// module fails for the rest of the image it lacks.
const unsigned kUnknownFlashTypeRows[] = {0u, 33u};

class UnknownFlashType : public ::testing::TestWithParam<unsigned> {};

TEST_P(UnknownFlashType, UnknownFlashTypeSendsOneRecordOnly) {
    const unsigned& code = GetParam();
    SimRun r;
    r.file("dwltgt.bin", pattern(40, 9));
    Bytes img = pattern(1000);
    r.file("img.bin", img);
    r.scenario("flash-type " + std::to_string(code) + "\n");
    ASSERT_EQ(r.run({"-BIN", "img.bin"}), 1) << r.screen();
    EXPECT_NE(r.screen().find("Unknown FLASH Type 1."), std::string::npos) << r.screen();
    EXPECT_EQ(r.record_sizes(1, "binary"), std::vector<size_t>{128});
    EXPECT_EQ(r.record_sizes(1, "size-date"), std::vector<size_t>{28});
    EXPECT_EQ(r.flash(1), flash_with(img, 128));
}

INSTANTIATE_TEST_SUITE_P(E2eImage, UnknownFlashType, ::testing::ValuesIn(kUnknownFlashTypeRows));

// 600 KiB of image: more than the 512 k chip holds.
const size_t kChipSizesImage = 600 * 1024;
struct ChipSizesCase {
    unsigned first_type, second_type;
    int status;
    size_t first_bytes, second_bytes;
    const char* message;
    bool write_failure;  // module 2's chip refuses what lies past its end
};
// The small chip first fixes the end for both: both lack the image's end.
const ChipSizesCase kChipSizesRows[] = {
    {4, 1, 2, kChipSizesImage, 512 * 1024, "FLASH 2 too small.", true},
    {1, 4, 3, 524284, 524284, "FLASH Type 2= AMD 29LV800B", false},
};

void PrintTo(const ChipSizesCase& c, std::ostream* os) {
    *os << "types " << c.first_type << " and " << c.second_type;
}

class ChipSizes : public ::testing::TestWithParam<ChipSizesCase> {};

TEST_P(ChipSizes, ChipsOfDifferentSizesInBothOrders) {
    const ChipSizesCase& c = GetParam();
    Bytes img = pattern(kChipSizesImage, 5);
    SimRun r;
    r.com_cnf(2);
    r.file("dwltgt.bin", pattern(40, 9));
    r.file("img.bin", img);
    r.scenario("module 1\nflash-type " + std::to_string(c.first_type) + "\nmodule 2\nflash-type " +
               std::to_string(c.second_type) + "\n");
    EXPECT_EQ(r.run({"-C", "2", "-BIN", "img.bin"}), c.status) << r.screen();
    std::string screen = r.screen();
    EXPECT_NE(screen.find(c.message), std::string::npos) << screen;
    size_t chip1 = c.first_type == 1 ? 512 * 1024 : 1024 * 1024;
    size_t chip2 = c.second_type == 1 ? 512 * 1024 : 1024 * 1024;
    EXPECT_EQ(r.flash(1), flash_with(img, c.first_bytes, chip1));
    EXPECT_EQ(r.flash(2), flash_with(img, c.second_bytes, chip2));
    EXPECT_EQ(r.exit_trc(), std::to_string(c.status));
    if (c.write_failure) {
        EXPECT_NE(screen.find("Write failure serial = 2."), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(E2eImage, ChipSizes, ::testing::ValuesIn(kChipSizesRows));

}  // namespace
