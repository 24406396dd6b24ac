#pragma once
// A FAT32 volume in memory loaded into a run as far as the directory
// routines need: the drive parameters and the FAT image are taken from the
// boot sector and the FAT here, and the FAT is stored back here, so tests
// and the fuzz target reach the directory code, the plan and the relocation
// on FAT32 whatever the rest of the FAT32 path does.
#include <cstdint>
#include <string>
#include <vector>

#include "disk/disk.h"
#include "memory/memory.h"
#include "support/disk_run.h"

namespace velk::test {

inline uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
inline uint16_t le16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// The FAT32 layout the boot sector states.
struct Fat32Layout {
    uint32_t sector = 0, per_cluster = 0, reserved = 0, fats = 0, fat_sectors = 0;
    uint32_t data = 0, clusters = 0, root = 0, backup = 0;
    explicit Fat32Layout(const std::vector<uint8_t>& img) {
        sector = le16(img, 11);
        per_cluster = img[13];
        reserved = le16(img, 14);
        fats = img[16];
        fat_sectors = le32(img, 36);
        root = le32(img, 44);
        backup = le16(img, 50);
        data = reserved + fats * fat_sectors;
        clusters = (le32(img, 32) - data) / per_cluster;
    }
    size_t fat_entry_at(uint32_t copy, uint32_t c) const {
        return (static_cast<size_t>(reserved) + copy * fat_sectors) * sector + 4u * c;
    }
    size_t cluster_at(uint32_t c) const {
        return (static_cast<size_t>(data) + static_cast<size_t>(c - 2) * per_cluster) * sector;
    }
};

// A run over a FAT32 image with its drive parameters, FAT image and the
// tables the directory code and the plan need.
struct Fat32Run {
    explicit Fat32Run(std::vector<uint8_t> image) : run(std::move(image)), layout(run.bytes()) {}

    bool prepare(uint32_t dir_max = 20000) {
        RunContext& ctx = run.ctx;
        DriveParams& d = ctx.dpb;
        d.Sec_Len = static_cast<uint16_t>(layout.sector);
        d.Sec_Clu = static_cast<uint16_t>(layout.per_cluster - 1);
        d.Res_Sec = static_cast<uint16_t>(layout.reserved);
        d.Fat_Num = static_cast<uint16_t>(layout.fats);
        d.Num_Dir = 0;
        d.Sta_Dat = layout.data;
        d.Sta_Dir = layout.data;
        d.Max_Clu = layout.clusters + 1;
        d.Sec_Fat = layout.fat_sectors;
        d.fat32 = true;
        ctx.fat32 = Fat32Drive{};
        ctx.fat32.is_fat32 = true;
        ctx.fat32.root_cluster = layout.root;
        ctx.fat32.backup_boot_sector = static_cast<uint16_t>(layout.backup);
        ctx.tbl.end_mark = 0x0FFFFFFF;
        ctx.tbl.bad_mark = 0x0FFFFFF7;
        ctx.tbl.bar_width = 40;
        const uint32_t cb = layout.sector * layout.per_cluster;
        ctx.xfer.cluster_bytes = cb;
        ctx.xfer.cluster_secs = static_cast<uint16_t>(layout.per_cluster);
        ctx.xfer.cluster_buf[0].assign(cb, 0);
        ctx.xfer.cluster_buf[1].assign(cb, 0);
        const size_t n = static_cast<size_t>(d.Max_Clu) + 2;
        ctx.tbl.fat_img.assign(n, 0);
        ctx.tbl.back_tbl.assign(n, 0);
        ctx.tbl.dest_tbl.assign(n, 0);
        // mkfs.fat ends the root's chain with 0x0FFFFFF8; every end of
        // chain is taken as the one end mark here.
        for (uint32_t c = 0; c <= d.Max_Clu; ++c) {
            const uint32_t v = le32(run.bytes(), layout.fat_entry_at(0, c)) & 0x0FFFFFFF;
            ctx.tbl.fat_img[c] = c >= 2 && v >= 0x0FFFFFF8 ? 0x0FFFFFFF : v;
        }
        ctx.tbl.dir_max = dir_max;
        ctx.store.dir_tbl.assign(static_cast<size_t>(dir_max) * 32u, 0);
        return true;
    }

    // Per-entry tables after the load, and the reset before an analysis.
    void size_entry_tables(bool owner) {
        Tables& t = run.ctx.tbl;
        t.first_tbl.assign(t.dir_count, 0);
        t.mark_tbl.assign(t.dir_count, 0);
        t.link_tbl.assign(t.dir_count, 0);
        t.size_tbl.assign(t.dir_count, 0);
        t.owner_present = owner;
        if (owner) t.owner_tbl.assign(t.fat_img.size(), 0);
        reset_tables(run.ctx);
    }

    // fat_img into every FAT copy, each entry's top four bits as found.
    void store_fat() {
        std::vector<uint8_t>& img = run.bytes();
        for (uint32_t copy = 0; copy < layout.fats; ++copy)
            for (uint32_t c = 0; c <= run.ctx.dpb.Max_Clu; ++c) {
                const size_t at = layout.fat_entry_at(copy, c);
                const uint32_t v = (le32(img, at) & 0xF0000000) | (run.ctx.tbl.fat_img[c] & 0x0FFFFFFF);
                for (int k = 0; k < 4; ++k) img[at + k] = static_cast<uint8_t>(v >> (8 * k));
            }
    }

    DiskRun run;
    Fat32Layout layout;
};

}  // namespace velk::test
