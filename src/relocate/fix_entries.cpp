// A chain's head is named by directory entries, not by a FAT link: when the
// head moves, every entry that names it follows, in the entry store only.
#include "memory/memory.h"
#include "relocate/relocate.h"

namespace velk {

namespace {

void set_first_cluster(RunContext& ctx, EntryNo i, ClusterNo n) {
    DirEntry e;
    get_entry(ctx, i, e);
    set_entry_first_cluster(ctx, e, n);
    put_entry(ctx, i, e);
}

}  // namespace

void point_chain_entries(RunContext& ctx, ClusterNo h, ClusterNo n) {
    Tables& t = ctx.tbl;
    if (!t.owner_present) {
        // first_tbl keeps the numbers as loaded, so the owner, a directory's
        // "." and its children's ".." entries are all found by h, and the
        // index lists exactly those, in entry order.
        FirstClusterIndex& index = ctx.first_index;
        if (!index.enabled) {
            for (EntryNo i = 0; i < t.dir_count; ++i)
                if (t.first_tbl[i] == h) set_first_cluster(ctx, i, n);
            return;
        }
        index.ensure(t.first_tbl, t.dir_count, ctx.dpb.Max_Clu);
        for (EntryNo i = index.first(h); i != FirstClusterIndex::END; i = index.next(i))
            set_first_cluster(ctx, i, n);
        return;
    }
    const EntryNo e = t.owner_tbl[h];
    DirEntry rec;
    get_entry(ctx, e, rec);
    set_entry_first_cluster(ctx, rec, n);
    put_entry(ctx, e, rec);
    if (rec[11] & 0x10) {
        // The reference chain ends at 0; entry 0 is never a member.
        for (EntryNo j = t.link_tbl[e]; j != 0; j = t.link_tbl[j]) set_first_cluster(ctx, j, n);
    }
}

void fix_entries(RunContext& ctx, ClusterNo h) { point_chain_entries(ctx, h, ctx.tbl.dest_tbl[h]); }

}  // namespace velk
