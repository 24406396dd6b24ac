/*
 * Copies a fuzz input and pads it with zeros to the size worked out from its boot sector fields.
 */
#include "support/volume_expansion.h"

#include <algorithm>

namespace velk::test {

std::vector<uint8_t> expand_volume(const uint8_t* data, size_t size) {
    std::vector<uint8_t> volume(data, data + size);
    if (size < 512) return volume;
    const uint64_t bps = static_cast<uint64_t>(data[11] | (data[12] << 8));
    uint64_t sectors = static_cast<uint64_t>(data[19] | (data[20] << 8));
    // A zero 16-bit sector count means that the 32-bit count at offset 32 holds.
    if (sectors == 0)
        sectors = static_cast<uint64_t>(data[32]) | (static_cast<uint64_t>(data[33]) << 8) |
                  (static_cast<uint64_t>(data[34]) << 16) | (static_cast<uint64_t>(data[35]) << 24);
    if (bps < 512 || bps > 4096) return volume;
    // For example, 512 times 65536 sectors is 32 MiB, cut to 16 MiB.
    const uint64_t named = std::min<uint64_t>(bps * sectors, kMaxExpandedVolume);
    if (named > volume.size()) volume.resize(named, 0);
    return volume;
}

}  // namespace velk::test
