// The FAT's on-disk packing lives here and in fat32_table.cpp (FAT32's)
// and nowhere else: every other routine sees fat_img, one number per cluster.
//
// FAT12 packs two entries into three bytes:
//
//     byte 3m        byte 3m+1        byte 3m+2
//   +----------+ +-----+-----+ +----------+
//   | e0 7..0  | |e1 3..0|e0 11..8| | e1 11..4 |
//   +----------+ +-----+-----+ +----------+
//   e0 = entry 2m, e1 = entry 2m+1
//
// A group may straddle a sector boundary (with 512-byte sectors, every third
// one), so the byte position within a group carries from sector to sector.
// FAT16 entries are little-endian words and never straddle.
#include "disk/disk.h"
#include "disk/fat32_table.h"
#include "disk/merged_writes.h"

namespace velk {

namespace {

bool is_fat16(const DriveParams& d) { return d.Max_Clu >= 0x0FF7; }

// fat_img must hold entry Max_Clu, and for FAT12 also element Max_Clu + 1,
// which the pairwise packing touches when Max_Clu is even.
bool tables_ready(RunContext& ctx) {
    const DriveParams& d = ctx.dpb;
    const size_t need = static_cast<size_t>(d.Max_Clu) + (is_fat16(d) ? 1 : 2);
    return ctx.tbl.fat_img.size() >= need && d.Sec_Len > 0 &&
           ctx.xfer.cluster_buf[0].size() >= d.Sec_Len;
}

}  // namespace

int load_fat(RunContext& ctx, uint8_t drive) {
    if (ctx.fat32.is_fat32) return load_fat32(ctx, drive);
    if (!tables_ready(ctx)) return -1;
    const DriveParams& d = ctx.dpb;
    std::vector<ClusterNo>& fat = ctx.tbl.fat_img;
    uint8_t* buf = ctx.xfer.cluster_buf[0].data();
    const bool fat16 = is_fat16(d);
    const uint32_t max_clu = d.Max_Clu;  // widened: i runs to Max_Clu + 2
    uint32_t i = 0;
    int state = 0;
    uint8_t b0 = 0, b1 = 0;

    for (uint32_t k = 0; k < d.Sec_Fat && i <= max_clu; ++k) {
        if (abs_disk_io(ctx, OP_READ, drive, d.Res_Sec + k, 1, buf) != 0) return -1;
        if (fat16) {
            for (uint32_t j = 0; j + 1 < d.Sec_Len && i <= max_clu; j += 2)
                fat[i++] = static_cast<ClusterNo>(buf[j] | (buf[j + 1] << 8));
            continue;
        }
        for (uint32_t j = 0; j < d.Sec_Len; ++j) {
            const uint8_t b = buf[j];
            if (state == 0) {
                b0 = b;
                state = 1;
            } else if (state == 1) {
                b1 = b;
                state = 2;
            } else {
                fat[i] = static_cast<ClusterNo>(b0 | ((b1 & 0x0F) << 8));
                fat[i + 1] = static_cast<ClusterNo>((b1 >> 4) | (b << 4));
                i += 2;
                state = 0;
                if (i > max_clu) break;
            }
        }
    }
    if (!fat16 && state == 2 && i == max_clu) {
        // The FAT ends right after entry Max_Clu's high half-byte, so its
        // group has no third byte. Both of its bytes are here: complete the
        // entry, and keep the half-byte that follows it in element Max_Clu + 1
        // so the store puts the same byte back.
        fat[i] = static_cast<ClusterNo>(b0 | ((b1 & 0x0F) << 8));
        fat[i + 1] = static_cast<ClusterNo>(b1 >> 4);
        i += 2;
    }
    // A FAT shorter than its entries would leave part of fat_img unread;
    // taking it as free space would hand out clusters that are in use.
    if (i <= max_clu) return -1;
    return fat16 ? 1 : 0;
}

namespace {

// Packs the table sector by sector into the sector buffer and writes each
// sector to the copies [from, to). Copy 1 counts: a sector of it that cannot
// be written ends the store with -1.
int store_copies(RunContext& ctx, uint8_t drive, uint32_t from, uint32_t to) {
    const DriveParams& d = ctx.dpb;
    const std::vector<ClusterNo>& fat = ctx.tbl.fat_img;
    uint8_t* buf = ctx.xfer.cluster_buf[0].data();
    const bool fat16 = is_fat16(d);
    const uint32_t max_clu = d.Max_Clu;
    uint32_t i = 0;
    int state = 0;

    for (uint32_t k = 0; k < d.Sec_Fat && i <= max_clu; ++k) {
        uint32_t j = 0;
        if (fat16) {
            for (; j + 1 < d.Sec_Len && i <= max_clu; j += 2, ++i) {
                buf[j] = static_cast<uint8_t>(fat[i] & 0xFF);
                buf[j + 1] = static_cast<uint8_t>(fat[i] >> 8);
            }
        } else {
            while (j < d.Sec_Len) {
                if (state == 0) {
                    buf[j++] = static_cast<uint8_t>(fat[i] & 0xFF);
                    state = 1;
                } else if (state == 1) {
                    buf[j++] = static_cast<uint8_t>((fat[i] >> 8) | ((fat[i + 1] & 0x0F) << 4));
                    ++i;
                    state = 2;
                } else {
                    buf[j++] = static_cast<uint8_t>(fat[i] >> 4);
                    ++i;
                    state = 0;
                    if (i > max_clu) break;
                }
            }
        }
        // Whatever the disk held behind the last entry becomes zero.
        for (; j < d.Sec_Len; ++j) buf[j] = 0;

        // Every further copy gets the same sector: a copy left with the old
        // table would describe clusters that no longer hold its files. The
        // results are not looked at; copy 1 is the one that counts.
        const uint32_t s = d.Res_Sec + k;
        for (uint32_t copy = from; copy < to; ++copy)
            if (write_unless_held(ctx, drive, s + copy * static_cast<uint32_t>(d.Sec_Fat), 1, buf) != 0 &&
                copy == 0)
                return -1;
    }
    return 0;
}

}  // namespace

int store_fat(RunContext& ctx, uint8_t drive, bool reset_after, TableRequests requests) {
    if (ctx.fat32.is_fat32) return store_fat32(ctx, drive, reset_after, requests);
    if (!tables_ready(ctx)) return -1;
    const uint32_t copies = ctx.dpb.Fat_Num;
    const auto sector_by_sector = [&] { return store_copies(ctx, drive, 0, copies); };
    // Joined, each copy is written whole before the next, so its sectors
    // continue each other; alone, every sector goes to all copies in turn.
    const auto copy_by_copy = [&] {
        for (uint32_t copy = 0; copy < copies; ++copy)
            if (store_copies(ctx, drive, copy, copy + 1) != 0) return -1;
        return 0;
    };
    const int result = requests == TableRequests::joined ? write_joined(ctx, drive, copy_by_copy, sector_by_sector)
                                                         : sector_by_sector();
    if (result != 0) return -1;
    if (reset_after) disk_reset(ctx);
    return 0;
}

}  // namespace velk
