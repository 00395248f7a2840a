// Numbers at the start of a text, as the command line's options and
// "COM.CNF" read them.
#pragma once

// Past the white space at the start of p.
const char* skip_space(const char* p);

// A hexadecimal number at the start of text (leading white space, an
// optional 0x or 0X, digits up to the first other character). False, value
// untouched, when the text does not begin with one. A number too large for
// 64 bits saturates.
bool scan_hex(const char* text, unsigned long long* value);
