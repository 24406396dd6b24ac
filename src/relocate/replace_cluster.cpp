// A cluster that cannot be written: its content goes to a free cluster behind
// the packed area, which takes the failed cluster's place in the chain.
#include "text/format.h"
#include "relocate/relocate.h"

namespace velk {

void replace_cluster(RunContext& ctx, uint16_t a, uint16_t x, CarriedLinks& carried,
                     const ClusterWriter& write_to) {
    Tables& t = ctx.tbl;
    // Searching from next_pos keeps the replacement out of the packed area,
    // where a vacated cluster may still be waiting for its content. next_pos
    // below 2 could only come from a 16-bit wrap: then there is no such room.
    const uint32_t from = t.next_pos;
    for (uint32_t s32 = from < 2 ? uint32_t{ctx.dpb.Max_Clu} + 1 : from; s32 <= ctx.dpb.Max_Clu;
         ++s32) {
        const auto s = static_cast<uint16_t>(s32);
        if (t.fat_img[s] != 0 || write_to(s) == -1) continue;

        const uint16_t n = t.fat_img[a];
        const uint16_t p = t.back_tbl[a];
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
