// The start record: 180 bytes of tagged fields that start the downloader's
// work with the run's options, sent at the working speed with neither count
// nor check byte and not answered. Its 160 bytes at offset 15 are random,
// so that every start record differs.
//
//   0 CC  1..4 locate address (low byte first)  5 00  6 BB  7 erase flags
//   8 99  9..10 GPIO (high byte first)  11 00  12 88  13 reset  14 77
//   15..174 random  175 00  176 66  177 custom  178 AA  179 start flags
#pragma once
#include "platform/types.h"

namespace protocol {

constexpr int kStartRecordBytes = 180;
constexpr int kStartRandomAt = 15;
constexpr int kStartRandomBytes = 160;

// The start flags: what follows the start record.
constexpr u8 kStartImage = 0x01;          // the image transfer
constexpr u8 kStartParameters = 0x02;     // the EEPROM parameters
constexpr u8 kStartCheckChecksum = 0x04;  // the module compares the global checksum

// The erase flags: bit 0 the whole FLASH, bit 1 the FLASH but the EEPROM
// parameters, bit 2 initialise the lock held in the EEPROM.
struct StartRecord {
    u32 locate = 0;
    u8 erase = 0;
    u16 gpio = 0;
    u8 reset = 0;  // 1: reset the module after the download
    u8 custom = 0;
    u8 flags = 0;  // kStartImage | kStartParameters | kStartCheckChecksum
};

// A byte of the record that is the same in every start record: a tag or a zero.
struct StartFixedByte {
    u8 offset;
    u8 value;
};
// clang-format off
inline constexpr StartFixedByte kStartFixed[] = {
    {.offset = 0,   .value = 0xCC}, {.offset = 5,   .value = 0x00}, {.offset = 6,   .value = 0xBB},
    {.offset = 8,   .value = 0x99}, {.offset = 11,  .value = 0x00}, {.offset = 12,  .value = 0x88},
    {.offset = 14,  .value = 0x77}, {.offset = 175, .value = 0x00}, {.offset = 176, .value = 0x66},
    {.offset = 178, .value = 0xAA},
};
// clang-format on

constexpr bool start_fixed_sound() {
    for (const StartFixedByte& f : kStartFixed)
        if (f.offset >= kStartRecordBytes ||
            (f.offset >= kStartRandomAt && f.offset < kStartRandomAt + kStartRandomBytes))
            return false;
    return true;
}
static_assert(start_fixed_sound(), "the fixed bytes lie in the record, outside the random bytes");

// The record of `fields` with the given random bytes.
void start_record(const StartRecord& fields, const u8 (&random)[kStartRandomBytes],
                  u8 (&rec)[kStartRecordBytes]);

// The fields of a received record (kStartRecordBytes at rec); nullptr when
// its fixed bytes are all right, else the first fixed byte it gets wrong
// (and *fields is unchanged).
const StartFixedByte* read_start_record(const u8* rec, StartRecord* fields);

}  // namespace protocol
