// A cluster that cannot be written: its content goes to a free cluster behind
// the packed area, which takes the failed cluster's place in the chain.
#include "text/format.h"
#include "relocate/relocate.h"

namespace velk {

void replace_cluster(RunContext& ctx, ClusterNo a, ClusterNo x, CarriedLinks& carried,
                     const ClusterWriter& write_to) {
    Tables& t = ctx.tbl;
    // Searching from next_pos keeps the replacement out of the packed area,
    // where a vacated cluster may still be waiting for its content. next_pos
    // beyond Max_Clu (every position handed out) leaves no such room; below 2
    // it could only be a hand-made table's.
    const uint64_t from = t.next_pos;
    for (uint64_t s64 = from < 2 ? uint64_t{ctx.dpb.Max_Clu} + 1 : from; s64 <= ctx.dpb.Max_Clu; ++s64) {
        const auto s = static_cast<ClusterNo>(s64);
        if (t.fat_img[s] != 0 || write_to(s) == -1) continue;

        const ClusterNo n = t.fat_img[a];
        const ClusterNo p = t.back_tbl[a];
        t.fat_img[s] = n;
        // Kept true for the listing; a carried neighbour corrects it when it moves.
        t.back_tbl[s] = p;
        if (p == t.end_mark) {
            point_chain_entries(ctx, x, s);
        } else if (carried.valid && p == a) {
            // The predecessor is the content read out of a and carried on: its
            // successor link is in u, not in fat_img[a].
            carried.u = s;
        } else {
            t.fat_img[p] = s;
        }
        if (n != t.end_mark) {
            if (carried.valid && n == a)
                carried.w = s;
            else
                t.back_tbl[n] = s;
        }
        t.fat_img[a] = t.bad_mark;
        t.back_tbl[a] = 0;
        ctx.host.console.err(strfmt("Move data, cluster no. %u -> %u\n", unsigned{a}, unsigned{s}));
        return;
    }
    ctx.host.console.err(strfmt("Missing data , cluster no. %u\n", unsigned{a}));
}

}  // namespace velk
