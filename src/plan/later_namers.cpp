#include "plan/later_namers.h"

#include <algorithm>
#include <map>

#include "memory/memory.h"

namespace velk {

LaterNamers::LaterNamers(RunContext& ctx) {
    const uint32_t n = ctx.tbl.dir_count;
    std::vector<ClusterNo> first(n);
    next_.assign(n, 0);
    dot_.assign(n, 0);
    DirEntry e{};
    for (uint32_t i = 0; i < n; ++i) {
        get_entry(ctx, i, e);
        // A long-name slot names what its low word names (0, as on FAT16):
        // read with a high word, a directory at cluster 0xNNNN0000 would take
        // the slot among its namers and its move would write into the name.
        first[i] = entry_first_cluster(ctx, e);
        dot_[i] = e[0] == 0x2E;
    }
    // Backwards, so the last entry seen with a value is the nearest later one.
    // One slot per cluster of the drive (and every 16-bit number); a value
    // beyond them, which the analysis refuses later, is looked up in a map,
    // so outside bytes never size the table.
    std::vector<EntryNo> seen(static_cast<size_t>(std::max<ClusterNo>(ctx.dpb.Max_Clu, 0xFFFF)) + 1, 0);
    std::map<ClusterNo, EntryNo> seen_beyond;
    for (uint32_t i = n; i-- > 0;) {
        EntryNo& last = first[i] < seen.size() ? seen[first[i]] : seen_beyond[first[i]];
        next_[i] = last;
        last = i;
    }
}

}  // namespace velk
