#pragma once
// The extended drive parameter block of the DOS versions that read FAT32
// (INT 21h/7302h), as a record: the standard block's fields widened to 32
// bits and the FAT32 ones. The offsets name the field's place in DOS's own
// layout; the record is handed over as it is, not as bytes.
#include <cstdint>

namespace velk {

struct ExtendedDpb {
    uint16_t bytes_per_sector = 0;   // 02h
    uint8_t sectors_per_cluster = 0; // 04h holds this less 1
    uint16_t reserved_sectors = 0;   // 06h
    uint8_t fat_count = 0;           // 08h
    uint16_t root_entries = 0;       // 09h; 0 on FAT32
    uint8_t media = 0;               // 17h
    uint32_t free_clusters = 0xFFFFFFFF;  // 1Fh and 21h; 0xFFFFFFFF: unknown
    uint16_t ext_flags = 0;          // 23h: bit 7 mirroring off, bits 0-3 active FAT
    uint16_t fsinfo_sector = 0;      // 25h; 0: none (DOS says 0xFFFF)
    uint16_t backup_boot_sector = 0; // 27h; 0: none (DOS says 0xFFFF)
    uint32_t first_data_sector = 0;  // 29h
    uint32_t max_cluster = 0;        // 2Dh: highest cluster number (clusters + 1)
    uint32_t sectors_per_fat = 0;    // 31h
    uint32_t root_cluster = 0;       // 35h; 0 on FAT12/FAT16 (a fixed root)
    uint32_t first_root_sector = 0;  // 11h; FAT32: first_data_sector (no fixed root)

    bool fat32() const { return root_entries == 0 && root_cluster != 0; }
    bool mirrored() const { return (ext_flags & 0x80) == 0; }
    uint8_t active_fat() const { return static_cast<uint8_t>(ext_flags & 0x0F); }
};

}  // namespace velk
