// The EEPROM parameter message, one per parameter, each answered, and the
// end-of-download byte after the last (not answered):
//   0      kParameterMessageCode
//   1      length byte: the body's length + 6, mod 256
//   2..6   the header: offset (request class in bits 15..12), body length
//          (each low byte first), ident
//   7..    the body, then a pad byte 0 and the XOR of every byte before it
#pragma once
#include <cstddef>

#include "platform/types.h"

namespace protocol {

constexpr u8 kParameterMessageCode = 0x0E;
constexpr u8 kEndOfDownload = 0x1F;

constexpr int kParameterHeaderAt = 2;
constexpr int kParameterDataAt = 7;
// The length byte counts the header, the body and the pad byte.
constexpr int kParameterLengthExtra = 6;
// Bytes before the check byte, for a body of n bytes.
constexpr int parameter_bytes_before_check(int n) { return n + kParameterDataAt + 1; }
// Bytes before the check byte may not exceed 255: the length byte counts them.
constexpr int kMaxParameterBeforeCheck = 0xFF;
// The whole message's length by its length byte.
constexpr size_t parameter_message_length(u8 length_byte) {
    return static_cast<size_t>(length_byte) + kParameterHeaderAt + 1;
}
static_assert(parameter_message_length(kParameterLengthExtra + 1) ==
                  static_cast<size_t>(parameter_bytes_before_check(1) + 1),
              "the length byte and the layout agree");

// The request class in the header's offset; class 4 writes the body into
// the EEPROM at the offset below it.
constexpr int kRequestClassShift = 12;
constexpr int kEepromWriteClass = 4;
constexpr int request_class(u16 offset) { return offset >> kRequestClassShift; }
constexpr u16 request_offset(u16 offset) {
    return static_cast<u16>(offset & ((1u << kRequestClassShift) - 1));
}
constexpr u16 eeprom_write_offset(u16 at) {
    return static_cast<u16>(at | kEepromWriteClass << kRequestClassShift);
}

}  // namespace protocol
