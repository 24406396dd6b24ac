#pragma once
// Fuzz inputs stay short; a volume does not have to. An input whose boot
// sector names more sectors than the input holds is taken as the front of
// that volume (boot sector, FATs, root, first clusters) with the rest zero:
// free clusters behind the metadata. So a few tens of kilobytes stand for a
// FAT16 volume of more than 4,085 clusters.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velk::test {

// The largest volume an input is expanded to.
inline constexpr size_t kMaxExpandedVolume = size_t{16} << 20;

// The input, zero-filled up to the size its BPB names (sectors times bytes
// per sector, at most kMaxExpandedVolume); as it is when it names less or no
// sane size.
std::vector<uint8_t> expand_volume(const uint8_t* data, size_t size);

}  // namespace velk::test
