#include "memory/memory.h"
#include "plan/placement.h"

namespace velk {

bool plan_chain(RunContext& ctx, ClusterNo h) {
    Tables& t = ctx.tbl;
    const ClusterNo max_clu = ctx.dpb.Max_Clu;
    ClusterNo cur = h;
    for (;;) {
        // dest_tbl[p] == p can only mean a fixed cluster here: a planned
        // cluster p got a position below the current next_pos <= p.
        while (t.next_pos <= max_clu &&
               (t.dest_tbl[t.next_pos] == t.next_pos || t.fat_img[t.next_pos] == t.bad_mark))
            ++t.next_pos;
        if (t.next_pos > max_clu) return false;
        t.dest_tbl[cur] = t.next_pos++;
        cur = t.fat_img[cur];
        if (cur == t.end_mark) return true;
    }
}

namespace {

bool unplanned(const Tables& t, uint32_t i) { return !(t.mark_tbl[i] & (MARK_SKIP | MARK_PLACED)); }

// Plans entry i's chain; -1 after the failure exit.
int plan_entry(RunContext& ctx, EntryNo i) {
    if (!plan_chain(ctx, ctx.tbl.first_tbl[i])) return fail_analysis(ctx, 3);
    ctx.tbl.mark_tbl[i] |= MARK_PLACED;
    return 0;
}

// Matching preceding files in table order (so the order of the patterns
// does not matter); fixed files are already placed and stay fixed.
int preceding_pass(RunContext& ctx) {
    Tables& t = ctx.tbl;
    DirEntry rec{};
    for (uint32_t i = 0; i < t.dir_count; ++i) {
        if (!unplanned(t, i)) continue;
        get_entry(ctx, i, rec);
        if (pattern_test(ctx, rec, ctx.pat.pre_list) && plan_entry(ctx, i) != 0)
            return -1;
    }
    return 0;
}

int entry_order(RunContext& ctx, Progress& bar) {
    Tables& t = ctx.tbl;
    const uint32_t s1 = bar.step_for(t.dir_count);
    for (EntryNo i = 0; i < t.dir_count; ++i) {
        bar.mark_every(i + 1, s1);
        if (unplanned(t, i) && plan_entry(ctx, i) != 0) return -1;
    }
    // Every cluster in use must have a destination. "In use" is every FAT
    // value but free and bad, as disk order counts it: a lost cluster whose
    // value is 1 or above Max_Clu holds data too, and left without a
    // destination its position would be handed to another cluster and its
    // content overwritten by the relocation.
    for (uint32_t c = 2; c <= ctx.dpb.Max_Clu; ++c) {
        const ClusterNo v = t.fat_img[c];
        if (v != 0 && v != t.bad_mark && t.dest_tbl[c] == 0) return fail_analysis(ctx, 3);
    }
    return 0;
}

// Chains in the order of their lowest cluster without a destination: a
// fragmented file is gathered where its first piece on disk lies.
int disk_order(RunContext& ctx, Progress& bar) {
    Tables& t = ctx.tbl;
    const ClusterNo max_clu = ctx.dpb.Max_Clu;
    const uint32_t s2 = bar.step_for(t.used_clusters);
    uint32_t k = 0;
    for (uint32_t c = 2; c <= max_clu; ++c) {
        const ClusterNo v = t.fat_img[c];
        if (v == 0 || v == t.bad_mark) continue;
        ++k;
        bar.mark_every(k, s2);
        if (t.dest_tbl[c] != 0) continue;
        ClusterNo h = c;
        while (t.back_tbl[h] != t.end_mark) {
            h = t.back_tbl[h];
            if (h < 2 || h > max_clu) return fail_analysis(ctx, 4);
        }
        EntryNo e = 0;
        if (!find_owner(ctx, h, e)) return fail_analysis(ctx, 3);
        if (!plan_chain(ctx, h)) return fail_analysis(ctx, 3);
        t.mark_tbl[e] |= MARK_PLACED;
    }
    return 0;
}

}  // namespace

int run_plan_passes(RunContext& ctx, Progress& bar) {
    if (ctx.opt.opt_pre && preceding_pass(ctx) != 0) return -1;
    return ctx.opt.opt_entry ? entry_order(ctx, bar) : disk_order(ctx, bar);
}

}  // namespace velk
