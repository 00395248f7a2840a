/*
 * Models the chip as a table of sectors in which a null entry stands for an erased one. write
 * allocates the sectors it needs before copying, at and save supply 0xFF for null entries, and
 * erase simply frees them all.
 */
#include "platform/sim/module/flash_chip.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace modsim {

FlashChip::FlashChip(u32 size_bytes)
    : size_(size_bytes), sectors_((size_bytes + kSectorBytes - 1) / kSectorBytes) {}

FlashChip::Write FlashChip::write(u32 offset, const u8* data, size_t n) {
    // Comparing n with the room left avoids a sum that could overflow; the first test keeps that
    // subtraction from wrapping.
    if (offset > size_ || n > size_ - offset) return Write::BeyondChip;
    // Must come before last is computed: offset 0 with n 0 would wrap to a huge sector number.
    if (n == 0) return Write::Done;
    // Every sector the bytes fall in first, so that a failed allocation
    // leaves the chip as it was (a new sector is erased).
    const size_t last = (offset + n - 1) / kSectorBytes;
    try {
        for (size_t sector = offset / kSectorBytes; sector <= last; ++sector) {
            if (sectors_[sector]) continue;
            sectors_[sector].reset(new u8[kSectorBytes]);
            memset(sectors_[sector].get(), 0xFF, kSectorBytes);
        }
    } catch (const std::bad_alloc&) {
        return Write::NoMemory;
    }
    while (n > 0) {
        u32 sector = offset / kSectorBytes;
        u32 within = offset % kSectorBytes;
        size_t chunk = kSectorBytes - within;
        if (chunk > n) chunk = n;
        memcpy(sectors_[sector].get() + within, data, chunk);
        offset += static_cast<u32>(chunk);
        data += chunk;
        n -= chunk;
    }
    return Write::Done;
}

u8 FlashChip::at(u32 offset) const {
    if (offset >= size_) return 0xFF;
    const auto& s = sectors_[offset / kSectorBytes];
    return s ? s[offset % kSectorBytes] : 0xFF;
}

void FlashChip::erase() {
    for (auto& s : sectors_) s.reset();
}

bool FlashChip::save(const std::string& path) const {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    static const std::vector<u8> erased(kSectorBytes, 0xFF);
    bool ok = true;
    for (size_t i = 0; i < sectors_.size() && ok; ++i) {
        size_t n = kSectorBytes;
        // The last sector may be partial: a chip of 100000 bytes has two, and the second writes
        // 34464 bytes.
        if ((i + 1) * kSectorBytes > size_) n = size_ - i * kSectorBytes;
        const u8* bytes = sectors_[i] ? sectors_[i].get() : erased.data();
        ok = fwrite(bytes, 1, n, f) == n;
    }
    // fclose comes first so that the file is closed even after a failed write, and its own result
    // catches data that could not be flushed.
    return fclose(f) == 0 && ok;
}

size_t FlashChip::bytes_held() const {
    size_t n = 0;
    for (const auto& s : sectors_)
        if (s) n += kSectorBytes;
    return n;
}

}  // namespace modsim
