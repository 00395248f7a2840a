// The records as both sides read and write them: framing, the global
// checksum, the configuration and start records and the size/date record.
// A record that one side writes must be what the other reads, and every
// fault of form the module answers must be told apart.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/conf_record.h"
#include "protocol/line_speeds.h"
#include "protocol/records.h"
#include "protocol/size_date.h"
#include "protocol/start_record.h"

namespace {

using Bytes = std::vector<u8>;

// The data starts at rec[1]: frame_record fills the count in front and the check byte behind, the
// XOR of the count and the data. Here 0x03 ^ 0x10 ^ 0x22 ^ 0x05 = 0x34, five bytes for three of
// data.
TEST(FramedRecord, FramesItsDataAndReadsBackOnlyWhatIsWhole) {
    u8 rec[protocol::framed_bytes(3)] = {0, 0x10, 0x22, 0x05, 0};
    EXPECT_EQ(protocol::frame_record(rec, 3), 5);
    EXPECT_EQ(Bytes(rec, rec + 5), (Bytes{0x03, 0x10, 0x22, 0x05, 0x03 ^ 0x10 ^ 0x22 ^ 0x05}));
    EXPECT_TRUE(protocol::frame_ok(rec, 5));
    EXPECT_FALSE(protocol::frame_ok(rec, 4)) << "shorter than its count says";
    rec[2] ^= 0x40;
    EXPECT_FALSE(protocol::frame_ok(rec, 5)) << "a data byte changed on the way";

    const u8 end[] = {0x00, 0x00};
    EXPECT_TRUE(protocol::frame_ok(end, 2)) << "the end record is a framed record of no data";
    const u8 bad_end[] = {0x00, 0x01};
    EXPECT_FALSE(protocol::frame_ok(bad_end, 2));
    // One byte is too short even for a record of no data, which still needs its count and its
    // check byte.
    EXPECT_FALSE(protocol::frame_ok(end, 1));
}

TEST(GlobalChecksum, IsTheXorOfFourByteGroupsMostSignificantFirst) {
    u8 sum[protocol::kChecksumBytes] = {};
    const u8 stream[] = {0x01, 0x02, 0x03, 0x04, 0x10, 0x20, 0x30, 0x40, 0xAB};
    // The position in the whole stream picks the byte of the sum, so p has to run on without
    // restarting. 0xAB at position 8 opens a third group and lands in the top byte: 0x11223344
    // becomes 0xBA223344.
    for (u32 p = 0; p < sizeof stream; ++p) protocol::fold_checksum(sum, p, stream[p]);
    // The last, incomplete group counts with its missing bytes as zero.
    EXPECT_EQ(protocol::checksum_value(sum), 0x11223344u ^ 0xAB000000u);
}

TEST(ConfRecord, CarriesTheSpeedIndexAmongItsFixedBytes) {
    u8 rec[protocol::kConfRecordBytes];
    protocol::conf_record(7, rec);
    EXPECT_EQ(Bytes(rec, rec + 8), (Bytes{0x06, 0x53, 0x07, 0x50, 0x00, 0x54, 0x01, 0x57}));
    EXPECT_EQ(protocol::read_conf_record(rec, sizeof rec), protocol::ConfRecordForm::Taken);
    for (u8 speed = 0; speed <= kLastSpeedIndex; ++speed) {
        protocol::conf_record(speed, rec);
        // The XOR of the count and the fixed bytes is 0x50, whose low four bits are clear, so
        // XORing in a small speed index equals adding it: 7 gives 0x57.
        EXPECT_EQ(rec[7], 0x50 + speed) << "the check byte is 0x50 + the speed index";
        EXPECT_EQ(protocol::read_conf_record(rec, sizeof rec), protocol::ConfRecordForm::Taken);
    }
}

// What the boot code makes of a record that is not quite one.
struct ConfFormCase {
    const char* name;
    Bytes record;
    protocol::ConfRecordForm form;
};

// Builds a record with a correct count and check byte around any data, so a case can be wrong in
// its content alone. The count is one byte, which limits the data to 255 bytes.
Bytes framed(Bytes data) {
    Bytes rec(data.size() + 2);
    std::memcpy(rec.data() + 1, data.data(), data.size());
    protocol::frame_record(rec.data(), static_cast<u8>(data.size()));
    return rec;
}

class ConfForm : public ::testing::TestWithParam<ConfFormCase> {};

TEST_P(ConfForm, IsToldApart) {
    const ConfFormCase& c = GetParam();
    EXPECT_EQ(protocol::read_conf_record(c.record.data(), c.record.size()), c.form);
}

// BadCheck is written out by hand because framed would correct it: its last byte is 0x58 where
// 0x57 is due. The Unknown rows have a good check byte, so only their speed, fixed byte or length
// can cause the refusal.
const ConfFormCase kConfForms[] = {
    {"Taken", framed({0x53, 0x08, 0x50, 0x00, 0x54, 0x01}), protocol::ConfRecordForm::Taken},
    {"BadCheck",
     {0x06, 0x53, 0x07, 0x50, 0x00, 0x54, 0x01, 0x58},
     protocol::ConfRecordForm::BadCheck},
    {"NoSuchSpeed", framed({0x53, 0x09, 0x50, 0x00, 0x54, 0x01}),
     protocol::ConfRecordForm::Unknown},
    {"FixedByteWrong", framed({0x53, 0x07, 0x50, 0x01, 0x54, 0x01}),
     protocol::ConfRecordForm::Unknown},
    {"FiveDataBytes", framed({0x53, 0x07, 0x50, 0x00, 0x54}), protocol::ConfRecordForm::Unknown},
};
// GoogleTest builds the test's name from this, so the row names must be unique and hold only
// letters, digits and underscores, without spaces.
std::string conf_form_name(const ::testing::TestParamInfo<ConfFormCase>& row) {
    return row.param.name;
}
INSTANTIATE_TEST_SUITE_P(Records, ConfForm, ::testing::ValuesIn(kConfForms), conf_form_name);

// The field values differ from one another, so two fields swapped between writer and reader would
// show.
protocol::StartRecord sample_fields() {
    protocol::StartRecord f;
    f.locate = 0x120000;
    f.erase = 7;
    f.gpio = 0xA5;
    f.reset = 1;
    f.custom = 200;
    f.flags = protocol::kStartImage | protocol::kStartCheckChecksum;
    return f;
}

TEST(StartRecord, WhatTheHostWritesTheModuleReads) {
    u8 random[protocol::kStartRandomBytes];
    // 37 is odd, so the 160 values are all different modulo 256, and a block that is shifted or
    // partly repeated cannot compare equal.
    for (int i = 0; i < protocol::kStartRandomBytes; ++i) random[i] = static_cast<u8>(i * 37 + 1);
    u8 rec[protocol::kStartRecordBytes];
    // Filled with a non-zero pattern first, so that a byte start_record forgot to write, even one
    // that should be zero, would show in the comparisons.
    std::memset(rec, 0x5A, sizeof rec);
    protocol::start_record(sample_fields(), random, rec);
    EXPECT_EQ(Bytes(rec, rec + 14), (Bytes{0xCC, 0x00, 0x00, 0x12, 0x00, 0x00, 0xBB, 0x07, 0x99,
                                           0x00, 0xA5, 0x00, 0x88, 0x01}));
    EXPECT_EQ(Bytes(rec + 14, rec + 15), Bytes{0x77});
    EXPECT_EQ(Bytes(rec + 15, rec + 175), Bytes(random, random + 160));
    // The random block takes offsets 15 to 174. After it come a zero, the tag 0x66 with custom at
    // 177, and the tag 0xAA with the flags at 179, which ends the 180 bytes.
    EXPECT_EQ(Bytes(rec + 175, rec + 180), (Bytes{0x00, 0x66, 200, 0xAA, 0x05}));

    protocol::StartRecord read;
    ASSERT_EQ(protocol::read_start_record(rec, &read), nullptr);
    const protocol::StartRecord sent = sample_fields();
    EXPECT_EQ(read.locate, sent.locate);
    EXPECT_EQ(read.erase, sent.erase);
    EXPECT_EQ(read.gpio, sent.gpio);
    EXPECT_EQ(read.reset, sent.reset);
    EXPECT_EQ(read.custom, sent.custom);
    EXPECT_EQ(read.flags, sent.flags);
}

TEST(StartRecord, EachWrongTagOrZeroIsNamedByItsOffset) {
    u8 random[protocol::kStartRandomBytes] = {};
    u8 good[protocol::kStartRecordBytes];
    protocol::start_record(sample_fields(), random, good);
    // Walks the reader's own table of fixed bytes, spoiling one bit of one byte in each round, so
    // a row added there is tested without a change here.
    for (const protocol::StartFixedByte& f : protocol::kStartFixed) {
        SCOPED_TRACE(f.offset);
        u8 rec[protocol::kStartRecordBytes];
        std::memcpy(rec, good, sizeof rec);
        rec[f.offset] ^= 0x01;
        protocol::StartRecord read;
        // The record carries 200 for custom, so a 9 still there after the refusal shows that the
        // reader did not store that field before finding the wrong byte.
        read.custom = 9;
        const protocol::StartFixedByte* wrong = protocol::read_start_record(rec, &read);
        ASSERT_NE(wrong, nullptr);
        EXPECT_EQ(wrong->offset, f.offset);
        EXPECT_EQ(read.custom, 9) << "the fields are left alone";
    }
}

TEST(SizeDate, TheTextOfALengthAndADate) {
    char text[protocol::kSizeDateTextBytes];
    protocol::size_date_text(text, 262144, {2002, 3, 15, 14, 7});
    // The whole array is compared, with the final NUL: 19 characters of text, 8 spaces and the NUL
    // make 28 bytes. The date is month, day, year, so 15 March 2002 reads 031502.
    EXPECT_EQ(std::string(text, sizeof text),
              std::string("262144 031502 14:07") + std::string(8, ' ') + std::string(1, '\0'));
    protocol::size_date_text(text, 0, {1979, 12, 31, 23, 59});
    EXPECT_EQ(std::string(text), std::string("0 123179 23:59") + std::string(13, ' '));
}

TEST(SizeDate, TheModuleTellsTheRecordFromImageDataByItsFillAndForm) {
    char text[protocol::kSizeDateTextBytes];
    protocol::size_date_text(text, 301, {2024, 1, 2, 3, 4});
    for (u32 stream = 300; stream < 304; ++stream) {
        SCOPED_TRACE(stream);
        const int fill = protocol::size_date_fill(stream);
        // The fill brings the stream position to a multiple of four: at 301, three spaces lead to
        // 304. The record is then the fill followed by the text.
        EXPECT_EQ((stream + static_cast<u32>(fill)) % 4, 0u);
        Bytes data(static_cast<size_t>(fill), ' ');
        data.insert(data.end(), text, text + sizeof text);
        EXPECT_TRUE(protocol::is_size_date_record(data.data(), data.size(), stream));
        EXPECT_FALSE(protocol::is_size_date_record(data.data(), data.size(), stream + 1))
            << "the fill of another position";
    }
    Bytes data(text, text + sizeof text);
    ASSERT_TRUE(protocol::is_size_date_record(data.data(), data.size(), 0));
    // The text is "301 010224 03:04", padded. The offsets hit a digit of the length, the space
    // after it, the first digit of the date, the colon, the padding and the final NUL, so each
    // part of the form is shown to be checked.
    for (size_t at : {size_t{0}, size_t{3}, size_t{4}, size_t{13}, size_t{20}, size_t{27}}) {
        SCOPED_TRACE(at);
        Bytes changed = data;
        changed[at] = 'x';
        EXPECT_FALSE(protocol::is_size_date_record(changed.data(), changed.size(), 0));
    }
}

}  // namespace
