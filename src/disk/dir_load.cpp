// The directory tree, read into one flat table: each directory's live
// entries as one block in on-disk order, a directory's block always stored
// before any of its subdirectories is entered (depth first).
#include <algorithm>

#include "disk/counted_dirs.h"
#include "disk/disk.h"
#include "memory/memory.h"

namespace velk {

ClusterNo next_cluster(ClusterNo c, ClusterNo highest, const std::vector<ClusterNo>& fat_img) {
    if (c >= 2 && c < fat_img.size()) {
        const ClusterNo n = fat_img[c];
        if (n >= 2 && n <= highest) return n;
    }
    return fat_img[1];
}

namespace {

// Stores the live slots of one read unit. False once the store is full.
bool take_slots(RunContext& ctx, const uint8_t* unit, uint32_t bytes, uint32_t& k) {
    for (uint32_t at = 0; at + 32 <= bytes; at += 32) {
        const uint8_t first = unit[at];
        if (first == 0xE5) ++ctx.deleted_entries;
        if (first == 0xE5 || first == 0x00) continue;
        DirEntry e;
        std::copy(unit + at, unit + at + 32, e.begin());
        put_entry(ctx, ctx.tbl.dir_count + k, e);
        ++k;
        if (ctx.tbl.dir_count + k >= ctx.tbl.dir_max) return false;
    }
    return true;
}

// The same for a cluster the count kept: its deleted slots are passed
// over, its live ones stored.
bool take_kept_slots(RunContext& ctx, const CountedDirs& counted, const CountedDirs::Unit& unit, uint32_t& k) {
    ctx.deleted_entries += unit.deleted;
    for (uint32_t n = 0; n < unit.live; ++n) {
        DirEntry e;
        const uint8_t* slot = counted.slot(unit.first + n);
        std::copy(slot, slot + 32, e.begin());
        put_entry(ctx, ctx.tbl.dir_count + k, e);
        ++k;
        if (ctx.tbl.dir_count + k >= ctx.tbl.dir_max) return false;
    }
    return true;
}

// One cluster of a chain directory, from the count's or from the drive.
bool take_cluster(RunContext& ctx, uint8_t drive, ClusterNo c, CountedDirs* counted, uint32_t& k) {
    if (counted)
        if (const CountedDirs::Unit* unit = counted->find(c)) return take_kept_slots(ctx, *counted, *unit, k);
    const DriveParams& d = ctx.dpb;
    // 32 bits: a 64 KB cluster (128 sectors of 512 bytes) does not fit 16.
    const uint32_t cluster_bytes = static_cast<uint32_t>(d.Sec_Clu + 1) * d.Sec_Len;
    std::vector<uint8_t>& buffer = ctx.xfer.cluster_buf[0];
    if (abs_disk_io(ctx, OP_READ, drive, cluster_sector(d, c), static_cast<uint16_t>(d.Sec_Clu + 1),
                    buffer.data()) != 0)
        return false;
    return take_slots(ctx, buffer.data(), cluster_bytes, k);
}

}  // namespace

namespace {

// The clusters one chain walk has visited, on a map sized once for the
// volume: clearing it costs the walk's length, not the volume's size, so
// a FAT32 tree of many directories is not charged a whole map for each.
class ChainMarks {
public:
    explicit ChainMarks(ClusterNo max_clu) : seen_(static_cast<size_t>(max_clu) + 1, false) {}
    // False when c was visited before.
    bool visit(ClusterNo c) {
        if (seen_[c]) return false;
        seen_[c] = true;
        touched_.push_back(c);
        return true;
    }
    void clear() {
        for (ClusterNo c : touched_) seen_[c] = false;
        touched_.clear();
    }

private:
    std::vector<bool> seen_;
    std::vector<ClusterNo> touched_;
};

// The fixed root of FAT12 and FAT16: its sectors, up to the first one that
// begins never-used.
int read_fixed_root(RunContext& ctx, uint8_t drive, uint32_t& count) {
    const DriveParams& d = ctx.dpb;
    std::vector<uint8_t>& buffer = ctx.xfer.cluster_buf[0];
    if (buffer.size() < d.Sec_Len) return -1;
    uint32_t k = 0;
    for (uint32_t s = d.Sta_Dir; s < d.Sta_Dat; ++s) {
        if (abs_disk_io(ctx, OP_READ, drive, s, 1, buffer.data()) != 0) return -1;
        if (buffer[0] == 0x00) break;
        if (!take_slots(ctx, buffer.data(), d.Sec_Len, k)) return -1;
    }
    count = k;
    return 0;
}

// A directory that is a chain (a subdirectory, or a FAT32 root), read to
// the chain's end.
int read_chain_dir(RunContext& ctx, uint8_t drive, ClusterNo first_cluster, uint32_t& count, ChainMarks& marks,
                   CountedDirs* counted) {
    const DriveParams& d = ctx.dpb;
    if (first_cluster < 2 || first_cluster > d.Max_Clu) return -1;
    const uint32_t cluster_bytes = static_cast<uint32_t>(d.Sec_Clu + 1) * d.Sec_Len;
    if (ctx.xfer.cluster_buf[0].size() < cluster_bytes) return -1;
    const std::vector<ClusterNo>& fat = ctx.tbl.fat_img;
    uint32_t k = 0;
    marks.clear();
    // A chain that runs into itself would be read round and round; no sound
    // chain visits a cluster twice, so the second visit fails the load.
    for (ClusterNo c = first_cluster; c != fat[1]; c = next_cluster(c, d.Max_Clu, fat)) {
        if (!marks.visit(c)) return -1;
        if (!take_cluster(ctx, drive, c, counted, k)) return -1;
    }
    count = k;
    return 0;
}

int read_dir(RunContext& ctx, uint8_t drive, ClusterNo first_cluster, uint32_t& count, ChainMarks& marks,
             CountedDirs* counted) {
    // A FAT32 volume has no fixed root: cluster 0 names no directory there.
    if (first_cluster == 0) return ctx.fat32.is_fat32 ? -1 : read_fixed_root(ctx, drive, count);
    return read_chain_dir(ctx, drive, first_cluster, count, marks, counted);
}

}  // namespace

int read_dir_entries(RunContext& ctx, uint8_t drive, ClusterNo first_cluster, uint32_t& count) {
    ChainMarks marks(ctx.dpb.Max_Clu);
    return read_dir(ctx, drive, first_cluster, count, marks, nullptr);
}

int load_all_dirs(RunContext& ctx, CountedDirs* counted) {
    Tables& t = ctx.tbl;
    t.dir_count = 0;
    t.loaded_blocks.clear();
    ctx.deleted_entries = 0;
    if (!ctx.fat32.is_fat32) return load_dir(ctx, 0, counted);
    // The root's stand-in first, counted like any stored entry; the root's
    // chain is then loaded as the first block, from entry 1.
    if (t.dir_max == 0) return -1;
    put_entry(ctx, 0, root_stand_in(ctx.fat32.root_cluster));
    t.dir_count = 1;
    if (t.dir_count >= t.dir_max) return -1;
    return load_dir(ctx, ctx.fat32.root_cluster, counted);
}

// Depth first with a stack of our own rather than the host's: a deep tree
// must not exhaust the host stack, and the order is the same as recursion.
int load_dir(RunContext& ctx, ClusterNo first_cluster, CountedDirs* counted) {
    Tables& t = ctx.tbl;
    const ClusterNo max_clu = ctx.dpb.Max_Clu;
    struct Frame {
        EntryNo start;
        uint32_t count, next;
        ClusterNo cluster;
    };
    std::vector<Frame> stack;
    // Directories being walked, from the root down to the current one: an
    // entry that leads back to one of them would nest without end.
    std::vector<bool> on_path(static_cast<size_t>(max_clu) + 1, false);
    ChainMarks marks(max_clu);

    auto enter = [&](ClusterNo f) {
        if (t.dir_count >= t.dir_max) return false;
        const EntryNo start = t.dir_count;
        uint32_t count = 0;
        if (read_dir(ctx, static_cast<uint8_t>(ctx.opt.drive_no), f, count, marks, counted) != 0) return false;
        t.loaded_blocks.push_back(DirBlock{start, count, f});
        // The store stops short of dir_max, so the sum stays below it.
        if (uint64_t{t.dir_count} + count >= t.dir_max) {
            t.dir_count += count;
            return false;
        }
        t.dir_count += count;
        stack.push_back(Frame{start, count, 0, f});
        if (f >= 2 && f <= max_clu) on_path[f] = true;
        return true;
    };

    if (!enter(first_cluster)) return -1;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.count) {
            if (top.cluster >= 2 && top.cluster <= max_clu) on_path[top.cluster] = false;
            stack.pop_back();
            continue;
        }
        DirEntry e;
        get_entry(ctx, top.start + top.next, e);
        ++top.next;
        if (!(e[11] & 0x10) || e[0] == 0x2E || e[0] == 0xE5) continue;
        const ClusterNo f = entry_first_cluster(ctx, e);
        // First cluster 0 would read the root again as if it were this
        // subdirectory, and so on without end.
        if (f == 0) return -1;
        if (f <= max_clu && on_path[f]) return -1;
        if (!enter(f)) return -1;
    }
    return 0;
}

}  // namespace velk
