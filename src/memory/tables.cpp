/*
 * Chooses the end and bad marks by FAT kind and clears the planning tables; the reset counts used
 * clusters against bad_mark, so the marks and the FAT image must be in place first.
 */
#include "memory/memory.h"

namespace velk {

void set_fat_kind(Tables& tbl, ClusterNo max_clu, bool fat32) {
    if (fat32) {
        // FAT32: 28-bit marks; the bar as wide as FAT16's.
        tbl.bar_width = 40;
        tbl.end_mark = 0x0FFFFFFF;
        tbl.bad_mark = 0x0FFFFFF7;
    } else if (max_clu >= 0x0FF7) {
        // Max_Clu 0x0FF6 still takes the 12-bit marks; from 0x0FF7 on, a cluster number could
        // equal one of them.
        tbl.bar_width = 40;
        tbl.end_mark = 0xFFFF;
        tbl.bad_mark = 0xFFF7;
    } else {
        tbl.bar_width = 20;
        tbl.end_mark = 0x0FFF;
        tbl.bad_mark = 0x0FF7;
    }
}

void reset_tables(RunContext& ctx) {
    Tables& t = ctx.tbl;
    const ClusterNo max_clu = ctx.dpb.Max_Clu;
    t.used_clusters = 0;
    t.dest_tbl[0] = t.dest_tbl[1] = 0;
    t.back_tbl[0] = t.back_tbl[1] = 0;
    // Widened loop counter: Max_Clu may be 0xFFFF.
    for (uint32_t c = 2; c <= max_clu; ++c) {
        ClusterNo v = t.fat_img[c];
        if (v > 1 && v != t.bad_mark) ++t.used_clusters;
        t.dest_tbl[c] = 0;
        // check_and_plan takes a non-zero element as a cluster already claimed, so a leftover
        // value would be reported as a duplicate.
        t.back_tbl[c] = 0;
        if (t.owner_present) t.owner_tbl[c] = 0;
    }
    for (EntryNo i = 0; i < t.dir_count; ++i) {
        t.link_tbl[i] = 0;
        t.first_tbl[i] = 0;
        t.mark_tbl[i] = 0;
        if (ctx.opt.opt_high_speed) t.size_tbl[i] = 0;
    }
    ctx.first_index.forget();
    t.top.fill(LIST_END);
    t.mvtop = LIST_END;
}

}  // namespace velk
