// The records the module's boot code takes at 2400 baud: the memory format
// byte (not answered), then the configuration record, a framed record of 6
// data bytes that carries the working speed's index among fixed bytes. For
// speed index 7 it is 06 53 07 50 00 54 01 57.
#pragma once
#include <cstddef>

#include "platform/types.h"
#include "protocol/records.h"

namespace protocol {

constexpr int kConfDataBytes = 6;
constexpr int kConfRecordBytes = framed_bytes(kConfDataBytes);
constexpr int kConfSpeedAt = 2;  // the speed index's offset in the record

// The record's data bytes (offsets 1 to 6), with 0 in the speed index's place.
inline constexpr u8 kConfData[kConfDataBytes] = {0x53, 0x00, 0x50, 0x00, 0x54, 0x01};
static_assert(kConfData[kConfSpeedAt - 1] == 0, "the speed index's place");

// The configuration record that carries speed_index (the host limits the
// index to the table's last speed first).
void conf_record(u8 speed_index, u8 (&rec)[kConfRecordBytes]);

enum class ConfRecordForm : u8 {
    Taken,     // a configuration record; its speed index is at kConfSpeedAt
    BadCheck,  // its check byte is wrong
    Unknown,   // not the record's length or fixed bytes, or no such speed
};
// What the len bytes at rec are to the boot code.
ConfRecordForm read_conf_record(const u8* rec, size_t len);

}  // namespace protocol
