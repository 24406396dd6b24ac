#include "memory/memory.h"
#include "plan/analysis.h"
#include "plan/later_namers.h"
#include "plan/placement.h"
#include "plan/plan.h"

namespace velk {

namespace {

constexpr uint8_t ATTR_LABEL = 0x08;
constexpr uint8_t ATTR_DIR = 0x10;

// Links every later entry that names directory m's first cluster into m's
// reference chain; the directory must be named again by a later "." entry
// (its own, or a subdirectory's "..").
bool build_reference_chain(RunContext& ctx, const LaterNamers& namers, EntryNo m) {
    Tables& t = ctx.tbl;
    EntryNo last = m;
    bool found_dot = false;
    for (EntryNo s = namers.next(m); s != 0; s = namers.next(s)) {
        if (namers.dot(s)) found_dot = true;
        t.link_tbl[last] = s;
        last = s;
    }
    return found_dot;
}

}  // namespace

int check_and_plan(RunContext& ctx) {
    Tables& t = ctx.tbl;
    const ClusterNo max_clu = ctx.dpb.Max_Clu;
    Progress bar(ctx);

    if (t.fat_img[1] != t.end_mark) return fail_analysis(ctx, 0);

    const LaterNamers namers(ctx);
    // The first pass writes first_tbl anew.
    ctx.first_index.forget();
    const uint32_t s1 = bar.step_for(t.dir_count);
    DirEntry rec{};
    for (EntryNo m = 0; m < t.dir_count; ++m) {
        get_entry(ctx, m, rec);
        bar.mark_every(m + 1, s1);
        t.mark_tbl[m] |= MARK_SKIP;
        bool fixed = false;

        if (rec[11] & ATTR_LABEL) continue;
        const ClusterNo f = entry_first_cluster(ctx, rec);
        t.first_tbl[m] = f;
        if (rec[0] == 0x2E) continue;
        if (entry_size(rec) == 0 && f == 0) continue;
        t.mark_tbl[m] &= static_cast<uint8_t>(~MARK_SKIP);

        if ((rec[11] & ATTR_DIR) && !build_reference_chain(ctx, namers, m) && !is_root_stand_in(ctx, m))
            return fail_analysis(ctx, 1);

        // A chain must begin on a data cluster. Cluster 0 or 1 as a head
        // would move the reserved FAT entries' clusters (or walk on from the
        // media entry), and a head above Max_Clu lies outside every table,
        // so refuse before indexing anything with it. Above Max_Clu there is
        // no FAT entry to show; 0000 stands for "none".
        if (f < 2 || f > max_clu) return fail_analysis(ctx, 5, f, f < 2 ? t.fat_img[f] : 0u);

        if (t.back_tbl[f] != 0) return fail_analysis(ctx, 2, f);
        t.back_tbl[f] = t.end_mark;
        if (ctx.opt.opt_fix && pattern_test(ctx, rec, ctx.pat.fix_list)) {
            t.dest_tbl[f] = f;
            t.mark_tbl[m] |= MARK_PLACED;
            fixed = true;
        }
        if (t.owner_present) t.owner_tbl[f] = m;

        ClusterNo cur = f;
        for (;;) {
            const ClusterNo z = t.fat_img[cur];
            if (z == t.end_mark) break;
            if (z < 2 || z > max_clu || z == t.bad_mark) return fail_analysis(ctx, 5, cur, z);
            if (t.back_tbl[z] != 0) return fail_analysis(ctx, 2, z);
            t.back_tbl[z] = cur;
            if (fixed) t.dest_tbl[z] = z;
            cur = z;
        }
    }

    // The chains are sound; now make sure the write-back will put every
    // entry back into the directory it came from.
    if (!blocks_match_load(ctx)) return fail_analysis(ctx, 6);

    bar.mark();
    if (run_plan_passes(ctx, bar) != 0) return -1;
    bar.close();
    return 0;
}

}  // namespace velk
