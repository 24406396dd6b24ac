// Carrying out the plan: each path and cycle of dest_tbl is followed once,
// every cluster read before its place is overwritten, with the tables kept
// true to the drive after every batch so that an abort or a checkpoint
// between two paths leaves a consistent volume.
#include <cctype>
#include <string>
#include <utility>

#include "disk/disk.h"
#include "text/format.h"
#include "platform/move_meter.h"
#include "relocate/relocate.h"
#include "relocate/transfer_batch.h"

namespace velk {

namespace {

// The counters are the DOS program's 16-bit ones on FAT12 and FAT16
// (dos_count keeps their wraps there), whole on a wider volume.
struct Progress {
    uint32_t done_count = 0;
    uint32_t stay_count = 0;
    int32_t last_pct = 0;
    uint32_t ckpt_moved = 0;
    int32_t ckpt_pct = 0;
};

int32_t percentage(const RunContext& ctx, uint32_t done) {
    // A plan can only hand out destinations to clusters in use, so with none
    // counted no path is followed; the guard keeps the division defined.
    if (ctx.tbl.used_clusters == 0) return 0;
    const uint64_t pct = uint64_t{done} * 100u / ctx.tbl.used_clusters;
    // The 16-bit result of FAT12 and FAT16, kept on purpose.
    return wide_clusters(ctx.dpb) ? static_cast<int32_t>(pct) : static_cast<int16_t>(pct);
}

void print_count_line(RunContext& ctx, const Progress& pr) {
    ctx.host.console.out(strfmt("move  %u clusters / not move %u clusters\n",
                                unsigned{dos_count(ctx.dpb, pr.done_count - pr.stay_count)},
                                unsigned{pr.stay_count}));
}

constexpr int KEY_ESC = 27;
constexpr int KEY_CTRL_C = 3;  // a terminal that does not make it a signal, or a script

// Esc leads to the question; true when the user confirms the abort. End of
// input counts as "n", so a script that ran dry cannot make the question spin.
// Ctrl-C (as a key, or the host's stop request) is answered as Esc and "y"
// are, and `requested` then names it for the note of the stop.
// What is queued is carried out first, so the question follows everything
// that the paths before it printed.
bool user_aborts(RunContext& ctx, TransferBatch& batch, std::string& requested) {
    Keyboard& kb = ctx.host.keyboard;
    requested = ctx.host.signals.stop_asked();
    if (requested.empty() && !kb.key_waiting()) return false;
    if (!batch.flush()) return false;
    if (requested.empty()) {
        const int key = kb.read_key();
        if (key == KEY_CTRL_C) requested = "Ctrl-C";
        else if (key != KEY_ESC) return false;
    }
    if (!requested.empty()) {
        ctx.host.console.err("\n");  // ends the percentage line
        return true;
    }
    ctx.host.console.err("\n\a");
    for (;;) {
        ctx.host.console.err("Abort ? y/n ");
        const int key = kb.read_key();
        if (key == KEY_CTRL_C) {
            requested = ctx.host.signals.stop_asked();
            if (requested.empty()) requested = "Ctrl-C";
            ctx.host.console.err("\n");
            return true;
        }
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

void say_stopped(RunContext& ctx, const std::string& requested) {
    ctx.host.console.err("velk: " + requested +
                         ": the move stopped where the volume is consistent; what was not moved yet stays where "
                         "it was\n");
}

// The drive is made to agree with the tables midway. The moved data is
// flushed first, so no FAT on disk names clusters whose data has not reached
// it; the FAT and the directories then share one flush: a cut between them
// leaves the tables half old, half new whichever of them went first. A
// failure here is survivable: the final write-back tries again. The FAT and
// directory sectors the drive already holds from the previous checkpoint
// are not sent again (see write_unless_held).
void safety_checkpoint(RunContext& ctx) {
    const GroupKey key{ctx.xfer.steps_done, PHASE_CHECKPOINT};
    if (ctx.replay && ctx.replay->mode(key) == GroupMode::skip) return;
    // Journaled, the checkpoint is a group of its own, recorded first.
    GroupWrites* journaled = ctx.journaled_writes;
    if (journaled && !journaled->begin(WriteGroup{.key = key})) {
        ctx.xfer.stop = RelocationStop::log_write;
        return;
    }
    {
        const CheckpointIo io(ctx.host.meter);
        disk_reset(ctx);
        // write_all_dirs ends with a flush when it succeeds, so the checkpoint
        // is on the drive before the journal's next record; after a failure
        // the flush is made here.
        if (!checkpoint_tables(ctx)) disk_reset(ctx);
        if (journaled) journaled->commit();
    }
    if (MoveMeter* meter = ctx.host.meter) meter->checkpoint_taken();
}

}  // namespace

bool checkpoint_tables(RunContext& ctx) {
    const bool fat_stored = store_fat(ctx, static_cast<uint8_t>(ctx.opt.drive_no), false) == 0;
    if (!fat_stored) ctx.host.console.err("Warning : Can't write FAT at safety checkpoint.\n");
    const bool dirs_written = write_all_dirs(ctx) == 0;
    if (!dirs_written) ctx.host.console.err("Warning : Can't write Directories at safety checkpoint.\n");
    return fat_stored && dirs_written;
}

namespace {

// Journaled, a checkpoint need not reach the drive on its own: a cut at any
// point is finished from the journal to the image of the uninterrupted run.
// So its writes are gathered with the batch's, which goes on past it (see
// TransferBatch::mark_checkpoint). A journal left by a velk that wrote its
// checkpoints on their own, cut short in one, has that one carried out as
// it was.
bool gathered_checkpoint(RunContext& ctx, const TransferBatch& batch) {
    if (!batch.gathers_checkpoints()) return false;
    return !ctx.replay || ctx.replay->mode(GroupKey{batch.steps_queued(), PHASE_CHECKPOINT}) != GroupMode::redo;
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
    xs.steps_done = 0;
    xs.paths_followed = 0;
    xs.aborted = false;
    xs.stop = RelocationStop::none;
}

}  // namespace

void relocate_all(RunContext& ctx) {
    ctx.host.signals.hold_stop_requests();
    setup_transfer(ctx);
    TransferBatch batch(ctx);
    Progress pr;
    Tables& t = ctx.tbl;
    TransferState& xs = ctx.xfer;
    ctx.host.console.err(" 0 % done\r");

    // Widened counter: Max_Clu may be the top of the 16-bit range.
    for (uint64_t i = 2; i <= ctx.dpb.Max_Clu; ++i) {
        if (t.dest_tbl[i] == 0) continue;
        const uint32_t moves = batch.add_path(static_cast<ClusterNo>(i));
        ++xs.paths_followed;
        if (moves == 0) {
            ++pr.stay_count;
            ++pr.done_count;
        } else {
            pr.done_count = dos_count(ctx.dpb, uint64_t{pr.done_count} + moves);
        }

        const int32_t pct = percentage(ctx, pr.done_count);
        if (pct != pr.last_pct) {
            batch.note(strfmt(" %d %% done\r", int{pct}));
            pr.last_pct = pct;
        }
        std::string requested;
        if (user_aborts(ctx, batch, requested)) {
            xs.steps_done = batch.steps_queued();
            xs.aborted = true;
            if (!requested.empty()) say_stopped(ctx, requested);
            print_count_line(ctx, pr);
            return;
        }
        if (batch.stopped()) {
            xs.stop = batch.stop_reason();
            return;
        }
        const uint32_t moved = dos_count(ctx.dpb, pr.done_count - pr.stay_count);
        if (pct != 100 && ctx.opt.opt_safety && !ctx.opt.opt_demo && moved > pr.ckpt_moved &&
            pct - pr.ckpt_pct >= ctx.opt.safety_step) {
            if (gathered_checkpoint(ctx, batch)) {
                batch.mark_checkpoint();
            } else {
                if (!batch.flush()) {
                    xs.stop = batch.stop_reason();
                    return;
                }
                xs.steps_done = batch.steps_queued();
                safety_checkpoint(ctx);
                if (xs.stop != RelocationStop::none) return;
            }
            pr.ckpt_moved = moved;
            pr.ckpt_pct = pct;
        }
    }
    if (!batch.flush()) {
        // Nothing more is written: with a journal, the drive holds what the
        // journal says, and the next start finishes the run from there.
        xs.stop = batch.stop_reason();
        return;
    }
    xs.steps_done = batch.steps_queued();
    ctx.host.console.err(strfmt(" 100 %% done\n"));
    print_count_line(ctx, pr);
}

}  // namespace velk
