#pragma once
// The relocation's moves, carried out in batches: the loop walks each path
// of the plan and hands its moves here; a batch reads every content it needs
// before it writes any of its places, in ascending cluster order with
// neighbouring clusters merged into one request, then writes its places the
// same way. The tables follow each move in the path's order, as a move of
// one cluster at a time would leave them. When a merged request fails, the
// batch is carried out again cluster by cluster, so faults, warnings and
// replaced clusters come out as they do for one-cluster moves.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "relocate/group_replay.h"
#include "relocate/in_place_writes.h"
#include "relocate/per_cluster.h"
#include "relocate/relocate.h"
#include "relocate/write_group.h"

namespace velk {

// How many contents one batch holds: the bound of its buffers and of a
// journal record of it. A journaled batch is large, so that its two flushes
// are few; one written in place is small, so that its contents are still in
// the processor's cache when they are written. No more than the volume's
// clusters, and smaller when VELK_BATCH_CLUSTERS asks for it (rehearsals on
// small volumes).
uint32_t run_batch_capacity(RunContext& ctx, bool journaled);

// Region batches (the default): a batch holds whole paths, up to a bound in
// bytes far above its buffers, and is carried out in phases that sweep the
// places to be written in ascending order (see region_schedule.h), so that
// the reads and writes of moves scattered along the paths become long runs.
// The paths still end the batch where the loop asks for it (Esc, a
// checkpoint, the end), so the drive agrees with the tables there exactly as
// after batches that follow the paths. They are not used with the fault
// settings, whose warnings and replacements must come in the paths' order,
// nor when VELK_BATCHES=path asks for the other kind.
bool run_uses_region_batches(RunContext& ctx);
// How many contents a region batch holds in memory at once.
uint32_t run_region_budget(RunContext& ctx, bool journaled);
// The most that either bound comes to in a journaled run on a volume of
// these clusters, whatever the settings: what a journal may claim.
uint32_t largest_journaled_batch(uint32_t cluster_bytes, ClusterNo max_cluster);

class TransferBatch {
public:
    explicit TransferBatch(RunContext& ctx);

    // Walks the path that starts at i and queues its moves (none when i stays
    // put). Returns the number of moves the path made.
    uint32_t add_path(ClusterNo i);
    // A console line that belongs after everything queued so far.
    void note(std::string text);
    // Carries out everything queued. False when the log could not be written:
    // then nothing more may be written to the drive.
    bool flush();

    uint32_t steps_queued() const { return first_step_ + static_cast<uint32_t>(steps_.size()); }
    // Journaled region batches gather the safety checkpoints that fall
    // inside them, and so does a finish inside a region batch it redoes.
    bool gathers_checkpoints() const;
    // A checkpoint after everything queued so far. It is rendered when the
    // batch is carried out, as the tables reach that point, and its sectors
    // are written after the batch's data, each unless a later move of the
    // batch overwrote it, then flushed with the batch: the drive ends as if
    // the checkpoint had been written on its own between the moves. One at
    // the batch's end goes with the next batch, before its first move, or
    // is written on its own when the run ends there.
    void mark_checkpoint() { marks_.push_back(static_cast<uint32_t>(steps_.size())); }
    bool stopped() const { return stopped_; }
    RelocationStop stop_reason() const { return stop_reason_; }

private:
    struct Step {
        ClusterNo x;        // the content's cluster as loaded
        ClusterNo to;       // where it goes
        ClusterNo to_dest;  // where to's own content goes; 0: the path ends at to
        bool path_start;   // x's content is read by this move too
    };
    struct Read {
        ClusterNo cluster;
        ClusterNo content_dest;
        size_t step;  // the move it belongs to, within the batch
    };

    class RegionRun;  // one region batch carried out (transfer_batch_region.cpp)

    void queue(const Step& s);
    // Carries out what is queued, then makes room for the next batch.
    void execute();
    // As the batch's group is to be: applied only (a demonstration), taken
    // as done, written again from its record, or carried out.
    void carry_out();
    void execute_live();
    // A batch that follows its paths: its contents read, sorted and merged
    // (one cluster at a time, with a one-cluster move's warnings, after a
    // failure or a mismatch under -v); then by move; then copied into the
    // staging buffer in the order of their places, which are returned.
    void read_contents();
    bool contents_by_move(std::vector<const uint8_t*>& content) const;
    std::vector<ClusterNo> stage_by_place(const std::vector<const uint8_t*>& content);
    void execute_redo(const BatchImage& image);
    void execute_skip();
    void execute_region(uint32_t budget);
    void apply(const Step& s, int written, const ClusterWriter& writer);
    void apply_all_succeeded();
    // The tables follow a region batch's moves, with its checkpoints
    // rendered where they lie among them.
    void apply_region(const std::vector<int8_t>& result, const std::vector<ClusterNo>& replaced_by);
    // By cluster, the last move of the batch that wrote it (-1: none).
    using LastWrites = PerCluster<int32_t, -1>;
    // `last_write`: null when the batch's moves were not followed.
    void write_checkpoint_sectors(const SectorCapture& capture, const LastWrites* last_write);
    void checkpoints_between_batches();
    void emit_notes_through(size_t applied);
    void keep_carry(const uint8_t* content);
    const uint8_t* content_of(size_t k) const;
    // `dest` ascending when `merge`: neighbours are then one request.
    bool write_runs(const std::vector<ClusterNo>& dest, const uint8_t* contents, bool merge);
    void write_one_by_one(const std::vector<const uint8_t*>& content);
    ClusterWriter live_writer(const uint8_t* content);
    GroupMode mode_of(const GroupKey& key) const { return replay_ ? replay_->mode(key) : GroupMode::live; }

    RunContext& ctx_;
    // Where the batch's groups are written: in place, or through the
    // journal's layer over the same plain interface.
    InPlaceWrites in_place_;
    GroupWrites& writes_;
    bool journaled_;
    const GroupReplay* replay_;
    uint32_t cluster_bytes_;
    uint32_t max_reads_;
    uint32_t max_steps_;
    bool sort_merge_;
    bool region_ = false;
    uint32_t region_budget_ = 0;
    uint32_t region_steps_ = 0;  // a region batch ends at the path that reaches it
    // On FAT32 a region batch also takes the rest of the run when less than
    // region_steps_ moves are left, or fewer than twice those it holds (see
    // holds_the_rest), and its schedule
    // drains later (DrainAt::seven_eighths).
    bool fat32_ = false;
    uint32_t plan_moves_ = 0;  // the moves of the whole plan
    bool holds_the_rest() const;

    std::vector<Step> steps_;
    std::vector<Read> reads_;
    std::vector<std::pair<size_t, std::string>> notes_;
    std::vector<uint32_t> marks_;  // gathered checkpoints: after this many steps of the batch
    uint32_t first_step_ = 0;
    size_t notes_emitted_ = 0;

    // The redo batch of a run being finished: where the batches are cut.
    bool has_redo_ = false;
    uint32_t redo_first_ = 0;
    uint32_t redo_steps_ = 0;
    uint32_t redo_budget_ = 0;  // its region schedule's; 0: it followed its paths

    // Contents read by the batch, by cluster; the content carried over from
    // the batch before.
    std::vector<uint8_t> read_buf_;
    PerCluster<int32_t, -1> slot_of_;
    std::vector<uint8_t> carry_;
    ClusterNo carry_cluster_ = 0;
    std::vector<uint8_t> staging_;
    std::vector<uint8_t>& verify_;  // the run's read-back buffer

    // The table links carried along the path being applied.
    ClusterNo u_ = 0;
    ClusterNo w_ = 0;
    bool stopped_ = false;
    RelocationStop stop_reason_ = RelocationStop::none;
    // The first reason holds: what follows a stop is its consequence.
    void stop(RelocationStop why) {
        if (!stopped_) stop_reason_ = why;
        stopped_ = true;
    }
};

}  // namespace velk
