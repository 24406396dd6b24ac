#pragma once
// FAT32's table on disk: one little-endian 32-bit entry per cluster, of
// which the low 28 bits are the cluster number or mark and the top four are
// reserved: kept as found whenever an entry is rewritten.
#include <cstdint>
#include <span>

namespace velk {

constexpr uint32_t kFat32EntryBits = 0x0FFFFFFF;
constexpr uint32_t kFat32TopBits = 0xF0000000;
constexpr uint32_t kFat32EndMark = 0x0FFFFFFF;
// Every value from here to kFat32EndMark ends a chain.
constexpr uint32_t kFat32FirstEndMark = 0x0FFFFFF8;
constexpr uint32_t kFat32BadMark = 0x0FFFFFF7;

// Where entry n lies in a FAT of `sector_bytes`-byte sectors.
struct Fat32Place {
    uint32_t sector;  // counted from the FAT copy's first sector
    uint32_t offset;  // of the entry's first byte in that sector
};
constexpr Fat32Place fat32_place(uint32_t n, uint32_t sector_bytes) {
    return {static_cast<uint32_t>((static_cast<uint64_t>(n) * 4u) / sector_bytes),
            static_cast<uint32_t>((static_cast<uint64_t>(n) * 4u) % sector_bytes)};
}

// `bytes` hold entries from entry 0 of their own (a sector, or a whole
// copy): entry i at byte 4i. `i` must be below bytes.size() / 4.

// Entry i's low 28 bits.
uint32_t fat32_entry(std::span<const uint8_t> bytes, uint32_t i);
// Entry i's top four bits, as the low four of the result.
uint8_t fat32_top_nibble(std::span<const uint8_t> bytes, uint32_t i);
// Sets entry i's low 28 bits to those of `value`, its top four as found.
void set_fat32_entry(std::span<uint8_t> bytes, uint32_t i, uint32_t value);
// Writes entry i whole: `value`'s low 28 bits under `top_nibble`.
void put_fat32_entry(std::span<uint8_t> bytes, uint32_t i, uint32_t value, uint8_t top_nibble);

}  // namespace velk
