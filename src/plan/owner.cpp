#include "plan/analysis.h"

namespace velk {

// Entries that keep MARK_SKIP own no chain, so they are passed over: a "."
// entry or a volume label whose cluster field happens to name a head must not
// be taken for its owner. With that, the search finds what the owner table
// holds, and both settings plan alike.
bool find_owner(RunContext& ctx, ClusterNo h, EntryNo& owner) {
    const Tables& t = ctx.tbl;
    if (t.owner_present) {
        owner = t.owner_tbl[h];
        return true;
    }
    FirstClusterIndex& index = ctx.first_index;
    if (!index.enabled) {
        for (EntryNo e = 0; e < t.dir_count; ++e) {
            if (!(t.mark_tbl[e] & MARK_SKIP) && t.first_tbl[e] == h) {
                owner = e;
                return true;
            }
        }
        return false;
    }
    // The same first match: the index lists the entries naming h in entry
    // order, MARK_SKIP ones among them.
    index.ensure(t.first_tbl, t.dir_count, ctx.dpb.Max_Clu);
    for (EntryNo e = index.first(h); e != FirstClusterIndex::END; e = index.next(e)) {
        if (!(t.mark_tbl[e] & MARK_SKIP)) {
            owner = e;
            return true;
        }
    }
    return false;
}

}  // namespace velk
