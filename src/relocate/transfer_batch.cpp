#include "relocate/transfer_batch.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "disk/disk.h"
#include "relocate/batch_runs.h"

namespace velk {

namespace {

// The bytes of contents a batch holds, so that its buffers, and a journal
// record of it, stay bounded whatever the volume.
constexpr uint32_t JOURNALED_BATCH_BYTES = 16u << 20;
constexpr uint32_t IN_PLACE_BATCH_BYTES = 1u << 20;
// A region batch in place: small, so that what a phase reads is still in the
// processor's cache when it is written (on the large benchmark volume, 32 KB
// clusters, 2 and 4 MB run as fast as the floor, 8 and 32 MB ten percent
// slower), but with room for the contents its sweep holds (on the medium
// one, 4 KB clusters, 4 MB ran ten percent faster than 2 MB).
constexpr uint32_t IN_PLACE_REGION_BYTES = 4u << 20;
// The moves of one region batch. The more of a run one holds, the longer its
// runs (the paths wander over the whole volume, so a batch holding a quarter
// of them finds few neighbours); but Esc is answered only at its end, so it
// is bounded: on a slow card a batch this large takes tens of seconds.
constexpr uint64_t REGION_BATCH_BYTES = uint64_t{256} << 20;

// The clusters in `bytes`, at least `least` and no more than the volume's,
// fewer when the run's tuning (VELK_BATCH_CLUSTERS) asks for it.
uint32_t clusters_in(RunContext& ctx, uint32_t bytes, uint32_t least) {
    const uint32_t cluster_bytes = std::max<uint32_t>(1, static_cast<uint32_t>(ctx.dpb.Sec_Clu + 1u) * ctx.dpb.Sec_Len);
    uint32_t n = std::min<uint32_t>(std::max<uint32_t>(least, bytes / cluster_bytes),
                                    std::max<uint32_t>(least, ctx.dpb.Max_Clu));
    const uint64_t asked = ctx.tuning.batch_clusters;
    if (asked >= least && asked < n) n = static_cast<uint32_t>(asked);
    return n;
}

// The moves after which a region batch ends at the end of a path; fewer
// when the run's tuning (VELK_REGION_MOVES) asks for it.
uint32_t region_batch_moves(const RunContext& ctx, uint32_t cluster_bytes) {
    const uint64_t bound = std::max<uint64_t>(1, REGION_BATCH_BYTES / std::max<uint32_t>(1, cluster_bytes));
    const uint64_t asked = ctx.tuning.region_moves;
    return static_cast<uint32_t>(asked >= 1 && asked < bound ? asked : bound);
}

// Every cluster with a destination other than itself is one move of a path.
uint32_t count_plan_moves(const RunContext& ctx) {
    uint32_t n = 0;
    for (uint64_t c = 2; c <= ctx.dpb.Max_Clu; ++c) {
        const ClusterNo to = ctx.tbl.dest_tbl[c];
        if (to != 0 && to != c) ++n;
    }
    return n;
}

}  // namespace

uint32_t run_batch_capacity(RunContext& ctx, bool journaled) {
    return clusters_in(ctx, journaled ? JOURNALED_BATCH_BYTES : IN_PLACE_BATCH_BYTES, 2);
}

uint32_t largest_journaled_batch(uint32_t cluster_bytes, ClusterNo max_cluster) {
    const uint32_t n = std::min<uint32_t>(std::max<uint32_t>(2, JOURNALED_BATCH_BYTES / std::max<uint32_t>(1, cluster_bytes)),
                                          std::max<uint32_t>(2, max_cluster));
    return std::max<uint32_t>(4, n);
}

bool run_uses_region_batches(RunContext& ctx) {
    return !ctx.xfer.one_cluster_moves && !ctx.tuning.path_batches;
}

uint32_t run_region_budget(RunContext& ctx, bool journaled) {
    // Journaled, a phase is one record: the journal's batch bound holds it.
    // In place, a FAT32 run is given as much: its sweep holds about as many
    // contents as the directories packed in front of the files have
    // clusters (3,000 of 4 KB on the bench's card), more than the 4 MB of
    // FAT16's bound, which then drained in nearly every phase (329,975
    // writes against 192).
    if (journaled || ctx.fat32.is_fat32) return std::max<uint32_t>(4, run_batch_capacity(ctx, true));
    return clusters_in(ctx, IN_PLACE_REGION_BYTES, 4);
}

TransferBatch::TransferBatch(RunContext& ctx)
    : ctx_(ctx),
      in_place_(ctx),
      writes_(ctx.journaled_writes ? *ctx.journaled_writes : in_place_),
      journaled_(ctx.journaled_writes != nullptr),
      replay_(ctx.replay),
      cluster_bytes_(ctx.xfer.cluster_bytes),
      sort_merge_(!ctx.xfer.one_cluster_moves),
      verify_(ctx.xfer.verify_buf) {
    // One move per batch, unsorted: the order of a one-cluster-at-a-time run.
    // Both bounds hold the batch's contents to the run's batch capacity.
    max_reads_ = sort_merge_ ? run_batch_capacity(ctx, journaled_) : 2;
    max_steps_ = sort_merge_ ? max_reads_ : 1;
    region_ = run_uses_region_batches(ctx);
    if (region_) {
        region_budget_ = run_region_budget(ctx, journaled_);
        region_steps_ = region_batch_moves(ctx, cluster_bytes_);
        fat32_ = ctx.fat32.is_fat32;
        if (fat32_) plan_moves_ = count_plan_moves(ctx);
        max_reads_ = max_steps_ = UINT32_MAX;
    }
    slot_of_.reset(ctx.dpb.Max_Clu);
    if (const auto redo = replay_ ? replay_->redo_batch() : std::nullopt) {
        has_redo_ = true;
        redo_first_ = redo->first_step;
        redo_steps_ = redo->steps;
        redo_budget_ = redo->region_budget;
    }
}

uint32_t TransferBatch::add_path(ClusterNo i) {
    Tables& t = ctx_.tbl;
    if (t.dest_tbl[i] == i) {
        t.dest_tbl[i] = 0;
        return 0;
    }
    // The plan is consumed as the path is walked, so a later path that ends
    // in this one's first cluster stops there, as it would once this path
    // had been carried out.
    uint32_t n = 0;
    for (ClusterNo x = i;;) {
        const ClusterNo to = t.dest_tbl[x];
        t.dest_tbl[x] = 0;
        const ClusterNo to_dest = t.dest_tbl[to];
        queue(Step{x, to, to_dest, x == i});
        ++n;
        if (to_dest == 0) break;
        x = to;
    }
    const uint32_t at = steps_queued();
    const bool in_redo = has_redo_ && at > redo_first_ && at < redo_first_ + redo_steps_;
    if (region_ && !in_redo && steps_.size() >= region_steps_ && !holds_the_rest()) execute();
    return n;
}

// The paths of a plan wander over the whole volume, so the moves of a batch
// that ends before the run does leave holes between the places it writes,
// which the next batch writes one request each. On a FAT32 card: packed in
// two batches (one path of 349,706 moves, then 14,594 in eight), the second
// made a write of every other place and the first one around the holes;
// with the root's directories in front (-p), 272,490 moves and then 91,812
// made 158,448 writes, and with every directory in front, 129,076 and then
// 235,224 made 179,864, where one batch makes 155 to 195. So the rest of
// the run joins this batch when it is less than a batch, or less than twice
// what this one holds: a batch holds at most three times the larger of the
// bound and the paths that reached it.
bool TransferBatch::holds_the_rest() const {
    const uint32_t rest = plan_moves_ - std::min(plan_moves_, steps_queued());
    return fat32_ && rest < std::max<uint64_t>(region_steps_, uint64_t{2} * steps_.size());
}

void TransferBatch::queue(const Step& s) {
    if (stopped_) return;
    const uint32_t need = (s.path_start ? 1u : 0u) + (s.to_dest != 0 ? 1u : 0u);
    const uint32_t at = steps_queued();
    if (has_redo_ && at == redo_first_ && !steps_.empty()) execute();
    // The batch being redone is cut exactly where it was logged.
    const bool in_redo = has_redo_ && at >= redo_first_ && at - redo_first_ < redo_steps_;
    if (!in_redo && !steps_.empty() &&
        (reads_.size() + need > max_reads_ || steps_.size() >= max_steps_))
        execute();
    steps_.push_back(s);
    // A one-cluster move reads the place first, then the content it carries.
    if (!region_) {
        if (s.to_dest != 0) reads_.push_back({s.to, s.to_dest, steps_.size() - 1});
        if (s.path_start) reads_.push_back({s.x, s.to, steps_.size() - 1});
    }
    if (has_redo_ && steps_queued() == redo_first_ + redo_steps_) execute();
}

void TransferBatch::note(std::string text) {
    if (steps_.empty()) {
        ctx_.host.console.err(text);
        return;
    }
    notes_.emplace_back(steps_.size(), std::move(text));
}

bool TransferBatch::flush() {
    execute();
    // What the batch's end left: its checkpoints, on their own.
    if (!marks_.empty()) execute();
    return !stopped_;
}

void TransferBatch::emit_notes_through(size_t applied) {
    while (notes_emitted_ < notes_.size() && notes_[notes_emitted_].first <= applied)
        ctx_.host.console.err(notes_[notes_emitted_++].second);
}

bool TransferBatch::gathers_checkpoints() const {
    if (!journaled_ || ctx_.opt.opt_demo) return false;
    if (region_) return true;
    const uint32_t at = steps_queued();
    return has_redo_ && redo_budget_ != 0 && at >= redo_first_ && at - redo_first_ < redo_steps_;
}

void TransferBatch::execute() {
    if (steps_.empty()) {
        if (!marks_.empty() && !stopped_) checkpoints_between_batches();
        marks_.clear();
        return;
    }
    if (!stopped_) carry_out();
    if (stopped_) return;
    emit_notes_through(SIZE_MAX);
    for (const Read& r : reads_) slot_of_.set(r.cluster, -1);
    first_step_ += static_cast<uint32_t>(steps_.size());
    // Checkpoints at the batch's end lie before the next batch's first move.
    const auto at_end = std::count_if(marks_.begin(), marks_.end(), [&](uint32_t m) { return m >= steps_.size(); });
    marks_.assign(static_cast<size_t>(at_end), 0);
    steps_.clear();
    reads_.clear();
    notes_.clear();
    notes_emitted_ = 0;
}

void TransferBatch::carry_out() {
    // A demonstration writes nothing: the tables follow as if every write
    // succeeded.
    if (ctx_.opt.opt_demo) return apply_all_succeeded();
    // The batch being finished was a region batch: its phases are told
    // apart, each with its own mode, by the schedule it was logged with.
    if (has_redo_ && first_step_ == redo_first_ && redo_budget_ != 0) return execute_region(redo_budget_);
    switch (mode_of(GroupKey{first_step_, PHASE_BATCH})) {
    case GroupMode::skip:
        return execute_skip();
    case GroupMode::redo:
        if (const BatchImage* image = replay_->redo_image()) return execute_redo(*image);
        return stop(RelocationStop::log_mismatch);
    case GroupMode::live:
        break;
    }
    if (region_) return execute_region(region_budget_);
    execute_live();
}

const uint8_t* TransferBatch::content_of(size_t k) const {
    const Step& s = steps_[k];
    if (!s.path_start && k == 0) return carry_cluster_ == s.x ? carry_.data() : nullptr;
    const int32_t slot = slot_of_.get(s.x);
    return slot < 0 ? nullptr : read_buf_.data() + static_cast<size_t>(slot) * cluster_bytes_;
}

void TransferBatch::keep_carry(const uint8_t* content) {
    const Step& last = steps_.back();
    if (last.to_dest == 0 || !content) {
        carry_cluster_ = 0;
        return;
    }
    carry_.assign(content, content + cluster_bytes_);
    carry_cluster_ = last.to;
}

void TransferBatch::apply(const Step& s, int written, const ClusterWriter& writer) {
    Tables& t = ctx_.tbl;
    if (s.path_start) {
        u_ = t.fat_img[s.x];
        w_ = t.back_tbl[s.x];
        t.fat_img[s.x] = 0;
        t.back_tbl[s.x] = 0;
    }
    const ClusterNo to = s.to;
    if (u_ != t.end_mark) t.back_tbl[u_] = to;
    if (w_ == t.end_mark)
        point_chain_entries(ctx_, s.x, to);
    else
        t.fat_img[w_] = to;
    std::swap(u_, t.fat_img[to]);
    std::swap(w_, t.back_tbl[to]);
    if (written == -1) {
        CarriedLinks carried{u_, w_, s.to_dest != 0};
        replace_cluster(ctx_, to, s.x, carried, writer);
        u_ = carried.u;
        w_ = carried.w;
    }
}

void TransferBatch::apply_all_succeeded() {
    const ClusterWriter unused = [](ClusterNo) { return 0; };
    for (const Step& s : steps_) apply(s, 0, unused);
}

ClusterWriter TransferBatch::live_writer(const uint8_t* content) {
    return [this, content](ClusterNo s) { return writes_.write_cluster(s, content); };
}

bool TransferBatch::write_runs(const std::vector<ClusterNo>& dest, const uint8_t* contents, bool merge) {
    std::vector<const uint8_t*> content(dest.size());
    for (size_t k = 0; k < dest.size(); ++k) content[k] = contents + k * cluster_bytes_;
    return writes_.write_runs(dest, content, merge);
}

void TransferBatch::write_one_by_one(const std::vector<const uint8_t*>& content) {
    for (size_t k = 0; k < steps_.size(); ++k) {
        const int r = writes_.write_cluster(steps_[k].to, content[k]);
        apply(steps_[k], r, live_writer(content[k]));
        emit_notes_through(k + 1);
    }
}

void TransferBatch::execute_live() {
    read_contents();
    std::vector<const uint8_t*> content;
    if (!contents_by_move(content)) {
        stop(RelocationStop::internal_check);  // a batch that starts inside a path without its carried content
        return;
    }
    const std::vector<ClusterNo> dest = stage_by_place(content);
    const Step& last = steps_.back();
    const uint8_t* carry = nullptr;
    if (const int32_t slot = last.to_dest != 0 ? slot_of_.get(last.to) : -1; slot >= 0)
        carry = read_buf_.data() + static_cast<size_t>(slot) * cluster_bytes_;
    // Only a journal keeps the group's image.
    BatchImage image;
    if (journaled_)
        image = BatchImage{.first_step = first_step_,
                           .steps = static_cast<uint32_t>(steps_.size()),
                           .dest = dest,
                           .contents = staging_.data(),
                           .cluster_bytes = cluster_bytes_,
                           .carry_cluster = carry ? last.to : ClusterNo{0},
                           .carry = carry};
    if (!writes_.begin(WriteGroup{.key = {first_step_, PHASE_BATCH}, .image = journaled_ ? &image : nullptr})) {
        stop(RelocationStop::log_write);
        return;
    }
    if (write_runs(dest, staging_.data(), sort_merge_))
        apply_all_succeeded();
    else
        write_one_by_one(content);
    keep_carry(carry);
    writes_.commit();
}

void TransferBatch::read_contents() {
    const uint8_t drive = static_cast<uint8_t>(ctx_.opt.drive_no);
    const uint16_t secs = ctx_.xfer.cluster_secs;
    const bool verify = ctx_.opt.opt_verify != 0;
    // Contents in the order they are read: ascending clusters, so neighbours
    // are one request.
    std::vector<ClusterNo> order(reads_.size());
    for (size_t k = 0; k < reads_.size(); ++k) order[k] = reads_[k].cluster;
    if (sort_merge_) std::sort(order.begin(), order.end());
    read_buf_.resize(order.size() * cluster_bytes_);
    for (size_t k = 0; k < order.size(); ++k) slot_of_.set(order[k], static_cast<int32_t>(k));

    const bool read_ok = for_each_run(order, sort_merge_, secs, [&](size_t k, size_t n) {
        uint8_t* buf = read_buf_.data() + k * cluster_bytes_;
        const auto count = static_cast<uint16_t>(n * secs);
        const uint32_t sector = cluster_sector(ctx_.dpb, order[k]);
        if (abs_disk_io(ctx_, OP_READ, drive, sector, count, buf) != 0) return false;
        // One move at a time checks each read right away; a batch checks
        // them together below.
        if (!verify || sort_merge_) return true;
        const size_t bytes = n * cluster_bytes_;
        if (verify_.size() < bytes) verify_.resize(bytes);
        abs_disk_read_uncached(ctx_, drive, sector, count, verify_.data());
        return std::memcmp(verify_.data(), buf, bytes) == 0;
    });
    const bool checked = !read_ok || !verify || !sort_merge_ ||
                         verify_spans(ctx_, order, cluster_bytes_, verify_,
                                      [&](size_t k) { return read_buf_.data() + k * cluster_bytes_; });
    if (read_ok && checked) return;
    // Nothing of the batch is written yet: read it again one cluster at a
    // time, in the order and with the warnings of one-cluster moves, the
    // lines of the paths before each read coming first.
    for (const Read& r : reads_) {
        emit_notes_through(r.step);
        read_cluster_into(ctx_, r.cluster, r.content_dest,
                          read_buf_.data() + static_cast<size_t>(slot_of_.get(r.cluster)) * cluster_bytes_);
    }
}

bool TransferBatch::contents_by_move(std::vector<const uint8_t*>& content) const {
    content.resize(steps_.size());
    for (size_t k = 0; k < steps_.size(); ++k) {
        content[k] = content_of(k);
        if (!content[k]) return false;
    }
    return true;
}

std::vector<ClusterNo> TransferBatch::stage_by_place(const std::vector<const uint8_t*>& content) {
    std::vector<size_t> by_dest(steps_.size());
    std::iota(by_dest.begin(), by_dest.end(), size_t{0});
    if (sort_merge_)
        std::sort(by_dest.begin(), by_dest.end(), [&](size_t a, size_t b) { return steps_[a].to < steps_[b].to; });
    std::vector<ClusterNo> dest(steps_.size());
    staging_.resize(steps_.size() * cluster_bytes_);
    for (size_t k = 0; k < by_dest.size(); ++k) {
        dest[k] = steps_[by_dest[k]].to;
        std::memcpy(staging_.data() + k * cluster_bytes_, content[by_dest[k]], cluster_bytes_);
    }
    return dest;
}

void TransferBatch::execute_redo(const BatchImage& image) {
    std::vector<ClusterNo> dest(steps_.size());
    for (size_t k = 0; k < steps_.size(); ++k) dest[k] = steps_[k].to;
    std::sort(dest.begin(), dest.end());
    if (image.first_step != first_step_ || image.steps != steps_.size() || image.dest != dest ||
        image.cluster_bytes != cluster_bytes_) {
        stop(RelocationStop::log_mismatch);
        return;
    }
    std::vector<const uint8_t*> content(steps_.size());
    for (size_t k = 0; k < steps_.size(); ++k) {
        const size_t at = static_cast<size_t>(
            std::lower_bound(image.dest.begin(), image.dest.end(), steps_[k].to) - image.dest.begin());
        content[k] = image.contents + at * cluster_bytes_;
    }
    // The logged image is in ascending order.
    if (!writes_.begin(WriteGroup{.key = {first_step_, PHASE_BATCH}, .image = &image, .recorded = true})) {
        stop(RelocationStop::log_write);
        return;
    }
    if (write_runs(image.dest, image.contents, true))
        apply_all_succeeded();
    else
        write_one_by_one(content);
    keep_carry(image.carry_cluster == steps_.back().to ? image.carry : nullptr);
    writes_.commit();
}

void TransferBatch::execute_skip() {
    // The drive holds this batch already; the tables follow it, with the
    // writes that failed when it was carried out failing again, and their
    // contents found where they were put instead.
    const ClusterWriter recorded = [this](ClusterNo s) { return replay_->outcome(s).failed ? -1 : 0; };
    for (const Step& s : steps_) {
        const GroupReplay::Outcome was = replay_->outcome(s.to);
        if (was.failed && was.replaced_by != 0)
            apply(s, -1, [put = was.replaced_by](ClusterNo c) { return c == put ? 0 : -1; });
        else
            apply(s, was.failed ? -1 : 0, recorded);
    }
    carry_cluster_ = 0;
}

}  // namespace velk
