#include "memory/memory.h"
#include "plan/analysis.h"
#include "plan/class_lists.h"
#include "plan/fit_finder.h"
#include "plan/later_namers.h"
#include "plan/plan.h"

namespace velk {

namespace {

constexpr uint8_t ATTR_LABEL = 0x08;
constexpr uint8_t ATTR_DIR = 0x10;

bool unplaced_head(const Tables& t, uint32_t c) {
    return t.back_tbl[c] == t.end_mark && t.dest_tbl[c] == 0 && t.fat_img[c] != 0;
}

// A later entry that begins with "." names the directory's first cluster.
bool dot_names(const LaterNamers& namers, EntryNo i) {
    for (EntryNo s = namers.next(i); s != 0; s = namers.next(s))
        if (namers.dot(s)) return true;
    return false;
}

// The check pass for one entry that owns a chain: walks and measures it and
// files it into the mvtop list or its class list. 0, or -1 after the failure
// exit.
int check_chain(RunContext& ctx, ListBuilder& lists, EntryNo i, ClusterNo f) {
    Tables& t = ctx.tbl;
    const ClusterNo max_clu = ctx.dpb.Max_Clu;
    // Beyond the packed area 2..used_clusters + 1 (used_clusters is below
    // Max_Clu, so the sum does not wrap).
    const ClusterNo packed_end = t.used_clusters + 1;

    // As in the normal mode: a head must be a data cluster, refused before
    // any table is indexed with it (0000 shown for a head above Max_Clu).
    if (f < 2 || f > max_clu) return fail_analysis(ctx, 5, f, f < 2 ? t.fat_img[f] : 0u);
    if (t.back_tbl[f] != 0) return fail_analysis(ctx, 2, f);
    t.back_tbl[f] = t.end_mark;
    if (t.owner_present) t.owner_tbl[f] = i;

    uint32_t count = 1;
    bool contiguous = true;
    bool movable = f > packed_end;
    ClusterNo cur = f;
    for (;;) {
        const ClusterNo z = t.fat_img[cur];
        if (z == t.end_mark) break;
        if (z < 2 || z > max_clu || z == t.bad_mark) return fail_analysis(ctx, 5, cur, z);
        if (t.back_tbl[z] != 0) return fail_analysis(ctx, 2, z);
        t.back_tbl[z] = cur;
        ++count;  // at most Max_Clu - 1: every link is a distinct data cluster
        if (z != cur + 1) contiguous = false;
        if (z > packed_end) movable = true;
        cur = z;
    }

    t.size_tbl[i] = count;
    if (contiguous) t.mark_tbl[i] |= MARK_CONTIG;
    if (movable)
        lists.mvtop_insert(t, count, i);
    else
        lists.class_insert(t, count, i);
    return 0;
}

// Message 7 is raised when a chain head has no owning entry. A table that
// passed the check pass gives every head an owner (the head was recorded from
// that very entry), so it cannot occur after it; it stays as the guard.
class Sweep {
public:
    // The lists are complete and joined: top[8] heads every inside entry of
    // classes 0 to 8, and each top[k] below it is one of its members.
    Sweep(RunContext& ctx, Progress& bar)
        : ctx_(ctx), t_(ctx.tbl), bar_(bar), movable_(t_, t_.mvtop), inside_(t_, t_.top[8]),
          largest_(t_, t_.top[9]) {}

    int run() {
        const ClusterNo max_clu = ctx_.dpb.Max_Clu;
        s2_ = bar_.step_for(t_.used_clusters);
        cursor_ = t_.next_pos;
        // While clusters remain to plan there is a good position at or above
        // next_pos (the positions below it are all handed out or bad), so p
        // never passes Max_Clu.
        while (planned_ < t_.used_clusters) {
            const ClusterNo p = t_.next_pos;
            EntryNo e = 0;
            if (t_.fat_img[p] == t_.bad_mark) {
                // A bad cluster at the sweep position: no entry owns it and no
                // destination can go there, so the sweep just passes it.
                ++t_.next_pos;
                continue;
            }
            if (unplaced_head(t_, p)) {
                // A chain met at its head keeps its place.
                if (!find_owner(ctx_, p, e)) return fail_analysis(ctx_, 7);
            } else {
                const uint32_t g = gap_at(p, max_clu);
                if (!movable_.first_fitting(t_, t_.mvtop, g, e) && !first_inside(g, e)) {
                    const int rc = lowest_head(max_clu, e);
                    if (rc != 0) return rc;
                }
            }
            place(e);
        }
        return 0;
    }

private:
    // 1 for p plus the good clusters up to the next unplaced chain head above
    // p (or to Max_Clu): no destination at or above next_pos is handed out
    // yet, so all of them can take one, and the chain at that head can stay.
    uint32_t gap_at(ClusterNo p, ClusterNo max_clu) const {
        uint32_t g = 1;
        for (uint64_t c = uint64_t{p} + 1; c <= max_clu && !unplaced_head(t_, c); ++c)
            if (t_.fat_img[c] != t_.bad_mark) ++g;
        return g;
    }

    // The longest unplaced inside entry that fits a gap of g, searched from
    // the gap's class down. A gap of class 9 (0xFFFF clusters or more, only
    // on a FAT32 volume) takes any inside entry: class 9's own list, which
    // is not joined, and then the joined list of classes 8 to 0, as one
    // list longest first.
    bool first_inside(uint32_t g, EntryNo& e) {
        const auto k = static_cast<size_t>(class_of(g));
        if (k < 9) return inside_.first_fitting(t_, t_.top[k], g, e);
        return largest_.first_fitting(t_, t_.top[9], g, e) || inside_.first_fitting(t_, t_.top[8], g, e);
    }

    // The unplaced entry whose chain head is the lowest; every head below the
    // cursor belongs to a placed entry, so the cursor never moves back.
    int lowest_head(ClusterNo max_clu, EntryNo& e) {
        for (uint64_t c = cursor_; c <= max_clu; ++c) {
            if (t_.back_tbl[c] != t_.end_mark) continue;
            EntryNo owner = 0;
            if (!find_owner(ctx_, static_cast<ClusterNo>(c), owner)) return fail_analysis(ctx_, 7);
            if (!(t_.mark_tbl[owner] & MARK_PLACED)) {
                e = owner;
                cursor_ = c + 1;
                return 0;
            }
        }
        cursor_ = uint64_t{max_clu} + 1;
        // Every entry is placed, yet clusters in use remain: they are reached
        // from no entry (lost clusters).
        return fail_analysis(ctx_, 8);
    }

    void place(EntryNo e) {
        ClusterNo x = t_.first_tbl[e];
        for (;;) {
            while (t_.fat_img[t_.next_pos] == t_.bad_mark) ++t_.next_pos;
            t_.dest_tbl[x] = t_.next_pos++;
            ++planned_;
            bar_.mark_every(planned_, s2_);
            x = t_.fat_img[x];
            if (x == t_.end_mark) break;
        }
        t_.mark_tbl[e] |= MARK_PLACED;
    }

    RunContext& ctx_;
    Tables& t_;
    Progress& bar_;
    FitFinder movable_;
    FitFinder inside_;
    FitFinder largest_;
    uint32_t s2_ = 0;
    uint32_t planned_ = 0;
    uint64_t cursor_ = 2;
};

}  // namespace

int high_speed_plan(RunContext& ctx) {
    Tables& t = ctx.tbl;
    Progress bar(ctx);

    if (t.fat_img[1] != t.end_mark) return fail_analysis(ctx, 0);

    const LaterNamers namers(ctx);
    // The first pass writes first_tbl anew.
    ctx.first_index.forget();
    ListBuilder lists(t);
    const uint32_t s1 = bar.step_for(t.dir_count);
    DirEntry rec{};
    for (EntryNo i = 0; i < t.dir_count; ++i) {
        get_entry(ctx, i, rec);
        bar.mark_every(i + 1, s1);
        t.mark_tbl[i] |= MARK_SKIP;
        const ClusterNo f = entry_first_cluster(ctx, rec);
        t.first_tbl[i] = f;
        if ((rec[11] & ATTR_LABEL) || rec[0] == 0x2E || (entry_size(rec) == 0 && f == 0)) continue;
        t.mark_tbl[i] &= static_cast<uint8_t>(~MARK_SKIP);
        if (rec[11] & ATTR_DIR) {
            t.mark_tbl[i] |= MARK_DIR;
            if (!dot_names(namers, i) && !is_root_stand_in(ctx, i)) return fail_analysis(ctx, 1);
        }
        if (check_chain(ctx, lists, i, f) != 0) return -1;
    }

    // As in the normal mode: the write-back must find every directory's
    // entries where the loader found them.
    if (!blocks_match_load(ctx)) return fail_analysis(ctx, 6);

    join_classes(t);
    bar.mark();

    // A cluster whose FAT value is 1 belongs to no chain (the walk refuses a
    // link below 2), and it is not counted among the clusters in use, so the
    // sweep would treat its place as free and hand it to another cluster,
    // overwriting what it holds. Every other lost cluster ends this analysis
    // with message 8, as any lost cluster ends the normal one; this one too,
    // before anything is planned.
    for (uint32_t c = 2; c <= ctx.dpb.Max_Clu; ++c)
        if (t.fat_img[c] == 1) return fail_analysis(ctx, 8);

    Sweep sweep(ctx, bar);
    if (sweep.run() != 0) return -1;

    // Reference chains from first_tbl, written over the list links that the
    // sweep no longer needs. Members after a directory are its "." entry and
    // its subdirectories' ".." entries, which are in no list and keep 0, so
    // the last member's element already ends the chain. The first pass gave
    // every entry its store's first cluster as first_tbl element, so the
    // later entries with the same element are the namers' list.
    for (EntryNo i = 0; i < t.dir_count; ++i) {
        if (t.mark_tbl[i] & MARK_SKIP) continue;
        if (t.mark_tbl[i] & MARK_DIR) {
            EntryNo last = i;
            for (EntryNo s = namers.next(i); s != 0; s = namers.next(s)) {
                t.link_tbl[last] = s;
                last = s;
            }
        }
        // The sweep ends only when every chain cluster has a destination, so
        // this does not happen after it; it stays as the guard of the plan.
        if (!(t.mark_tbl[i] & MARK_PLACED)) return fail_analysis(ctx, 3);
    }

    bar.close();
    return 0;
}

}  // namespace velk
