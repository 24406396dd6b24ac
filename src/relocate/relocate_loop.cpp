// Carrying out the plan: each path and cycle of dest_tbl is followed once,
// every cluster read before its place is overwritten, with the tables kept
// true to the drive after every path so that an abort or a checkpoint between
// two paths leaves a consistent volume.
#include <cctype>
#include <string>
#include <utility>

#include "disk/disk.h"
#include "platform/format.h"
#include "platform/io_stats.h"
#include "relocate/relocate.h"

namespace velk {

namespace {

struct Progress {
    uint16_t done_count = 0;
    uint16_t stay_count = 0;
    int16_t last_pct = 0;
    uint16_t ckpt_moved = 0;
    int16_t ckpt_pct = 0;
};

int16_t percentage(const RunContext& ctx, uint16_t done) {
    // A plan can only hand out destinations to clusters in use, so with none
    // counted no path is followed; the guard keeps the division defined.
    if (ctx.tbl.used_clusters == 0) return 0;
    return static_cast<int16_t>(static_cast<uint32_t>(done) * 100u / ctx.tbl.used_clusters);
}

void print_count_line(RunContext& ctx, const Progress& pr) {
    ctx.host.console.out(strfmt("move  %u clusters / not move %u clusters\n",
                                unsigned{static_cast<uint16_t>(pr.done_count - pr.stay_count)},
                                unsigned{pr.stay_count}));
}

// Esc leads to the question; true when the user confirms the abort. End of
// input counts as "n", so a script that ran dry cannot make the question spin.
bool user_aborts(RunContext& ctx) {
    Keyboard& kb = ctx.host.keyboard;
    if (!kb.key_waiting()) return false;
    if (kb.read_key() != 27) return false;
    ctx.host.console.err("\n\a");
    for (;;) {
        ctx.host.console.err("Abort ? y/n ");
        const int key = kb.read_key();
        if (key < 0) {
            ctx.host.console.err("\n");
            return false;
        }
        const char c = static_cast<char>(std::toupper(key & 0xFF));
        ctx.host.console.err(std::string(1, c) + "\n");
        if (c == 'Y') return true;
        if (c == 'N') return false;
    }
}

// The drive is made to agree with the tables midway. The moved data is
// flushed first, so no FAT on disk names clusters whose data has not reached
// it. A failure here is survivable: the final write-back tries again.
// The FAT and directory sectors the drive already holds from the previous
// checkpoint are not sent again (see write_unless_held).
void safety_checkpoint(RunContext& ctx) {
    IoStats* stats = ctx.host.stats;
    const uint64_t writes0 = stats ? stats->get("drive_writes") : 0;
    const uint64_t flushes0 = stats ? stats->get("drive_flushes") : 0;
    disk_reset(ctx);
    if (store_fat(ctx, static_cast<uint8_t>(ctx.opt.drive_no)) != 0)
        ctx.host.console.err("Warning : Can't write FAT at safety checkpoint.\n");
    if (write_all_dirs(ctx) != 0)
        ctx.host.console.err("Warning : Can't write Directories at safety checkpoint.\n");
    if (stats) {
        stats->add("checkpoints");
        stats->add("checkpoint_writes", stats->get("drive_writes") - writes0);
        stats->add("checkpoint_flushes", stats->get("drive_flushes") - flushes0);
    }
}

void setup_transfer(RunContext& ctx) {
    TransferState& xs = ctx.xfer;
    xs.cur_buf = 0;
    xs.cluster_secs = static_cast<uint16_t>(ctx.dpb.Sec_Clu + 1u);
    xs.cluster_bytes = static_cast<uint32_t>(xs.cluster_secs) * ctx.dpb.Sec_Len;
    for (auto& b : xs.cluster_buf)
        if (b.size() < xs.cluster_bytes) b.resize(xs.cluster_bytes);
    if (ctx.opt.opt_verify && xs.verify_buf.size() < xs.cluster_bytes)
        xs.verify_buf.resize(xs.cluster_bytes);
}

// Follows the path that starts at i to its end; returns nothing, the tables
// describe the drive afterwards.
void follow_path(RunContext& ctx, uint16_t i, Progress& pr) {
    Tables& t = ctx.tbl;
    TransferState& xs = ctx.xfer;
    uint16_t x = i;
    uint16_t u = t.fat_img[i];
    uint16_t w = t.back_tbl[i];
    t.fat_img[i] = 0;
    t.back_tbl[i] = 0;

    if (t.dest_tbl[x] == x) {
        t.fat_img[x] = u;
        t.back_tbl[x] = w;
        t.dest_tbl[x] = 0;
        ++pr.stay_count;
        ++pr.done_count;
        return;
    }
    for (;;) {
        const uint16_t to = t.dest_tbl[x];
        if (u != t.end_mark) t.back_tbl[u] = to;
        if (w == t.end_mark)
            fix_entries(ctx, x);
        else
            t.fat_img[w] = to;
        std::swap(u, t.fat_img[to]);
        std::swap(w, t.back_tbl[to]);

        const bool path_ends = t.dest_tbl[to] == 0;
        int written;
        if (path_ends) {
            if (x == i) {
                written = transfer_cluster(ctx, x, to);
            } else {
                xs.cur_buf ^= 1;
                written = transfer_cluster(ctx, 0, to);
            }
        } else {
            transfer_cluster(ctx, to, 0);
            xs.cur_buf ^= 1;
            written = x == i ? transfer_cluster(ctx, x, to) : transfer_cluster(ctx, 0, to);
        }
        if (written == -1) {
            CarriedLinks carried{u, w, !path_ends};
            replace_cluster(ctx, to, x, carried);
            u = carried.u;
            w = carried.w;
        }
        t.dest_tbl[x] = 0;
        ++pr.done_count;
        if (path_ends) return;
        x = to;
    }
}

}  // namespace

void relocate_all(RunContext& ctx) {
    ctx.host.signals.ignore_interrupt();
    setup_transfer(ctx);
    Progress pr;
    Tables& t = ctx.tbl;
    ctx.host.console.err(" 0 % done\r");

    // Widened counter: Max_Clu may be the top of the 16-bit range.
    for (uint32_t i = 2; i <= ctx.dpb.Max_Clu; ++i) {
        if (t.dest_tbl[i] == 0) continue;
        follow_path(ctx, static_cast<uint16_t>(i), pr);

        const int16_t pct = percentage(ctx, pr.done_count);
        if (pct != pr.last_pct) {
            ctx.host.console.err(strfmt(" %d %% done\r", int{pct}));
            pr.last_pct = pct;
        }
        if (user_aborts(ctx)) {
            print_count_line(ctx, pr);
            return;
        }
        const auto moved = static_cast<uint16_t>(pr.done_count - pr.stay_count);
        if (pct != 100 && ctx.opt.opt_safety && !ctx.opt.opt_demo && moved > pr.ckpt_moved &&
            static_cast<int16_t>(pct - pr.ckpt_pct) >= ctx.opt.safety_step) {
            safety_checkpoint(ctx);
            pr.ckpt_moved = moved;
            pr.ckpt_pct = pct;
        }
    }
    ctx.host.console.err(strfmt(" 100 %% done\n"));
    print_count_line(ctx, pr);
}

}  // namespace velk
