#include "protocol/start_record.h"

namespace protocol {

void start_record(const StartRecord& fields, const u8 (&random)[kStartRandomBytes],
                  u8 (&rec)[kStartRecordBytes]) {
    for (const StartFixedByte& f : kStartFixed) rec[f.offset] = f.value;
    for (int i = 0; i < 4; ++i) rec[1 + i] = static_cast<u8>(fields.locate >> (8 * i));
    rec[7] = fields.erase;
    rec[9] = static_cast<u8>(fields.gpio >> 8);
    rec[10] = static_cast<u8>(fields.gpio & 0xFF);
    rec[13] = fields.reset;
    for (int i = 0; i < kStartRandomBytes; ++i) rec[kStartRandomAt + i] = random[i];
    rec[177] = fields.custom;
    rec[179] = fields.flags;
}

const StartFixedByte* read_start_record(const u8* rec, StartRecord* fields) {
    for (const StartFixedByte& f : kStartFixed)
        if (rec[f.offset] != f.value) return &f;
    fields->locate = static_cast<u32>(rec[1]) | static_cast<u32>(rec[2]) << 8 |
                     static_cast<u32>(rec[3]) << 16 | static_cast<u32>(rec[4]) << 24;
    fields->erase = rec[7];
    fields->gpio = static_cast<u16>(rec[9] << 8 | rec[10]);
    fields->reset = rec[13];
    fields->custom = rec[177];
    fields->flags = rec[179];
    return nullptr;
}

}  // namespace protocol
