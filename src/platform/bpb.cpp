#include "platform/bpb.h"

#include <cstring>

namespace velk {

namespace {

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
bool power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The program chooses FAT12 when Max_Clu is below 4087; the FAT kind that
// formatters and other systems use is FAT12 below 4085 clusters, i.e.
// Max_Clu below 4086. The two rules disagree at Max_Clu = 4086 only.
constexpr uint32_t kFat12Limit = 4087;     // Max_Clu below this: FAT12 here
constexpr uint32_t kAmbiguousMaxClu = 4086;
constexpr uint32_t kFat16MaxClusters = 65524;
constexpr uint32_t kFat32MinClusters = 65525;
// Cluster numbers are 28-bit; 0x0FFFFFF7 and above are marks, so the
// highest cluster is 0x0FFFFFF6.
constexpr uint32_t kFat32MaxClusters = 0x0FFFFFF5;

// The fields' own faults, before any layout is worked out from them; null
// when there is none.
const char* field_fault(const BpbFacts& f) {
    const uint32_t bps = f.bytes_per_sector;
    if (!power_of_two(bps) || bps < 512 || bps > 4096) return "bytes per sector is not a power of two from 512 to 4096";
    if (!power_of_two(f.sectors_per_cluster)) return "sectors per cluster is not a power of two";
    // Sector 0 is the boot sector itself: a FAT starting there would be
    // written over it.
    if (f.reserved_sectors == 0) return "no reserved sector for the boot sector";
    if (f.fat_count == 0) return "no FAT copy";
    return nullptr;
}

// A FAT12/FAT16 BPB's own faults beyond the shared ones.
const char* fat16_field_fault(const BpbFacts& f) {
    // A 16-bit FAT size with no fixed root is neither kind: FAT32 has no
    // 16-bit FAT size.
    if (f.root_entries == 0) return "a 16-bit FAT size but no root directory";
    if (f.total_sectors == 0) return "no sector count";
    return nullptr;
}

// The root, the data area and the clusters, and their faults.
const char* layout_fault(BpbFacts& f) {
    const uint32_t bps = f.bytes_per_sector;
    const uint32_t root_sectors = (static_cast<uint32_t>(f.root_entries) * 32u + bps - 1) / bps;
    f.root_start = f.reserved_sectors + static_cast<uint32_t>(f.fat_count) * f.sectors_per_fat;
    f.data_start = f.root_start + root_sectors;
    if (f.data_start >= f.total_sectors) return "no data area";
    f.clusters = (f.total_sectors - f.data_start) / f.sectors_per_cluster;
    if (f.clusters == 0) return "no data cluster";
    if (f.clusters > kFat16MaxClusters) return "more clusters than FAT16 allows";
    f.kind = f.clusters + 1 < kFat12Limit ? FatKind::fat12 : FatKind::fat16;
    return nullptr;
}

// Whether the FAT holds an entry for every cluster, in the packing the
// program will use for it.
const char* fat_fault(const uint8_t* boot, const BpbFacts& f) {
    const uint32_t max_clu = f.clusters + 1;
    const uint64_t fat_bits = static_cast<uint64_t>(f.sectors_per_fat) * f.bytes_per_sector * 8u;
    const bool fat12 = max_clu < kFat12Limit;
    const uint64_t needed_bits = static_cast<uint64_t>(max_clu + 1) * (fat12 ? 12u : 16u);
    if (fat_bits < needed_bits) return "the FAT is too small for its clusters";
    // A volume of 4085 clusters is FAT16 to every other system but FAT12 to
    // the program's rule; rewriting a FAT16 table in 12-bit packing would
    // destroy it. Accept it only when it cannot be FAT16: its FAT is too small
    // for 4087 sixteen-bit entries, or its extended boot record says FAT12.
    if (max_clu == kAmbiguousMaxClu) {
        const bool fat16_fits = fat_bits >= static_cast<uint64_t>(kAmbiguousMaxClu + 1) * 16u;
        const bool says_fat12 = boot[38] == 0x29 && std::memcmp(boot + 54, "FAT12   ", 8) == 0;
        if (fat16_fits && !says_fat12) return "4085 clusters: FAT12 or FAT16 cannot be told apart";
    }
    return nullptr;
}


// A sector of the reserved area named by a 16-bit BPB field: 0 and 0xFFFF
// name none (kept as 0, so that sector 0, the boot sector, is never taken
// for it); anything else must lie inside the reserved area.
bool reserved_sector(uint16_t raw, uint16_t reserved, uint16_t& sector) {
    sector = raw == 0xFFFF ? 0 : raw;
    return sector < reserved;
}

// The FAT32 fields (offsets 36 to 51), the layout they give and its faults.
const char* fat32_fault(const uint8_t* boot, BpbFacts& f) {
    f.kind = FatKind::fat32;
    if (f.root_entries != 0) return "a FAT32 volume with a fixed root directory";
    if (le16(boot + 42) != 0) return "a FAT32 volume of a version other than 0.0";
    f.sectors_per_fat = le32(boot + 36);
    f.ext_flags = le16(boot + 40);
    f.root_cluster = le32(boot + 44);
    if (f.sectors_per_fat == 0) return "a FAT32 volume without a FAT size";
    if (f.total_sectors == 0) return "a FAT32 volume without a sector count";
    const uint64_t data_start = f.reserved_sectors + static_cast<uint64_t>(f.fat_count) * f.sectors_per_fat;
    if (data_start >= f.total_sectors) return "a FAT32 volume without a data area";
    f.data_start = static_cast<uint32_t>(data_start);
    f.root_start = f.data_start;
    f.clusters = (f.total_sectors - f.data_start) / f.sectors_per_cluster;
    if (f.clusters < kFat32MinClusters) return "a FAT32 volume with fewer than 65525 clusters";
    if (f.clusters > kFat32MaxClusters) return "a FAT32 volume with more clusters than 28-bit numbers allow";
    const uint64_t fat_bytes = static_cast<uint64_t>(f.sectors_per_fat) * f.bytes_per_sector;
    if (fat_bytes < (static_cast<uint64_t>(f.clusters) + 2u) * 4u) return "a FAT32 volume whose FAT is too small for its clusters";
    if (f.root_cluster < 2 || f.root_cluster > f.clusters + 1) return "a FAT32 volume whose root cluster lies outside its data area";
    if (!f.mirrored() && f.active_fat() >= f.fat_count) return "a FAT32 volume whose active FAT is not one of its copies";
    if (!reserved_sector(le16(boot + 48), f.reserved_sectors, f.fsinfo_sector))
        return "a FAT32 volume whose FSInfo sector lies outside its reserved area";
    if (!reserved_sector(le16(boot + 50), f.reserved_sectors, f.backup_boot_sector))
        return "a FAT32 volume whose backup boot sector lies outside its reserved area";
    if (f.fsinfo_sector != 0 && f.fsinfo_sector == f.backup_boot_sector)
        return "a FAT32 volume whose FSInfo sector is its backup boot sector";
    return nullptr;
}

}  // namespace

bool read_bpb(const uint8_t* boot, uint64_t volume_bytes, BpbFacts& f, std::string& why) {
    f = BpbFacts{};
    f.bytes_per_sector = le16(boot + 11);
    f.sectors_per_cluster = boot[13];
    f.reserved_sectors = le16(boot + 14);
    f.fat_count = boot[16];
    f.root_entries = le16(boot + 17);
    const uint16_t total16 = le16(boot + 19);
    f.media = boot[21];
    f.sectors_per_fat = le16(boot + 22);
    f.total_sectors = total16 != 0 ? total16 : le32(boot + 32);

    // FAT32 keeps its FAT size in a 32-bit field: a zero 16-bit one says so.
    const bool fat32 = f.sectors_per_fat == 0;
    const char* fault = field_fault(f);
    if (!fault && fat32) {
        fault = fat32_fault(boot, f);
    } else if (!fault) {
        fault = fat16_field_fault(f);
        if (!fault) fault = layout_fault(f);
        if (!fault) fault = fat_fault(boot, f);
    }
    if (fault) {
        why = fault;
        return false;
    }
    const uint64_t data_end = static_cast<uint64_t>(f.data_start) +
                              static_cast<uint64_t>(f.clusters) * f.sectors_per_cluster;
    if (data_end * f.bytes_per_sector > volume_bytes) {
        why = "the data area reaches beyond the end of the volume";
        return false;
    }
    // The parameter block holds these in 16-bit words.
    if (!fat32 && f.data_start > 0xFFFF) {
        why = "the data area starts beyond sector 65535";
        return false;
    }
    return true;
}

}  // namespace velk
