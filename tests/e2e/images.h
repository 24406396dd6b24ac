#pragma once
// Fragmented sample volumes: made with mkfs.fat and fragmented with mtools
// (copy, delete, copy again into the holes), or made by the fixture builder.
#include <cstdint>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace velk::e2e {

enum class Recipe {
    FLOPPY_FAT12,  // 1.44 MB, 512-byte clusters
    FAT12_4K,      // 4 MB, 4 KB clusters
    FAT16_512,     // 4 MB, 512-byte clusters
    FAT16_2K,      // 16 MB, 2 KB clusters
    FIXTURE_FAT12,
    FIXTURE_FAT16,
};

// Builds the image at `image`; false (with a test failure) when a tool failed.
bool make_image(Recipe recipe, const std::string& image, TempDir& tmp, uint32_t seed = 7);

// Where the data area starts and how big a cluster is, from the boot sector.
struct VolumeGeometry {
    uint32_t data_start = 0;
    uint32_t sectors_per_cluster = 0;
    uint32_t cluster_sectors(uint32_t c) const { return data_start + (c - 2u) * sectors_per_cluster; }
    std::string cluster_range(uint32_t c) const;  // "a-b", volume-relative sectors
};
VolumeGeometry geometry_of(const std::vector<uint8_t>& image);

}  // namespace velk::e2e
