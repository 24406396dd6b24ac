#pragma once
// The drive parameter block as DOS builds it from a volume's boot sector
// (BPB), in the layout of the DOS version being emulated. Shared by the host
// DOS stand-in and the in-memory test drive, so both refuse the same volumes.
#include <cstdint>
#include <string>
#include <vector>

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

// Lays out the parameter block for DOS major version `dos_major`: below 4 the
// DOS 3 layout (Sec_Fat a byte at 0x0F, Sta_Dir at 0x10, 32 bytes), else the
// DOS 4+ layout (Sec_Fat a word at 0x0F, Sta_Dir at 0x11, 33 bytes).
// `volume_bytes` as for parse_bpb. Drive and unit bytes are left 0 for the
// caller to fill.
bool build_dpb(const uint8_t* boot, uint64_t volume_bytes, int dos_major,
               std::vector<uint8_t>& block, std::string& why);

}  // namespace velk
