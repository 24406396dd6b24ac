// Counting the directory tree's live entries without storing them: what a
// load that ran out of room would have needed. Read-only, with buffers of
// its own, so the store and its tables are left as the load left them.
#include <algorithm>
#include <vector>

#include "disk/counted_dirs.h"
#include "disk/disk.h"
#include "memory/memory.h"

namespace velk {

namespace {

// Counts one read unit's live slots and queues its subdirectories.
void count_unit(const uint8_t* unit, uint32_t bytes, bool high_word, uint64_t& total,
                std::vector<ClusterNo>& queue) {
    for (uint32_t at = 0; at + 32 <= bytes; at += 32) {
        const uint8_t* slot = unit + at;
        if (slot[0] == 0xE5 || slot[0] == 0x00) continue;
        ++total;
        // A long-name slot carries attribute 0x0F, directory bit included.
        if ((slot[11] & 0x0F) == 0x0F || !(slot[11] & 0x10) || slot[0] == '.') continue;
        DirEntry e;
        std::copy(slot, slot + 32, e.begin());
        queue.push_back(entry_first_cluster(e, high_word));
    }
}

}  // namespace

bool count_dir_entries(RunContext& ctx, uint64_t& total, CountedDirs* keep) {
    const DriveParams& d = ctx.dpb;
    const auto drive = static_cast<uint8_t>(ctx.opt.drive_no);
    const std::vector<ClusterNo>& fat = ctx.tbl.fat_img;
    const uint32_t cluster_bytes = static_cast<uint32_t>(d.Sec_Clu + 1) * d.Sec_Len;
    if (d.Sec_Len == 0 || fat.size() <= d.Max_Clu) return false;
    std::vector<uint8_t> buf(cluster_bytes);
    total = 0;
    std::vector<ClusterNo> queue;
    const bool high_word = ctx.fat32.is_fat32;
    if (ctx.fat32.is_fat32) {
        // The root's stand-in, and the root's chain read like a subdirectory.
        total = 1;
        queue.push_back(ctx.fat32.root_cluster);
    }
    for (uint32_t s = d.Sta_Dir; !ctx.fat32.is_fat32 && s < d.Sta_Dat; ++s) {
        if (abs_disk_io(ctx, OP_READ, drive, s, 1, buf.data()) != 0) return false;
        if (buf[0] == 0x00) break;
        count_unit(buf.data(), d.Sec_Len, high_word, total, queue);
    }
    // Every cluster is read once at most: a tree whose chains meet or loop
    // fails the count, as it fails the load.
    std::vector<bool> seen(static_cast<size_t>(d.Max_Clu) + 1, false);
    while (!queue.empty()) {
        ClusterNo c = queue.back();
        queue.pop_back();
        if (c < 2 || c > d.Max_Clu) return false;
        while (c >= 2 && c <= d.Max_Clu) {
            if (seen[c]) return false;
            seen[c] = true;
            if (abs_disk_io(ctx, OP_READ, drive, cluster_sector(d, c), static_cast<uint16_t>(d.Sec_Clu + 1),
                            buf.data()) != 0)
                return false;
            count_unit(buf.data(), cluster_bytes, high_word, total, queue);
            if (keep) keep->keep(c, buf.data(), cluster_bytes);
            c = fat[c];
        }
    }
    return true;
}

}  // namespace velk
