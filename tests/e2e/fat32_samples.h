#pragma once
// Fragmented FAT32 sample volumes: made with mkfs.fat -F 32 and fragmented
// with mtools (copy, delete, copy again into the holes), in a sparse image.
#include <cstdint>
#include <string>

#include "e2e/e2e_support.h"

namespace velk::e2e {

struct Fat32Recipe {
    const char* name;
    uint32_t sector_bytes = 512;
    uint32_t cluster_sectors = 1;
    uint32_t fats = 2;
    bool mirrored = true;  // off: extended flags 0x81, the second copy in use
    // The image holds the format's least cluster count and a little more.
    uint32_t clusters = 66000;
    // Both set: an image of `image_kb` with `reserved` sectors, for a count
    // of clusters the formatter does not reach from `clusters` alone.
    uint32_t image_kb = 0;
    uint32_t reserved = 0;
    // A file of this many KB written first, so that the sample's files lie
    // behind it (above cluster 32,767 on the smallest volumes).
    uint32_t filler_kb = 0;
};

// Builds the image at `image`; false (with a test failure) when a tool failed.
bool make_fat32_sample(const Fat32Recipe& recipe, const std::string& image, TempDir& tmp, uint32_t seed = 7);

}  // namespace velk::e2e
