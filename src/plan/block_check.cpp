#include "memory/memory.h"
#include "plan/analysis.h"

namespace velk {

// The write-back finds a directory's place from the first cluster of the "."
// entry that opens its block, and takes the entry after it as ".." unseen. On
// a damaged table (a missing or wrong "." entry, a stray name beginning with
// ".") that cut would write entries into another directory's clusters. So
// the cut is made here exactly as the write-back will make it, and every
// block it yields must be one the loader stored: same start, same number of
// entries, same directory.
bool blocks_match_load(RunContext& ctx) {
    const uint32_t count = ctx.tbl.dir_count;
    const std::vector<DirBlock>& loaded = ctx.tbl.loaded_blocks;
    DirEntry e{};
    auto is_dot = [&](uint32_t i) {
        get_entry(ctx, i, e);
        return e[0] == 0x2E;
    };

    // Root block: everything before the first "." entry. On FAT32 it begins
    // after the root's stand-in, entry 0, and goes to the chain the stand-in
    // names; the fixed root's block names cluster 0.
    const uint32_t start = ctx.fat32.is_fat32 ? 1 : 0;
    ClusterNo root = 0;
    if (ctx.fat32.is_fat32) {
        if (count == 0) return false;
        get_entry(ctx, 0, e);
        root = entry_first_cluster(ctx, e);
    }
    uint32_t end = start;
    while (end < count && !is_dot(end)) ++end;
    size_t k = 0;
    if (loaded.empty() || loaded[0].start != start || loaded[0].count != end - start ||
        loaded[0].first_cluster != root)
        return false;
    ++k;

    // Subdirectory blocks: a "." entry, the entry after it, and everything
    // up to the next "." entry.
    for (uint32_t b = end; b < count; b = end) {
        get_entry(ctx, b, e);
        const ClusterNo f = entry_first_cluster(ctx, e);
        // The write-back takes the entry after "." unseen; a "." entry that
        // ends the table would make it read an entry that does not exist.
        if (b + 2 > count) return false;
        end = b + 2;
        while (end < count && !is_dot(end)) ++end;
        if (k >= loaded.size()) return false;
        const DirBlock& lb = loaded[k++];
        if (lb.start != b || lb.count != end - b || lb.first_cluster != f) return false;
    }
    return k == loaded.size();
}

}  // namespace velk
