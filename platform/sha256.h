// SHA-256 (FIPS 180-4), for the digests of the files a run sends, so that a
// report names exactly the bytes the modules got. Fed in pieces as a file
// is read; the digest as 64 lower-case hexadecimal digits.
#pragma once
#include <cstddef>
#include <string>

#include "platform/types.h"

namespace platform {

class Sha256 {
public:
    Sha256();
    void update(const void* data, size_t n);
    // The digest of everything fed so far; the object is spent afterwards
    // (a new one starts a new digest).
    std::string hex_digest();

private:
    void block(const u8* p);
    u32 h_[8];
    u8 buffer_[64];
    size_t buffered_ = 0;
    unsigned long long length_ = 0;  // bytes fed
};

// The digest of text at once.
std::string sha256_hex(const std::string& text);

}  // namespace platform
