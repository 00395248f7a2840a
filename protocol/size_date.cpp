#include "protocol/size_date.h"

#include <cstdio>
#include <cstring>

namespace protocol {

namespace {
bool digit(u8 c) { return c >= '0' && c <= '9'; }
}  // namespace

void size_date_text(char (&text)[kSizeDateTextBytes], long length, const SizeDateStamp& stamp) {
    int year = ((stamp.year - 1980 + 80) % 100 + 100) % 100;
    char head[40];
    snprintf(head, sizeof head, "%ld %02i%02i%02i %02i:%02i", length, stamp.month, stamp.day, year,
             stamp.hour, stamp.minute);
    size_t n = strlen(head);
    if (n > kSizeDateTextBytes - 1) n = kSizeDateTextBytes - 1;
    memset(text, ' ', kSizeDateTextBytes - 1);
    memcpy(text, head, n);
    text[kSizeDateTextBytes - 1] = 0;
}

bool is_size_date_record(const u8* data, size_t n, u32 stream_bytes) {
    size_t fill = static_cast<size_t>(size_date_fill(stream_bytes));
    if (n != kSizeDateTextBytes + fill) return false;
    for (size_t i = 0; i < fill; ++i)
        if (data[i] != ' ') return false;
    const u8* t = data + fill;
    size_t i = 0;
    while (i < 11 && digit(t[i])) ++i;  // the length, in decimal
    if (i == 0 || t[i++] != ' ') return false;
    for (int k = 0; k < 6; ++k)  // mmddyy
        if (!digit(t[i++])) return false;
    if (t[i++] != ' ') return false;
    if (!digit(t[i]) || !digit(t[i + 1]) || t[i + 2] != ':' || !digit(t[i + 3]) || !digit(t[i + 4]))
        return false;
    for (i += 5; i < kSizeDateTextBytes - 1; ++i)
        if (t[i] != ' ') return false;
    return t[kSizeDateTextBytes - 1] == 0;
}

}  // namespace protocol
