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
};

// Builds the image at `image`; false (with a test failure) when a tool failed.
bool make_fat32_sample(const Fat32Recipe& recipe, const std::string& image, TempDir& tmp, uint32_t seed = 7);

}  // namespace velk::e2e
