// Writing the entry store back over the directories: the flat table is cut
// into one block per directory at the "." entries, and every directory is
// rewritten whole, live entries first in their order, zero slots behind them.
#include <algorithm>
#include <cstring>

#include "disk/disk.h"
#include "disk/merged_writes.h"
#include "memory/memory.h"

namespace velk {

namespace {

constexpr uint8_t DOT = 0x2E;
constexpr uint8_t DELETED = 0xE5;

uint8_t first_byte(RunContext& ctx, EntryNo i) {
    DirEntry e;
    get_entry(ctx, i, e);
    return e[0];
}

// Fills one write unit with entries block_start + m onwards, zero slots after.
void fill_unit(RunContext& ctx, uint8_t* unit, uint32_t bytes, EntryNo block_start, uint32_t n,
               uint32_t& m) {
    std::memset(unit, 0, bytes);
    for (uint32_t off = 0; off + 32 <= bytes && m < n; off += 32, ++m) {
        DirEntry e;
        get_entry(ctx, block_start + m, e);
        std::memcpy(unit + off, e.data(), 32);
    }
}

}  // namespace

int write_dir(RunContext& ctx, uint8_t drive, ClusterNo first_cluster, uint32_t n,
              EntryNo block_start, bool reset_after) {
    const DriveParams& d = ctx.dpb;
    const uint16_t secs = first_cluster == 0 ? 1 : static_cast<uint16_t>(d.Sec_Clu + 1u);
    const uint32_t bytes = static_cast<uint32_t>(secs) * d.Sec_Len;
    std::vector<uint8_t>& buf = ctx.xfer.cluster_buf[0];
    if (buf.size() < bytes) buf.resize(bytes);
    uint32_t m = 0;

    if (first_cluster == 0) {
        for (uint32_t s = d.Sta_Dir; s < d.Sta_Dat; ++s) {
            fill_unit(ctx, buf.data(), bytes, block_start, n, m);
            if (write_unless_held(ctx, drive, s, 1, buf.data()) != 0) return -1;
        }
    } else {
        // A sound chain has at most Max_Clu - 1 clusters; the bound stops a
        // damaged FAT image from looping the write for ever.
        uint32_t budget = d.Max_Clu;
        for (ClusterNo c = first_cluster; c != ctx.tbl.fat_img[1];
             c = next_cluster(c, d.Max_Clu, ctx.tbl.fat_img)) {
            if (budget-- == 0) return -1;
            fill_unit(ctx, buf.data(), bytes, block_start, n, m);
            if (write_unless_held(ctx, drive, cluster_sector(d, c), secs, buf.data()) != 0)
                return -1;
        }
    }
    if (reset_after) disk_reset(ctx);
    // Entries that found no slot are lost from the drive: not a success.
    return m == n ? 0 : -1;
}

namespace {

// The first byte of every entry, read again only where an entry changed
// since the last write-back; every entry when the table is new to the memo.
void refresh_first_bytes(RunContext& ctx) {
    DirWriteMemo& memo = ctx.dir_memo;
    const uint32_t count = ctx.tbl.dir_count;
    if (memo.first_bytes.size() != count || memo.changed.size() != count) {
        memo.clear();
        memo.changed.assign(count, 1);
        memo.first_bytes.resize(count);
    }
    for (uint32_t i = 0; i < count; ++i)
        if (memo.changed[i]) memo.first_bytes[i] = first_byte(ctx, i);
}

// The clusters write_dir walks for a directory at `first`; false when it
// would give up on the chain.
bool dir_clusters(const RunContext& ctx, ClusterNo first, std::vector<ClusterNo>& clusters) {
    uint32_t budget = ctx.dpb.Max_Clu;
    for (ClusterNo c = first; c != ctx.tbl.fat_img[1]; c = next_cluster(c, ctx.dpb.Max_Clu, ctx.tbl.fat_img)) {
        if (budget-- == 0) return false;
        clusters.push_back(c);
    }
    return true;
}

// A directory written whole and successfully last time, whose entries
// [b, e) have not changed since, whose clusters are the same and whose
// sectors the drive still holds as written, would be built into the same
// bytes and every request left out: it is passed over without reading its
// entries again.
bool unchanged_on_drive(const RunContext& ctx, ClusterNo first_cluster, EntryNo b, uint32_t e,
                        const std::vector<ClusterNo>& clusters) {
    const DirWriteMemo& memo = ctx.dir_memo;
    for (uint32_t i = b; i < e; ++i)
        if (memo.changed[i]) return false;
    const auto it = memo.written.find(b);
    if (it == memo.written.end() || it->second != clusters) return false;
    const DriveParams& d = ctx.dpb;
    if (first_cluster == 0) return ctx.shadow.knows(d.Sta_Dir, d.Sta_Dat - d.Sta_Dir);
    for (ClusterNo c : clusters)
        if (!ctx.shadow.knows(cluster_sector(d, c), d.Sec_Clu + 1u)) return false;
    return true;
}

int write_block(RunContext& ctx, uint8_t drive, ClusterNo first_cluster, uint32_t n, EntryNo b, uint32_t e) {
    std::vector<ClusterNo> clusters;
    const bool walkable = first_cluster == 0 || dir_clusters(ctx, first_cluster, clusters);
    if (walkable && unchanged_on_drive(ctx, first_cluster, b, e, clusters)) return 0;
    ctx.dir_memo.written.erase(b);
    const int result = write_dir(ctx, drive, first_cluster, n, b, false);
    if (result == 0 && walkable) ctx.dir_memo.written[b] = std::move(clusters);
    return result;
}

// The root's block: its first entry, its end (the first "." entry, or the
// table's end), its live entries and where it goes: the fixed root (0) or,
// on FAT32, the chain its stand-in, entry 0, names now.
struct RootBlock {
    EntryNo start = 0;
    EntryNo end = 0;
    uint32_t n = 0;
    ClusterNo cluster = 0;
};

// Everything before the first "." entry, from entry 1 on FAT32; false when
// it is not the block the loader stored, or a FAT32 root's stand-in names
// no data cluster (its entries would land in another place).
bool root_block(RunContext& ctx, RootBlock& root) {
    const Tables& t = ctx.tbl;
    const std::vector<uint8_t>& first_bytes = ctx.dir_memo.first_bytes;
    root.start = ctx.fat32.is_fat32 && t.dir_count > 0 ? 1 : 0;
    root.end = root.start;
    for (; root.end < t.dir_count && first_bytes[root.end] != DOT; ++root.end)
        if (first_bytes[root.end] != DELETED) ++root.n;
    if (!t.loaded_blocks.empty() && (t.loaded_blocks[0].start != root.start || t.loaded_blocks[0].count != root.n))
        return false;
    if (!ctx.fat32.is_fat32) return true;
    if (t.dir_count == 0) return false;
    DirEntry stand_in;
    get_entry(ctx, 0, stand_in);
    root.cluster = entry_first_cluster(ctx, stand_in);
    return root.cluster >= 2 && root.cluster <= ctx.dpb.Max_Clu;
}

// The root's block, then every subdirectory's block in the store's order;
// -1 when any could not be written.
int write_blocks(RunContext& ctx, uint8_t drive, const RootBlock& root) {
    Tables& t = ctx.tbl;
    const std::vector<uint8_t>& first_bytes = ctx.dir_memo.first_bytes;
    int result = 0;
    // A FAT32 root's "parent entry" is the boot sector's: written first, as
    // a parent's block is written before its subdirectories'.
    if (ctx.fat32.is_fat32 && write_root_pointer(ctx, drive, root.cluster, ctx.fat32.root_cluster) != 0) result = -1;
    if (write_block(ctx, drive, root.cluster, root.n, root.start, root.end) != 0) result = -1;
    EntryNo b = root.end;
    size_t block_no = 0;
    while (b < t.dir_count) {
        ++block_no;
        DirEntry dot;
        get_entry(ctx, b, dot);
        const ClusterNo f = entry_first_cluster(ctx, dot);
        // "." and the entry after it, taken to be "..".
        uint32_t n = 2;
        uint32_t e = b + 2;
        for (; e < t.dir_count; ++e) {
            const uint8_t c = first_bytes[e];
            if (c == DOT) break;
            if (c != DELETED) ++n;
        }
        const uint32_t end = std::min<uint32_t>(e, t.dir_count);
        // The cut must give back the blocks the loader stored, and a
        // subdirectory must name a data cluster: otherwise its entries would
        // land in another directory's place (the root's, for cluster 0).
        const bool matches_load =
            t.loaded_blocks.empty() ||
            (block_no < t.loaded_blocks.size() && t.loaded_blocks[block_no].start == b &&
             t.loaded_blocks[block_no].count == n);
        if (!matches_load || f < 2 || f > ctx.dpb.Max_Clu) {
            result = -1;
        } else if (write_block(ctx, drive, f, n, b, end) != 0) {
            result = -1;
        }
        b = end;
    }
    return result;
}

}  // namespace

int write_all_dirs(RunContext& ctx, TableRequests requests) {
    const auto drive = static_cast<uint8_t>(ctx.opt.drive_no);
    refresh_first_bytes(ctx);

    RootBlock root;
    if (!root_block(ctx, root)) return -1;
    // One disk reset for the whole tree instead of one per directory: on the
    // host a reset is a flush to stable storage, and hundreds of them were
    // most of a run's time. Flushing each directory on its own bought no
    // order that matters: the FAT is already on the medium before the first
    // directory is written, and a tree cut off midway is inconsistent
    // whichever directories made it. For the same reason the directories'
    // requests are joined where their sectors continue each other.
    const auto blocks = [&] { return write_blocks(ctx, drive, root); };
    const int result = requests == TableRequests::joined ? write_joined(ctx, drive, blocks, blocks) : blocks();
    std::fill(ctx.dir_memo.changed.begin(), ctx.dir_memo.changed.end(), uint8_t{0});
    disk_reset(ctx);
    return result;
}

}  // namespace velk
