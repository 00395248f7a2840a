// A module's FLASH chip: erased bytes read 0xFF. Sectors get memory only
// when something is written into them, so that sixteen large chips cost
// what the image costs.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/types.h"

namespace modsim {

class FlashChip {
public:
    static constexpr u32 kSectorBytes = 64 * 1024;

    explicit FlashChip(u32 size_bytes);
    u32 size() const { return size_; }
    enum class Write { Done, BeyondChip, NoMemory };
    // Writes nothing when the bytes would go beyond the chip, or when the
    // memory for the sectors they fall in cannot be had.
    Write write(u32 offset, const u8* data, size_t n);
    u8 at(u32 offset) const;  // 0xFF beyond the chip
    void erase();
    // The whole chip, erased parts included, written to a stream.
    bool save(const std::string& path) const;
    size_t bytes_held() const;  // memory taken by written sectors

private:
    u32 size_;
    std::vector<std::unique_ptr<u8[]>> sectors_;
};

}  // namespace modsim
