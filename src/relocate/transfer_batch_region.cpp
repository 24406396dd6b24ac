// A region batch carried out: its phases read and write in ascending order
// (region_schedule.h); the tables follow every move in the paths' order once
// the last phase is on the drive.
#include <algorithm>
#include <cstring>
#include <utility>

#include "disk/disk.h"
#include "platform/move_meter.h"
#include "relocate/batch_runs.h"
#include "relocate/region_schedule.h"
#include "relocate/transfer_batch.h"

namespace velk {

namespace {

// Contents kept in memory from the phase that reads them to the one that
// writes them, by move, all in one buffer. The schedule bounds the contents
// held plus those a phase reads by the budget, so the buffer never holds
// more: a phase reads into the room behind the contents held, once the
// holes that the writes before it left are filled from the top. (Read
// buffers that took turns, with a store for what outlived them, came to
// three times the budget on a large volume.) A content's place changes only
// when room is asked for, so what `get` gives holds until then.
class HeldContents {
public:
    HeldContents(size_t moves, uint32_t cluster_bytes, uint32_t budget)
        : slot_(moves, -1), cluster_bytes_(cluster_bytes) {
        bytes_.reserve(size_t{budget} * cluster_bytes);
    }

    // Room for n contents behind those held, to be read there and then
    // named by `took`.
    uint8_t* room(size_t n) {
        compact();
        const size_t need = (owner_.size() + n) * cluster_bytes_;
        if (bytes_.size() < need) bytes_.resize(need);
        return at(owner_.size());
    }
    // The room last given holds the contents of `which`, in order.
    void took(const std::vector<uint32_t>& which) {
        for (uint32_t k : which) {
            // A content held already stays where it is; its copy is a hole.
            owner_.push_back(slot_[k] >= 0 ? -1 : static_cast<int32_t>(k));
            if (owner_.back() >= 0) slot_[k] = static_cast<int32_t>(owner_.size() - 1);
        }
    }
    void keep(uint32_t k, const uint8_t* content) {
        if (slot_[k] >= 0) return;
        std::memcpy(room(1), content, cluster_bytes_);
        took({k});
    }
    void drop(uint32_t k) {
        if (slot_[k] < 0) return;
        owner_[static_cast<size_t>(slot_[k])] = -1;
        slot_[k] = -1;
    }
    void clear() {
        for (const int32_t k : owner_)
            if (k >= 0) slot_[static_cast<size_t>(k)] = -1;
        owner_.clear();
    }
    const uint8_t* get(uint32_t k) const { return slot_[k] >= 0 ? at(static_cast<size_t>(slot_[k])) : nullptr; }

private:
    uint8_t* at(size_t s) { return bytes_.data() + s * cluster_bytes_; }
    const uint8_t* at(size_t s) const { return bytes_.data() + s * cluster_bytes_; }
    // Every hole below the last content held takes the content at the top.
    void compact() {
        size_t lo = 0;
        size_t hi = owner_.size();
        for (;;) {
            while (lo < hi && owner_[lo] >= 0) ++lo;
            while (hi > lo && owner_[hi - 1] < 0) --hi;
            if (lo == hi) break;
            --hi;
            std::memcpy(at(lo), at(hi), cluster_bytes_);
            owner_[lo] = owner_[hi];
            slot_[static_cast<size_t>(owner_[lo])] = static_cast<int32_t>(lo);
            ++lo;
        }
        owner_.resize(hi);
    }

    std::vector<int32_t> slot_;   // by move: its content's place, or -1
    std::vector<int32_t> owner_;  // by place: the move whose content it is, or -1 (a hole)
    uint32_t cluster_bytes_;
    std::vector<uint8_t> bytes_;
};

// Where a content whose write failed goes instead, chosen as soon as the
// write fails: a cluster at or above next_pos that was free when the batch
// began and is no destination of it. Nothing of the batch reads or writes
// such a cluster, so it may be written while other places still wait for
// their contents; the tables splice it in with the move, in the paths' order.
class Replacements {
public:
    Replacements(RunContext& ctx, GroupWrites& writes, const std::vector<RegionMove>& moves)
        : ctx_(ctx), writes_(writes), blocked_(static_cast<size_t>(ctx.dpb.Max_Clu) + 2, 0) {
        for (const RegionMove& m : moves) blocked_[m.to] = 1;
    }
    // A cluster the batch already put a content into.
    void taken(ClusterNo s) { blocked_[s] = 1; }
    // 0: no free cluster could be written.
    ClusterNo place(ClusterNo failed, const uint8_t* content) {
        const Tables& t = ctx_.tbl;
        for (uint32_t s = std::max<uint32_t>(2, t.next_pos); s <= ctx_.dpb.Max_Clu; ++s) {
            if (blocked_[s] || t.fat_img[s] != 0) continue;
            blocked_[s] = 1;
            const auto c = static_cast<ClusterNo>(s);
            if (writes_.write_replacement(failed, c, content) == -1) continue;
            return c;
        }
        return 0;
    }

private:
    RunContext& ctx_;
    GroupWrites& writes_;
    std::vector<uint8_t> blocked_;
};

}  // namespace

// One region batch carried out, phase by phase. Each phase is one group of
// writes: taken as done (skip), written again from its record (redo), or read
// and written (live); the tables follow once the last phase is on the drive.
class TransferBatch::RegionRun {
public:
    RegionRun(TransferBatch& batch, uint32_t budget);
    // The batch's phases. False: it cannot be carried out (stopped).
    bool schedule();
    size_t phases() const { return phases_.size(); }
    // False: the batch stopped in phase p.
    bool carry_out(size_t p);
    // What the batch's end hands on to the next batch, and the tables.
    void finish();

private:
    // The group a phase is written as: its places, in ascending order, and
    // the contents it leaves held (by the cluster each was loaded from).
    struct PhaseGroup {
        size_t p;
        const RegionPhase& ph;
        GroupKey key;
        std::vector<ClusterNo> dest;
        std::vector<ClusterNo> held_from;
    };
    static std::vector<RegionMove> moves_of(const std::vector<Step>& steps);
    PhaseGroup group_of(size_t p) const;
    void skip_phase(const PhaseGroup& g);
    bool redo_phase(const PhaseGroup& g);
    bool live_phase(const PhaseGroup& g);
    // The live phase's record: the contents a finish could not read again,
    // then what it leaves held, from where they lie. False: a held content
    // is missing.
    bool live_image(const PhaseGroup& g, const std::vector<const uint8_t*>& src, BatchImage& image);
    bool begin(const PhaseGroup& g, const BatchImage* image, bool recorded);
    // Merged; cluster by cluster after a failure, with the attempts and
    // warnings of a one-cluster move, each failed content placed elsewhere.
    void write_phase(const PhaseGroup& g, const std::vector<const uint8_t*>& contents);
    // Reads the contents of `which` (ascending by their clusters) into the
    // room held_ gives, merged; a failure or a mismatch under -v reads them
    // again one by one with a one-cluster move's warnings.
    void read_held(const std::vector<uint32_t>& which);
    // A phase's record holds only the contents a finish could not read
    // again: those whose own places this phase or an earlier one overwrites
    // (and the content carried in, whose place the batch before overwrote).
    // The others still lie where they were loaded when the phase is redone.
    bool endangered(uint32_t k, size_t p) const;

    TransferBatch& b_;
    RunContext& ctx_;
    const uint32_t budget_;
    const size_t n_;
    const uint32_t cluster_bytes_;
    // The batch's moves; after them, when the last place's own content goes
    // on in the next batch, that content's move (read, and kept).
    std::vector<RegionMove> moves_;
    bool carries_in_;  // the first move's content was carried in
    bool has_carry_;   // and is at hand
    // With checkpoints gathered into the batch, its groups may write the FAT.
    bool writes_tables_;
    std::vector<RegionPhase> phases_;
    // By move: the phase that writes the place its content was loaded from
    // (UINT32_MAX: none of this batch's). A table by move, not by cluster:
    // a FAT32 batch may hold hundreds of thousands of moves.
    std::vector<uint32_t> overwritten_in_;
    HeldContents held_;
    Replacements replacements_;
    // Which contents were written, and where those that failed went.
    std::vector<int8_t> result_;
    std::vector<ClusterNo> replaced_by_;
    size_t written_ = 0;
};

std::vector<RegionMove> TransferBatch::RegionRun::moves_of(const std::vector<Step>& steps) {
    std::vector<RegionMove> moves(steps.size());
    for (size_t k = 0; k < steps.size(); ++k) moves[k] = RegionMove{steps[k].x, steps[k].to};
    if (steps.back().to_dest != 0) moves.push_back(RegionMove{steps.back().to, 0});
    return moves;
}

TransferBatch::RegionRun::RegionRun(TransferBatch& batch, uint32_t budget)
    : b_(batch),
      ctx_(batch.ctx_),
      budget_(budget),
      n_(batch.steps_.size()),
      cluster_bytes_(batch.cluster_bytes_),
      moves_(moves_of(batch.steps_)),
      carries_in_(!batch.steps_[0].path_start),
      has_carry_(carries_in_ && batch.carry_cluster_ == batch.steps_[0].x),
      writes_tables_(std::any_of(batch.marks_.begin(), batch.marks_.end(), [&](uint32_t m) { return m < n_; })),
      held_(moves_.size(), cluster_bytes_, budget_),
      replacements_(ctx_, batch.writes_, moves_),
      result_(n_, 0),
      replaced_by_(n_, 0) {}

bool TransferBatch::RegionRun::schedule() {
    const bool finishing = b_.has_redo_ && b_.first_step_ == b_.redo_first_ && b_.redo_budget_ != 0;
    // Without its carried content, only a finish can go on: the logged
    // phase holds whatever of it is still to be written.
    if (carries_in_ && !has_carry_ && !finishing) {
        b_.stop(RelocationStop::internal_check);
        return false;
    }
    const std::vector<uint32_t> carried_in = carries_in_ ? std::vector<uint32_t>{0} : std::vector<uint32_t>{};
    phases_ = plan_region_phases(moves_, carried_in, budget_, ctx_.dpb.Max_Clu,
                                 b_.fat32_ ? DrainAt::seven_eighths : DrainAt::half);
    if (MoveMeter* meter = ctx_.host.meter) meter->region_planned(phases_.size());
    if (has_carry_) held_.keep(0, b_.carry_.data());
    // Each place is written once: the places by cluster, each with its phase.
    std::vector<std::pair<ClusterNo, uint32_t>> place_phase;
    place_phase.reserve(moves_.size());
    for (size_t p = 0; p < phases_.size(); ++p)
        for (uint32_t k : phases_[p].writes) place_phase.emplace_back(moves_[k].to, static_cast<uint32_t>(p));
    std::sort(place_phase.begin(), place_phase.end());
    overwritten_in_.assign(moves_.size(), UINT32_MAX);
    for (size_t k = 0; k < moves_.size(); ++k) {
        const auto it = std::lower_bound(place_phase.begin(), place_phase.end(),
                                         std::pair<ClusterNo, uint32_t>{moves_[k].from, 0});
        if (it != place_phase.end() && it->first == moves_[k].from) overwritten_in_[k] = it->second;
    }
    return true;
}

bool TransferBatch::RegionRun::endangered(uint32_t k, size_t p) const {
    return (k == 0 && carries_in_) || overwritten_in_[k] <= p;
}

TransferBatch::RegionRun::PhaseGroup TransferBatch::RegionRun::group_of(size_t p) const {
    const RegionPhase& ph = phases_[p];
    PhaseGroup g{p, ph, GroupKey{b_.first_step_, PHASE_BATCH, static_cast<uint32_t>(p)}, {}, {}};
    g.dest.resize(ph.writes.size());
    for (size_t i = 0; i < ph.writes.size(); ++i) g.dest[i] = moves_[ph.writes[i]].to;
    g.held_from.resize(ph.held.size());
    for (size_t i = 0; i < ph.held.size(); ++i) g.held_from[i] = moves_[ph.held[i]].from;
    return g;
}

bool TransferBatch::RegionRun::carry_out(size_t p) {
    const PhaseGroup g = group_of(p);
    switch (b_.mode_of(g.key)) {
    case GroupMode::skip:
        skip_phase(g);
        break;
    case GroupMode::redo:
        if (!redo_phase(g)) return false;
        break;
    case GroupMode::live:
        if (!live_phase(g)) return false;
        break;
    }
    for (uint32_t k : g.ph.writes) held_.drop(k);
    written_ += g.ph.writes.size();
    // With checkpoints among the moves, the lines come as the tables
    // reach them, so that a checkpoint's warnings follow the lines before it.
    if (b_.marks_.empty()) b_.emit_notes_through(written_);
    return true;
}

// On the drive already: failed writes as they were recorded.
void TransferBatch::RegionRun::skip_phase(const PhaseGroup& g) {
    for (uint32_t k : g.ph.writes) {
        const GroupReplay::Outcome was = b_.replay_->outcome(moves_[k].to);
        if (!was.failed) continue;
        result_[k] = -1;
        if (was.replaced_by != 0) {
            replaced_by_[k] = was.replaced_by;
            replacements_.taken(was.replaced_by);
        }
    }
}

bool TransferBatch::RegionRun::redo_phase(const PhaseGroup& g) {
    const BatchImage* image = b_.replay_->redo_image();
    std::vector<ClusterNo> logged;
    std::vector<uint32_t> again;  // contents read from their places once more
    for (uint32_t k : g.ph.writes) {
        if (endangered(k, g.p))
            logged.push_back(moves_[k].to);
        else
            again.push_back(k);
    }
    if (!image || image->part != g.p || image->dest != logged || image->held != g.held_from ||
        image->cluster_bytes != cluster_bytes_) {
        b_.stop(RelocationStop::log_mismatch);
        return false;
    }
    if (!begin(g, image, true)) return false;
    std::sort(again.begin(), again.end(), [&](uint32_t a, uint32_t b) { return moves_[a].from < moves_[b].from; });
    // What the phase holds afterwards comes from its record.
    held_.clear();
    read_held(again);
    std::vector<const uint8_t*> src(g.ph.writes.size());
    for (size_t i = 0, j = 0; i < g.ph.writes.size(); ++i) {
        const uint8_t* read_again = held_.get(g.ph.writes[i]);
        src[i] = read_again ? read_again : image->contents + (j++) * cluster_bytes_;
    }
    write_phase(g, src);
    held_.clear();
    for (size_t i = 0; i < g.ph.held.size(); ++i)
        held_.keep(g.ph.held[i], image->contents + (logged.size() + i) * cluster_bytes_);
    b_.writes_.commit();
    return true;
}

bool TransferBatch::RegionRun::live_phase(const PhaseGroup& g) {
    // Read, in ascending order and merged, behind the contents held.
    read_held(g.ph.reads);
    std::vector<const uint8_t*> src(g.ph.writes.size());
    for (size_t i = 0; i < g.ph.writes.size(); ++i) {
        src[i] = held_.get(g.ph.writes[i]);
        if (!src[i]) {
            b_.stop(RelocationStop::internal_check);  // the schedule and the contents disagree
            return false;
        }
    }
    // Only a journal keeps the group's image.
    BatchImage image;
    if (b_.journaled_ && !live_image(g, src, image)) {
        b_.stop(RelocationStop::internal_check);
        return false;
    }
    if (!begin(g, b_.journaled_ ? &image : nullptr, false)) return false;
    write_phase(g, src);
    b_.writes_.commit();
    return true;
}

bool TransferBatch::RegionRun::live_image(const PhaseGroup& g, const std::vector<const uint8_t*>& src,
                                          BatchImage& image) {
    std::vector<ClusterNo> logged, logged_from, reread_from, reread_to;
    std::vector<const uint8_t*> pieces, reread;
    for (size_t i = 0; i < g.ph.writes.size(); ++i) {
        if (!endangered(g.ph.writes[i], g.p)) {
            reread_from.push_back(moves_[g.ph.writes[i]].from);
            reread.push_back(src[i]);
            reread_to.push_back(g.dest[i]);
            continue;
        }
        pieces.push_back(src[i]);
        logged.push_back(g.dest[i]);
        logged_from.push_back(moves_[g.ph.writes[i]].from);
    }
    for (uint32_t k : g.ph.held) {
        pieces.push_back(held_.get(k));
        if (!pieces.back()) return false;
    }
    image = BatchImage{.first_step = b_.first_step_,
                       .steps = static_cast<uint32_t>(n_),
                       .dest = logged,
                       .cluster_bytes = cluster_bytes_,
                       .part = static_cast<uint32_t>(g.p),
                       .region_budget = budget_,
                       .held = g.held_from,
                       .pieces = pieces,
                       .dest_from = logged_from,
                       .reread_from = reread_from,
                       .reread = reread,
                       .reread_to = reread_to,
                       .ends_with_tables = g.p + 1 == phases_.size() && writes_tables_};
    return true;
}

bool TransferBatch::RegionRun::begin(const PhaseGroup& g, const BatchImage* image, bool recorded) {
    const WriteGroup group{.key = g.key, .image = image, .recorded = recorded, .writes_tables = writes_tables_};
    if (b_.writes_.begin(group)) return true;
    b_.stop(RelocationStop::log_write);
    return false;
}

void TransferBatch::RegionRun::write_phase(const PhaseGroup& g, const std::vector<const uint8_t*>& contents) {
    if (b_.writes_.write_runs(g.dest, contents, true)) return;
    for (size_t i = 0; i < g.dest.size(); ++i) {
        if (b_.writes_.write_cluster(g.dest[i], contents[i]) != -1) continue;
        const uint32_t k = g.ph.writes[i];
        result_[k] = -1;
        replaced_by_[k] = contents[i] ? replacements_.place(moves_[k].to, contents[i]) : 0;
    }
}

void TransferBatch::RegionRun::read_held(const std::vector<uint32_t>& which) {
    std::vector<ClusterNo> order(which.size());
    for (size_t i = 0; i < which.size(); ++i) order[i] = moves_[which[i]].from;
    uint8_t* buf = held_.room(order.size());
    const bool read_ok = read_clusters(ctx_, order, cluster_bytes_, buf);
    const bool checked = !read_ok || !ctx_.opt.opt_verify ||
                         verify_spans(ctx_, order, cluster_bytes_, b_.verify_,
                                      [&](size_t i) { return buf + i * cluster_bytes_; });
    if (!read_ok || !checked) {
        const ClusterNo last_dest = b_.steps_.back().to_dest;
        for (size_t i = 0; i < order.size(); ++i) {
            const uint32_t k = which[i];
            const ClusterNo content_dest = moves_[k].to != 0 ? moves_[k].to : last_dest;
            read_cluster_into(ctx_, order[i], content_dest, buf + i * cluster_bytes_);
        }
    }
    held_.took(which);
}

void TransferBatch::RegionRun::finish() {
    const TransferBatch::Step& last = b_.steps_.back();
    const uint8_t* c = last.to_dest != 0 ? held_.get(static_cast<uint32_t>(n_)) : nullptr;
    if (c) {
        b_.carry_.assign(c, c + cluster_bytes_);
        b_.carry_cluster_ = last.to;
    } else {
        b_.carry_cluster_ = 0;
    }
    b_.apply_region(result_, replaced_by_);
}

void TransferBatch::execute_region(uint32_t budget) {
    RegionRun run(*this, budget);
    if (!run.schedule()) return;
    for (size_t p = 0; p < run.phases(); ++p)
        if (!run.carry_out(p)) return;
    run.finish();
}

void TransferBatch::apply_region(const std::vector<int8_t>& result, const std::vector<ClusterNo>& replaced_by) {
    const size_t n = steps_.size();
    const uint16_t secs = ctx_.xfer.cluster_secs;
    SectorCapture capture;
    size_t next_mark = 0;
    auto checkpoints_before = [&](size_t k) {
        for (; next_mark < marks_.size() && marks_[next_mark] <= k && marks_[next_mark] < n; ++next_mark) {
            emit_notes_through(marks_[next_mark]);
            capture.mark = marks_[next_mark];
            ctx_.capture = &capture;
            checkpoint_tables(ctx_);
            ctx_.capture = nullptr;
            if (MoveMeter* meter = ctx_.host.meter) meter->checkpoint_taken();
        }
    };
    LastWrites last_write;
    if (!marks_.empty()) last_write.reset(ctx_.dpb.Max_Clu);
    for (size_t k = 0; k < n; ++k) {
        checkpoints_before(k);
        const ClusterNo put = replaced_by[k];
        apply(steps_[k], result[k], [put](ClusterNo c) { return put != 0 && c == put ? 0 : -1; });
        if (next_mark == 0) continue;
        // What an earlier checkpoint put into these places is overwritten.
        for (const ClusterNo c : {steps_[k].to, put}) {
            if (c == 0) continue;
            last_write.set(c, static_cast<int32_t>(k));
            forget_sectors(ctx_, cluster_sector(ctx_.dpb, c), secs);
        }
    }
    if (next_mark != 0) write_checkpoint_sectors(capture, &last_write);
}

void TransferBatch::write_checkpoint_sectors(const SectorCapture& capture, const LastWrites* last_write) {
    const DriveParams& d = ctx_.dpb;
    const uint16_t secs = ctx_.xfer.cluster_secs;
    const CheckpointIo io(ctx_.host.meter);
    constexpr uint16_t most = 128;  // sectors a request
    if (!writes_.tables_follow(capture)) {
        // Left to the final write-back, as after a failed write.
        for (const auto& entry : capture.sectors) forget_sectors(ctx_, entry.first, 1);
        return;
    }
    std::vector<uint8_t> run;
    uint32_t first = 0;
    uint16_t count = 0;
    auto send = [&] {
        if (count == 0) return;
        // The shadow learnt these bytes when they were captured, and the door
        // forgets them as they are sent: what the drive took is learnt again.
        // A failure leaves them unknown; the final write-back tries again.
        writes_.write_sectors(first, count, run.data());
        run.clear();
        count = 0;
    };
    for (const auto& [sector, entry] : capture.sectors) {
        const auto& [mark, bytes] = entry;
        if (sector >= d.Sta_Dat && last_write) {
            const uint32_t c = (sector - d.Sta_Dat) / secs + 2;
            if (c <= d.Max_Clu + 1 && last_write->get(c) >= static_cast<int32_t>(mark)) {
                forget_sectors(ctx_, sector, 1);  // a later move of the batch wrote there
                continue;
            }
        }
        if (count != 0 && (sector != first + count || count == most)) send();
        if (count == 0) first = sector;
        run.insert(run.end(), bytes.begin(), bytes.end());
        ++count;
    }
    send();
    writes_.flush();
}

void TransferBatch::checkpoints_between_batches() {
    // Nothing queued since the batch before: the drive agrees with the
    // tables, and the checkpoints are one group of their own, as they were
    // when each was written on its own. A finish that finds a later group
    // recorded has them already.
    const GroupKey key{first_step_, PHASE_CHECKPOINT};
    const GroupMode mode = mode_of(key);
    if (mode == GroupMode::skip) return;
    if (!writes_.begin(WriteGroup{.key = key, .recorded = mode == GroupMode::redo})) {
        stop(RelocationStop::log_write);
        return;
    }
    SectorCapture capture;
    ctx_.capture = &capture;
    for (size_t i = 0; i < marks_.size(); ++i) {
        checkpoint_tables(ctx_);
        if (MoveMeter* meter = ctx_.host.meter) meter->checkpoint_taken();
    }
    ctx_.capture = nullptr;
    write_checkpoint_sectors(capture, {});
    writes_.commit();
}

}  // namespace velk
