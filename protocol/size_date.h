// The size/date record that follows the image: fill spaces that put its
// text on a 4-byte boundary of the data stream, then the 28-byte text of
// the image's length and date ("262144 031502 14:07", spaces to offset 26,
// a zero byte). The host builds it; the module tells it from image data by
// this form.
#pragma once
#include <cstddef>

#include "platform/types.h"

namespace protocol {

constexpr int kSizeDateTextBytes = 28;  // 27 characters and the zero byte
constexpr int kMaxSizeDateFill = 3;
constexpr int kMaxSizeDateData = kSizeDateTextBytes + kMaxSizeDateFill;

// The fill spaces before the text when the data stream holds stream_bytes.
constexpr int size_date_fill(u32 stream_bytes) {
    return static_cast<int>((4 - stream_bytes % 4) % 4);
}

// The date and time of the file's last change, in local time.
struct SizeDateStamp {
    int year = 0;  // e.g. 2002
    int month = 0, day = 0, hour = 0, minute = 0;
};

// The text of a file of `length` bytes last changed at `stamp`: length,
// space, MMDDYY, space, HH:MM, spaces to offset 26, the zero byte. The
// year goes as (years since 1980 + 80) mod 100.
void size_date_text(char (&text)[kSizeDateTextBytes], long length, const SizeDateStamp& stamp);

// Whether the n data bytes at data are a size/date record's when the data
// stream holds stream_bytes before them: the fill, then a text of that form.
bool is_size_date_record(const u8* data, size_t n, u32 stream_bytes);

}  // namespace protocol
