#include "common/config/number_scan.h"

#include <cctype>
#include <climits>

const char* skip_space(const char* p) {
    while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
    return p;
}

namespace {

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    return tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

}  // namespace

// A hexadecimal number at the start of text (leading white space, an
// optional 0x or 0X, digits up to the first other character). False, value
// untouched, when the text does not begin with one.
// The digits are converted here rather than by strtoull, which would take
// a second prefix after the first ("0x0x1F" is 0, not 0x1F). A number too
// large for 64 bits saturates, as the library conversion does.
bool scan_hex(const char* text, unsigned long long* value) {
    const char* p = skip_space(text);
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && isxdigit(static_cast<unsigned char>(p[2])))
        p += 2;
    if (!isxdigit(static_cast<unsigned char>(*p))) return false;
    unsigned long long number = 0;
    for (; isxdigit(static_cast<unsigned char>(*p)); ++p) {
        if (number > (ULLONG_MAX >> 4)) {
            number = ULLONG_MAX;
            continue;
        }
        number = number << 4 | static_cast<unsigned>(hex_digit_value(*p));
    }
    *value = number;
    return true;
}
