// The module simulator's flash job: FLASH type byte, erasure, image records
// written into its FLASH, the size/date and end records, the global
// checksum, and the CTS pacing that runs on across the messages.
#include <numeric>

#include "module_support.h"
#include "protocol/flash_types.h"

using namespace modtest;
using modsim::FaultKind;
using modsim::Stage;

namespace {

// i * 7 alone repeats after 256 bytes; adding i >> 8 makes the blocks differ, so byte 0 is 1 and
// byte 256 is 2. A different seed tells whole records apart.
Bytes image(size_t n, u8 seed = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<u8>(seed + i * 7 + (i >> 8));
    return b;
}

// The global checksum of a data stream, 4-byte groups most significant first.
Bytes checksum_of(const Bytes& stream) {
    Bytes sum(4, 0);
    // The position counts through the whole stream and does not restart at a record, so a record
    // of odd length shifts the groups of the next one.
    for (size_t i = 0; i < stream.size(); ++i) sum[i % 4] ^= stream[i];
    return sum;
}

// Sends an image as the host does: records of 128, the size/date, the end.
// Returns the answers, one per message, and the data stream.
struct Transfer {
    std::vector<int> answers;
    // The data bytes that enter the global checksum, including the fill, text and final zero of
    // the size/date record but no length or check bytes.
    Bytes stream;
    std::vector<bool> changes;  // CTS change after each byte, from the first record
};

// Answers are collected and not asserted, with -1 for a missing one, so the caller decides what to
// expect. A length_in_text of 0 stands for the real image size.
Transfer send_image(ModuleHarness& h, const Bytes& img, u32 length_in_text = 0) {
    Transfer t;
    for (size_t at = 0; at < img.size(); at += 128) {
        Bytes part(img.begin() + static_cast<long>(at),
                   img.begin() + static_cast<long>(std::min(at + 128, img.size())));
        auto c = h.send(framed(part), kWorking);
        t.changes.insert(t.changes.end(), c.begin(), c.end());
        t.answers.push_back(h.answer());
        t.stream.insert(t.stream.end(), part.begin(), part.end());
    }
    Bytes sd = size_date_record(static_cast<u32>(img.size()),
                                length_in_text ? length_in_text : static_cast<u32>(img.size()));
    auto c = h.send(sd, kWorking);
    t.changes.insert(t.changes.end(), c.begin(), c.end());
    t.answers.push_back(h.answer());
    // The first byte is the length and the last the check byte; neither belongs to the stream.
    t.stream.insert(t.stream.end(), sd.begin() + 1, sd.end() - 1);
    // The end record is a zero length with its zero check byte. It carries no data, so the stream
    // stays as it is.
    c = h.send({0, 0}, kWorking);
    t.changes.insert(t.changes.end(), c.begin(), c.end());
    t.answers.push_back(h.answer());
    return t;
}

TEST(ModuleFlash, TypeByteThenErasureAfterItsTime) {
    modsim::ModuleConfig config;
    config.flash_type = 1;
    // Longer than the default answer limit of 100 ms, hence the explicit 4 s limit below.
    config.erase_time = 3 * sim::kSecond;
    ModuleHarness h(config);
    ASSERT_NO_FATAL_FAILURE(h.boot());
    EXPECT_FALSE(h.cts()) << "CTS down while the chip is identified";
    // Taken when the last start byte has arrived, so the difference below is the transmission time
    // of the type byte alone.
    Nanos sent = h.now();
    Nanos type_at = 0, erased_at = 0;
    ASSERT_EQ(h.answer(sim::kSecond, &type_at), 1);
    EXPECT_EQ(type_at - sent, sim::byte_time(kWorking));
    // answer() returns at the instant the type byte is complete, so CTS has to be up by then,
    // without further waiting.
    EXPECT_TRUE(h.cts()) << "CTS up: ready to erase";
    ASSERT_EQ(h.answer(4 * sim::kSecond, &erased_at), 0x06);
    // The erasure starts once the type byte has gone out: its time plus one byte time for the
    // answer.
    EXPECT_EQ(erased_at - type_at, 3 * sim::kSecond + sim::byte_time(kWorking));
    EXPECT_EQ(h.logged("flash-type"), std::vector<std::string>{"01"});
}

TEST(ModuleFlash, ImageIsWrittenAndTheChecksumAccepted) {
    // The sizes cover the edges: 300 ends in a record of 44 bytes and needs no fill, 301 and 1
    // need three fill bytes, and 128 is exactly one full record.
    for (size_t n : {size_t(300), size_t(301), size_t(128), size_t(1)}) {
        SCOPED_TRACE(n);
        ModuleHarness h;
        ASSERT_NO_FATAL_FAILURE(h.boot());
        ASSERT_NO_FATAL_FAILURE(h.erase());
        Bytes img = image(n);
        Transfer t = send_image(h, img);
        for (int a : t.answers) EXPECT_EQ(a, 0x06);
        // The four checksum bytes go out bare, without length or check byte.
        h.send(checksum_of(t.stream), kWorking);
        EXPECT_EQ(h.answer(), 0x06);
        EXPECT_TRUE(h.module().finished());

        // The size/date data is not counted as image, although it came through the same kind of
        // record.
        EXPECT_EQ(h.module().image_bytes(), n);
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(h.module().flash().at(static_cast<u32>(i)), img[i]);
        // The first byte after the image would be overwritten if the size/date record were also
        // written to the FLASH.
        EXPECT_EQ(h.module().flash().at(static_cast<u32>(n)), 0xFF) << "the rest stays erased";
        // Rounded up to whole records: 300 gives 427 / 128 = 3, and 128 gives 1.
        EXPECT_EQ(h.logged("binary").size(), (n + 127) / 128);
        ASSERT_EQ(h.logged("size-date").size(), 1u);
        // The text is 27 characters without fill or final zero. The date part takes 13, so for 300
        // there are 27 - 13 - 3 = 11 spaces at the end.
        EXPECT_EQ(h.module().size_date_text(),
                  (std::to_string(n) + " 031502 14:07" +
                   std::string(27 - 13 - std::to_string(n).size(), ' ')));
        EXPECT_EQ(h.logged("end"), std::vector<std::string>{"00 00"});
        EXPECT_EQ(h.logged("checksum").size(), 1u);
    }
}

// A module started at the image records (a test of one stage, the line
// model) takes them as after an erasure: CTS up, pacing on, each record
// checked and written; a NoCts fault on the erasure leaves CTS down and
// stops it; a stage it cannot start at is refused.
TEST(ModuleFlash, StartedAtTheImageRecordsTakesThemAsAfterTheErasure) {
    ModuleHarness h;
    h.host_rate(kWorking);
    ASSERT_TRUE(h.module().start_at(Stage::Binary, 7, h.now()));
    EXPECT_TRUE(h.cts());
    Bytes img = image(300);
    Transfer t = send_image(h, img);
    for (int a : t.answers) EXPECT_EQ(a, 0x06);
    EXPECT_EQ(h.module().image_bytes(), 300u);
    EXPECT_EQ(h.module().flash().at(299), img[299]);
    EXPECT_EQ(ModuleHarness::count(t.changes), static_cast<int>(t.changes.size() + 1) / 2);

    modsim::ModuleConfig no_cts;
    no_cts.faults.push_back({Stage::Erase, 1, FaultKind::NoCts, 0});
    ModuleHarness stuck(no_cts);
    stuck.host_rate(kWorking);
    ASSERT_TRUE(stuck.module().start_at(Stage::Binary, 7, stuck.now()));
    EXPECT_FALSE(stuck.cts());
    EXPECT_TRUE(stuck.module().stopped());

    for (Stage refused : {Stage::Format, Stage::Conf, Stage::Checksum, Stage::EepromEnd})
        EXPECT_FALSE(ModuleHarness().module().start_at(refused, 7, 0)) << stage_name(refused);
    EXPECT_FALSE(ModuleHarness().module().start_at(Stage::Binary, 9, 0)) << "no speed index 9";
}

TEST(ModuleFlash, SizeDateRecordNeedsItsFill) {
    // 301 bytes of image: three fill spaces before the text. Without them
    // the record is not a size/date record, and the end finds none.
    ModuleHarness h;
    ASSERT_NO_FATAL_FAILURE(h.boot());
    ASSERT_NO_FATAL_FAILURE(h.erase());
    Bytes img = image(301);
    Transfer t;
    for (size_t at = 0; at < img.size(); at += 128) {
        Bytes part(img.begin() + static_cast<long>(at),
                   img.begin() + static_cast<long>(std::min(at + 128, img.size())));
        h.send(framed(part), kWorking);
        ASSERT_EQ(h.answer(), 0x06);
    }
    // This record has 28 data bytes, bringing the stream to 329, which is no multiple of 4. With
    // three fill bytes it would be 332, a whole number of checksum groups.
    h.send(size_date_record(300, 301), kWorking);  // aligned as if 300 bytes went
    EXPECT_EQ(h.answer(), 0x06) << "taken for image data";
    EXPECT_TRUE(h.logged("size-date").empty());
    h.send({0, 0}, kWorking);
    EXPECT_EQ(h.answer(), 0x19);
}

TEST(ModuleFlash, RecordFaultsAreAnswered) {
    struct Case {
        const char* name;
        // A positive value selects the spoiled check byte; -1 and -2 select the other two cases in
        // the branches below.
        int record_to_spoil;  // 1-based image record
        int expected;
    };
    const Case cases[] = {
        {"check byte of the second record", 2, 0x16},
        {"129 data bytes", -1, 0x19},
        {"record after the size/date", -2, 0x19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleHarness h;
        ASSERT_NO_FATAL_FAILURE(h.boot());
        ASSERT_NO_FATAL_FAILURE(h.erase());
        if (c.record_to_spoil > 0) {
            h.send(framed(image(128)), kWorking);
            ASSERT_EQ(h.answer(), 0x06);
            // A different seed from the first record, with the check byte spoiled after framing so
            // that the length and data stay valid.
            Bytes r = framed(image(128, 9));
            r.back() ^= 0x40;
            h.send(r, kWorking);
        } else if (c.record_to_spoil == -1) {
            // One byte over the limit of 128, with a correct check byte.
            h.send(framed(image(129)), kWorking);
        } else {
            h.send(framed(image(128)), kWorking);
            ASSERT_EQ(h.answer(), 0x06);
            h.send(size_date_record(128, 128), kWorking);
            ASSERT_EQ(h.answer(), 0x06);
            // A record that would be valid on its own; its place after the size/date record is
            // what makes it wrong.
            h.send(framed(image(16)), kWorking);
        }
        EXPECT_EQ(h.answer(), c.expected);
        EXPECT_TRUE(h.module().stopped());
        h.send(framed(image(128)), kWorking);
        EXPECT_EQ(h.answer(sim::kSecond), -1) << "a stopped module answers nothing more";
    }
}

TEST(ModuleFlash, WriteBeyondTheChipFails) {
    modsim::ModuleConfig config;
    config.flash_kbytes = 1;  // 1024 bytes
    ModuleHarness h(config);
    ASSERT_NO_FATAL_FAILURE(h.boot());
    ASSERT_NO_FATAL_FAILURE(h.erase());
    // Eight records fill the 1024 bytes exactly, and the ninth, with the remaining 76, starts
    // beyond the end.
    Bytes img = image(1100);
    std::vector<int> answers;
    for (size_t at = 0; at < img.size() && !h.module().stopped(); at += 128) {
        Bytes part(img.begin() + static_cast<long>(at),
                   img.begin() + static_cast<long>(std::min(at + 128, img.size())));
        h.send(framed(part), kWorking);
        answers.push_back(h.answer());
    }
    EXPECT_EQ(answers, (std::vector<int>{6, 6, 6, 6, 6, 6, 6, 6, 0x18}));
    EXPECT_EQ(h.module().flash().at(1023), img[1023]);
    // The refused record adds nothing to the count, and the last byte of the chip checked above
    // was still written.
    EXPECT_EQ(h.module().image_bytes(), 1024u);
}

// The module's chip is the one its type code names in the table the host
// fixes the end address by (a code that names none: 1024 k), unless the
// scenario gives its size.
TEST(ModuleFlash, ItsChipIsTheSizeItsTypeCodeNames) {
    for (int code : {0, 1, 4, 6, 17, 32, protocol::kFlashTypeCount, 255}) {
        SCOPED_TRACE(code);
        modsim::ModuleConfig config;
        config.flash_type = static_cast<u8>(code);
        const protocol::FlashType* type = protocol::flash_type(code);
        EXPECT_EQ(config.chip_bytes(), (type ? type->kbytes : 1024u) * 1024);
        config.flash_kbytes = 64;
        EXPECT_EQ(config.chip_bytes(), 64u * 1024);
    }
}

TEST(ModuleFlash, ChecksumMismatchIsAnswered0x17UnlessNotAskedFor) {
    // Flags 5 and 1 are both flash jobs and differ in bit 2, which asks for the checksum to be
    // compared.
    for (u8 flags : {u8(5), u8(1)}) {
        SCOPED_TRACE(int(flags));
        ModuleHarness h;
        StartFields f;
        f.flags = flags;
        ASSERT_NO_FATAL_FAILURE(h.boot(f));
        ASSERT_NO_FATAL_FAILURE(h.erase());
        Transfer t = send_image(h, image(300));
        Bytes sum = checksum_of(t.stream);
        // One wrong bit in one byte is enough for the mismatch.
        sum[2] ^= 1;
        h.send(sum, kWorking);
        // Without bit 2 the module still takes the four bytes and acknowledges them, whatever they
        // are.
        EXPECT_EQ(h.answer(), flags & 4 ? 0x17 : 0x06);
    }
}

TEST(ModuleFlash, ItsChecksumIsTheXorOfFourByteGroups) {
    ModuleHarness h;
    ASSERT_NO_FATAL_FAILURE(h.boot());
    ASSERT_NO_FATAL_FAILURE(h.erase());
    // Two groups in one record: 01 ^ 10 = 11, 02 ^ 20 = 22 and so on. The first byte of a group is
    // the most significant of the value.
    h.send(framed({0x01, 0x02, 0x03, 0x04, 0x10, 0x20, 0x30, 0x40}), kWorking);
    ASSERT_EQ(h.answer(), 0x06);
    EXPECT_EQ(h.module().checksum(), 0x11223344u);
}

TEST(ModuleFlash, PacingRunsOnAcrossMessages) {
    // Counted from the start record's first byte, CTS changes after every
    // odd-numbered byte, whatever the message lengths (47 bytes for the
    // last record of a 301-byte image: odd).
    ModuleHarness h;
    ASSERT_NO_FATAL_FAILURE(h.boot());
    ASSERT_NO_FATAL_FAILURE(h.erase());
    Transfer t = send_image(h, image(301));
    // Index 0 is byte 181, odd, so it changes CTS. After the three image records (130 + 130 + 47
    // bytes) 487 have gone, so the size/date record starts with byte 488 and no change.
    for (size_t i = 0; i < t.changes.size(); ++i)
        EXPECT_EQ(t.changes[i], (180 + i + 1) % 2 == 1) << "byte " << 180 + i + 1;
}

TEST(ModuleFlash, ScenarioFaultsAtARecord) {
    struct Case {
        const char* name;
        // The fields are the stage, its occurrence counted from 1, the kind of fault and, for an
        // Answer fault, the byte to send.
        modsim::Fault fault;
        int record;  // the image record that shows it
        int answer;
    };
    const Case cases[] = {
        {"silent at binary 3", {Stage::Binary, 3, FaultKind::Silent, 0}, 3, -1},
        {"0x18 at binary 2", {Stage::Binary, 2, FaultKind::Answer, 0x18}, 2, 0x18},
        {"0x15 at binary 1", {Stage::Binary, 1, FaultKind::Answer, 0x15}, 1, 0x15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        modsim::ModuleConfig config;
        config.faults.push_back(c.fault);
        ModuleHarness h(config);
        ASSERT_NO_FATAL_FAILURE(h.boot());
        ASSERT_NO_FATAL_FAILURE(h.erase());
        for (int r = 1; r <= c.record; ++r) {
            h.send(framed(image(128, static_cast<u8>(r))), kWorking);
            // Records before the faulty one are acknowledged as usual, which shows that the
            // occurrence count is respected.
            EXPECT_EQ(h.answer(), r == c.record ? c.answer : 0x06) << "record " << r;
        }
        // Silence stops the module just as a refusal does.
        EXPECT_TRUE(h.module().stopped());
    }
}

TEST(ModuleFlash, ErasureFaults) {
    struct Case {
        const char* name;
        modsim::Fault fault;
        bool cts_up;
        int answer;
    };
    const Case cases[] = {
        {"no CTS", {Stage::Erase, 1, FaultKind::NoCts, 0}, false, -1},
        {"silent", {Stage::Erase, 1, FaultKind::Silent, 0}, true, -1},
        {"answer 0x18", {Stage::Erase, 1, FaultKind::Answer, 0x18}, true, 0x18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        modsim::ModuleConfig config;
        config.faults.push_back(c.fault);
        ModuleHarness h(config);
        ASSERT_NO_FATAL_FAILURE(h.boot());
        // The type byte belongs to the stage before, so it arrives in all three cases.
        EXPECT_EQ(h.answer(), 4);
        // The no-CTS case is told from the silent one here, since neither of them sends an answer.
        EXPECT_EQ(h.cts_after(kMs), c.cts_up);
        EXPECT_EQ(h.answer(5 * sim::kSecond), c.answer);
    }
}

TEST(ModuleFlash, CtsStuckAfterARecord) {
    modsim::ModuleConfig config;
    config.faults.push_back({Stage::Binary, 2, FaultKind::CtsStuck, 0});
    ModuleHarness h(config);
    ASSERT_NO_FATAL_FAILURE(h.boot());
    ASSERT_NO_FATAL_FAILURE(h.erase());
    auto first = h.send(framed(image(128)), kWorking);
    ASSERT_EQ(h.answer(), 0x06);
    auto second = h.send(framed(image(128)), kWorking);
    ASSERT_EQ(h.answer(), 0x06);
    auto third = h.send(framed(image(128)), kWorking);
    // A framed record has 130 bytes and the 180 before it are an even number, so half of them, 65,
    // are followed by a change.
    EXPECT_EQ(ModuleHarness::count(first), 65);
    EXPECT_EQ(ModuleHarness::count(second), 65) << "the record itself is still paced";
    EXPECT_EQ(ModuleHarness::count(third), 0);
}

TEST(ModuleFlash, ParametersFollowTheChecksumInAFlashAndParameterJob) {
    ModuleHarness h;
    StartFields f;
    // Bits 0, 1 and 2 together: flash, parameters and a compared checksum.
    f.flags = 7;
    ASSERT_NO_FATAL_FAILURE(h.boot(f));
    ASSERT_NO_FATAL_FAILURE(h.erase());
    Transfer t = send_image(h, image(200));
    // Read before the checksum goes out, as the test needs the level from before the phase change.
    bool before = h.cts();
    h.send(checksum_of(t.stream), kWorking);
    ASSERT_EQ(h.answer(), 0x06);
    // Counted on from the start record: 180 + 204 + 30 + 2 + 4 = 420 bytes,
    // the last one even (no pacing change); the change on entering the
    // parameter phase comes with the answer.
    EXPECT_NE(h.cts(), before);
    auto changes = h.send(eeprom_message(0x400C, {1, 2, 1, 2}), kWorking);
    EXPECT_EQ(ModuleHarness::count(changes), 13) << "one change per byte";
    EXPECT_EQ(h.answer(), 0x06);
    // Id 0x400C has offset 12, so the first data byte is found there.
    EXPECT_EQ(h.module().eeprom()[12], 1);
}

}  // namespace
