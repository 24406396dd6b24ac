#pragma once
// What a FAT12/FAT16 boot sector states (its BPB), checked: the one reading
// of a boot sector that the DOS stand-ins and the host's volume locator
// share, so both take and refuse the same volumes.
#include <cstdint>
#include <string>

namespace velk {

// Facts of a sane FAT12/FAT16 BPB, in sectors of bytes_per_sector.
struct BpbFacts {
    uint16_t bytes_per_sector = 0;
    uint8_t sectors_per_cluster = 0;
    uint16_t reserved_sectors = 0;
    uint8_t fat_count = 0;
    uint16_t root_entries = 0;
    uint32_t total_sectors = 0;   // as the BPB states it
    uint8_t media = 0;
    uint16_t sectors_per_fat = 0;
    uint32_t root_start = 0;      // first root directory sector
    uint32_t data_start = 0;      // first sector of cluster 2
    uint32_t clusters = 0;        // data clusters; Max_Clu = clusters + 1
};

// Reads and checks the BPB of `boot` (at least 512 bytes). `volume_bytes` is
// the size of the container the volume lives in (file, partition, device).
// False, with `why`, for anything that is not a sane FAT12/FAT16 volume.
bool parse_bpb(const uint8_t* boot, uint64_t volume_bytes, BpbFacts& facts, std::string& why);

}  // namespace velk
