#pragma once
// What a FAT boot sector states (its BPB), checked: the one reading of a
// boot sector that the DOS stand-ins and the host's volume locator share, so
// both take and refuse the same volumes.
#include <cstdint>
#include <string>

namespace velk {

// FAT12 and FAT16 by the program's rule (Max_Clu below 4087 is FAT12);
// FAT32 by the format's: a 32-bit FAT size, no fixed root, at least 65525
// clusters.
enum class FatKind : uint8_t { fat12, fat16, fat32 };

// Facts of a sane BPB, in sectors of bytes_per_sector.
struct BpbFacts {
    // Known once the layout is (FAT32: a zero 16-bit FAT size), also when a
    // later check fails.
    FatKind kind = FatKind::fat12;
    uint16_t bytes_per_sector = 0;
    uint8_t sectors_per_cluster = 0;
    uint16_t reserved_sectors = 0;
    uint8_t fat_count = 0;
    uint16_t root_entries = 0;    // 0 on FAT32
    uint32_t total_sectors = 0;   // as the BPB states it
    uint8_t media = 0;
    uint32_t sectors_per_fat = 0; // FATSz16, or FATSz32 on FAT32
    uint32_t root_start = 0;      // first root directory sector; FAT32: data_start (no fixed root)
    uint32_t data_start = 0;      // first sector of cluster 2
    uint32_t clusters = 0;        // data clusters; Max_Clu = clusters + 1

    // FAT32 only (0 otherwise).
    uint32_t root_cluster = 0;        // first cluster of the root directory chain
    uint16_t fsinfo_sector = 0;       // 0: none (the BPB said 0 or 0xFFFF)
    uint16_t backup_boot_sector = 0;  // 0: none (the BPB said 0 or 0xFFFF)
    uint16_t ext_flags = 0;           // bit 7: mirroring off; bits 0-3: active FAT

    // Whether every FAT copy is kept the same (FAT12/FAT16 always).
    bool mirrored() const { return (ext_flags & 0x80) == 0; }
    // The one FAT copy in use when mirroring is off.
    uint8_t active_fat() const { return static_cast<uint8_t>(ext_flags & 0x0F); }
};

// Reads and checks the BPB of `boot` (at least 512 bytes), of any of the
// three kinds. `volume_bytes` is the size of the container the volume lives
// in (file, partition, device). False, with `why`, for anything that is not
// a sane FAT volume.
bool read_bpb(const uint8_t* boot, uint64_t volume_bytes, BpbFacts& facts, std::string& why);

}  // namespace velk
