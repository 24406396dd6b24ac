#include "dos_standins/dpb_builder.h"

#include <algorithm>

namespace velk {

namespace {

void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}
}  // namespace


Status build_dpb(const uint8_t* boot, uint64_t volume_bytes, int dos_major, std::vector<uint8_t>& block) {
    BpbFacts f;
    std::string why;
    if (!read_bpb(boot, volume_bytes, f, why)) return Status::failed(why);
    return lay_out_dpb(f, dos_major, block);
}

Status lay_out_dpb(const BpbFacts& f, int dos_major, std::vector<uint8_t>& block) {
    const bool dos4 = dos_major >= 4;
    const bool fat32 = f.kind == FatKind::fat32;
    if (!dos4 && fat32) return Status::failed("a FAT32 volume, which DOS 3 cannot read");
    if (!dos4 && f.sectors_per_fat > 0xFF)
        return Status::failed("more than 255 sectors per FAT, which DOS 3 cannot describe");
    uint8_t shift = 0;
    while ((1u << shift) < f.sectors_per_cluster) ++shift;

    block.assign(dos4 ? 0x21 : 0x20, 0);
    // 0x00 drive and 0x01 unit are the caller's.
    put16(block, 0x02, f.bytes_per_sector);
    block[0x04] = static_cast<uint8_t>(f.sectors_per_cluster - 1);
    block[0x05] = shift;
    put16(block, 0x06, f.reserved_sectors);
    block[0x08] = f.fat_count;
    put16(block, 0x09, f.root_entries);
    // FAT32's values outgrow these words: they say 0xFFFF, and a FAT size
    // of 0 tells the reader to take the extended block (get_extended_dpb).
    put16(block, 0x0B, std::min<uint32_t>(f.data_start, 0xFFFF));
    put16(block, 0x0D, std::min<uint32_t>(f.clusters + 1, 0xFFFF));
    size_t at;
    if (dos4) {
        put16(block, 0x0F, fat32 ? 0 : f.sectors_per_fat);
        put16(block, 0x11, std::min<uint32_t>(f.root_start, 0xFFFF));
        at = 0x13;
    } else {
        block[0x0F] = static_cast<uint8_t>(f.sectors_per_fat);
        put16(block, 0x10, f.root_start);
        at = 0x12;
    }
    // Device header pointer (none here), media, access flag, next block.
    at += 4;
    block[at++] = f.media;
    block[at++] = 0xFF;  // not yet accessed
    for (int k = 0; k < 4; ++k) block[at++] = 0xFF;  // last block in the list
    put16(block, at, 0);       // start of the free-cluster search
    put16(block, at + 2, 0xFFFF);  // free clusters: unknown
    return {};
}

Status build_extended_dpb(const uint8_t* boot, uint64_t volume_bytes, ExtendedDpb& p) {
    BpbFacts f;
    std::string why;
    if (!read_bpb(boot, volume_bytes, f, why)) return Status::failed(why);
    p = ExtendedDpb{};
    p.bytes_per_sector = f.bytes_per_sector;
    p.sectors_per_cluster = f.sectors_per_cluster;
    p.reserved_sectors = f.reserved_sectors;
    p.fat_count = f.fat_count;
    p.root_entries = f.root_entries;
    p.media = f.media;
    p.ext_flags = f.ext_flags;
    p.fsinfo_sector = f.fsinfo_sector;
    p.backup_boot_sector = f.backup_boot_sector;
    p.first_data_sector = f.data_start;
    p.max_cluster = f.clusters + 1;
    p.sectors_per_fat = f.sectors_per_fat;
    p.root_cluster = f.root_cluster;
    p.first_root_sector = f.root_start;
    return {};
}

}  // namespace velk
