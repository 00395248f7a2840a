// The records of a download as they go on the line, and what each costs
// there, for the host that sends them and the module that takes them.
//
// A framed record is a count byte n, n data bytes and a check byte (the
// XOR of n and the data); the framed record with no data, 00 00, ends a
// sequence of them. The configuration record, the downloader and the
// image travel framed; the start record and the global checksum do not.
#pragma once
#include <cstddef>

#include "platform/types.h"

namespace protocol {

constexpr int kFrameBytes = 2;  // the count and the check byte around the data
constexpr int kMaxFrameData = 0xFF;
constexpr int kAnswerBytes = 1;  // a record's answer, 0x06 or a failure code

constexpr int kDownloaderRecordData = 32;  // at most, per downloader record
constexpr int kImageRecordData = 128;      // at most, per image record
constexpr int kChecksumBytes = 4;          // the global checksum, sent bare

// From the start record on, the sender waits for a change of CTS before
// every second byte (the module changes it once per two bytes taken); in
// the parameter messages before every byte.
constexpr int kPacedBytes = 2;
constexpr int kParameterPacedBytes = 1;

// The bytes of a framed record of n data bytes.
constexpr int framed_bytes(int n) { return n + kFrameBytes; }
// What one answered framed record of n data bytes costs on the line, both
// ways: its framing and its answer.
constexpr int answered_record_bytes(int n) { return framed_bytes(n) + kAnswerBytes; }
// The CTS changes the sender waits for over a message of `bytes` bytes
// paced every kPacedBytes (the count carried from one message to the next).
constexpr int paced_pairs(int bytes) { return bytes / kPacedBytes; }

// The image's line costs, which dwl-ports weighs a 1 MiB flash job by.
constexpr int kImageRecordLineBytes = answered_record_bytes(kImageRecordData);
constexpr int kImageRecordPairs = paced_pairs(framed_bytes(kImageRecordData));
static_assert(kImageRecordLineBytes == 131 && kImageRecordPairs == 65,
              "an image record: 130 bytes framed, its answer, 65 CTS changes");
static_assert(kDownloaderRecordData <= kMaxFrameData && kImageRecordData <= kMaxFrameData,
              "a record's data fits its count byte");

// The check byte of n data bytes.
constexpr u8 frame_check(u8 n, const u8* data) {
    u8 check = n;
    for (int i = 0; i < n; ++i) check = static_cast<u8>(check ^ data[i]);
    return check;
}

// Frames the n data bytes at rec + 1: the count at rec[0], the check byte
// after the data. Returns the record's length, n + 2.
inline int frame_record(u8* rec, u8 n) {
    rec[0] = n;
    rec[1 + n] = frame_check(n, rec + 1);
    return framed_bytes(n);
}

// The length a framed record announces by its count byte.
constexpr size_t framed_length(u8 count) { return static_cast<size_t>(count) + kFrameBytes; }

// Whether the len bytes at rec are one framed record with a right check byte.
constexpr bool frame_ok(const u8* rec, size_t len) {
    return len >= kFrameBytes && len == framed_length(rec[0]) &&
           frame_check(rec[0], rec + 1) == rec[len - 1];
}

// The global checksum: byte p of the data stream (the data bytes of the
// image records, then those of the size/date record) is XORed into byte p
// mod 4; as a number the first byte is the most significant.
inline void fold_checksum(u8 (&sum)[kChecksumBytes], u32 position, u8 byte) {
    sum[position % kChecksumBytes] = static_cast<u8>(sum[position % kChecksumBytes] ^ byte);
}
constexpr u32 checksum_value(const u8 (&sum)[kChecksumBytes]) {
    return static_cast<u32>(sum[0]) << 24 | static_cast<u32>(sum[1]) << 16 |
           static_cast<u32>(sum[2]) << 8 | sum[3];
}

}  // namespace protocol
