// Bytes as they go down the line to a module, built the way the module
// checks them: framed records and EEPROM parameter messages, and the hex
// text that tests compare them in.
#pragma once
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "platform/types.h"
#include "protocol/parameter_message.h"

namespace testsupport {

using Bytes = std::vector<u8>;

// "0E 07 45" -> {0x0E, 0x07, 0x45}
inline Bytes hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string word;
    while (in >> word) out.push_back(static_cast<u8>(std::stoul(word, nullptr, 16)));
    return out;
}

// Any sequence of bytes (a Bytes, a file's contents) as "0E 07 45".
template <class ByteSequence>
std::string to_hex(const ByteSequence& bytes) {
    std::string out;
    char b[4];
    for (auto byte : bytes) {
        snprintf(b, sizeof b, "%02X", static_cast<unsigned char>(byte));
        if (!out.empty()) out += ' ';
        out += b;
    }
    return out;
}

// A framed record: the data count, the data, the XOR of both.
inline Bytes framed(const Bytes& data) {
    Bytes r{static_cast<u8>(data.size())};
    u8 check = static_cast<u8>(data.size());
    for (u8 b : data) {
        r.push_back(b);
        check ^= b;
    }
    r.push_back(check);
    return r;
}

// An EEPROM parameter message with a correct length byte and checksum:
// code 0x0E, length byte, offset field and data length (low byte first),
// a zero, the data, a zero pad, and the XOR of everything before it.
inline Bytes eeprom_message(u16 offset_field, const Bytes& data) {
    Bytes m;
    m.reserve(data.size() + 9);
    for (u8 b : {protocol::kParameterMessageCode,
                 static_cast<u8>(data.size() + protocol::kParameterLengthExtra),
                 static_cast<u8>(offset_field), static_cast<u8>(offset_field >> 8),
                 static_cast<u8>(data.size()), static_cast<u8>(data.size() >> 8), u8{0}})
        m.push_back(b);
    for (u8 b : data) m.push_back(b);
    m.push_back(0);
    u8 x = 0;
    for (u8 b : m) x ^= b;
    m.push_back(x);
    return m;
}

}  // namespace testsupport
