// A region batch carried out: its phases read and write in ascending order
// (region_schedule.h); the tables follow every move in the paths' order once
// the last phase is on the drive.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "disk/disk.h"
#include "rehearsal/io_stats.h"
#include "relocate/batch_runs.h"
#include "relocate/region_schedule.h"
#include "relocate/transfer_batch.h"

namespace velk {

namespace {

// Contents kept in memory from one phase to a later one, by move. A content
// read by a phase stays where it was read, in one of two read buffers that
// take turns, until the buffer is read into again; only what is still held
// then is copied aside. Most contents are written a phase or two after they
// are read, so most are never copied.
class HeldContents {
public:
    HeldContents(size_t moves, uint32_t cluster_bytes)
        : at_(moves, nullptr), slot_(moves, -1), buffer_(moves, -1), cluster_bytes_(cluster_bytes) {}

    // k lies at `content` in read buffer b.
    void refer(uint32_t k, const uint8_t* content, int b) {
        if (at_[k]) return;
        at_[k] = content;
        buffer_[k] = static_cast<int8_t>(b);
        refs_[b].push_back(k);
    }
    void keep(uint32_t k, const uint8_t* content) {
        if (at_[k]) return;
        int32_t s;
        if (!free_.empty()) {
            s = free_.back();
            free_.pop_back();
        } else {
            // Slots stay where they are, so the pointers handed out stay good;
            // the schedule bounds how many there are.
            s = static_cast<int32_t>(store_.size());
            store_.push_back(std::make_unique_for_overwrite<uint8_t[]>(cluster_bytes_));
        }
        slot_[k] = s;
        uint8_t* own = store_[static_cast<size_t>(s)].get();
        std::memcpy(own, content, cluster_bytes_);
        at_[k] = own;
    }
    void drop(uint32_t k) {
        if (slot_[k] >= 0) free_.push_back(slot_[k]);
        slot_[k] = -1;
        buffer_[k] = -1;
        at_[k] = nullptr;
    }
    // Read buffer b is about to be read into.
    void evict(int b) {
        for (uint32_t k : refs_[b]) {
            if (buffer_[k] != b) continue;
            const uint8_t* content = at_[k];
            at_[k] = nullptr;
            buffer_[k] = -1;
            keep(k, content);
        }
        refs_[b].clear();
    }
    void clear() {
        for (size_t k = 0; k < at_.size(); ++k) drop(static_cast<uint32_t>(k));
        refs_[0].clear();
        refs_[1].clear();
    }
    const uint8_t* get(uint32_t k) const { return at_[k]; }

private:
    std::vector<const uint8_t*> at_;
    std::vector<int32_t> slot_;
    std::vector<int8_t> buffer_;
    std::array<std::vector<uint32_t>, 2> refs_;
    uint32_t cluster_bytes_;
    std::vector<std::unique_ptr<uint8_t[]>> store_;
    std::vector<int32_t> free_;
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
    void taken(uint16_t s) { blocked_[s] = 1; }
    // 0: no free cluster could be written.
    uint16_t place(uint16_t failed, const uint8_t* content) {
        const Tables& t = ctx_.tbl;
        for (uint32_t s = std::max<uint32_t>(2, t.next_pos); s <= ctx_.dpb.Max_Clu; ++s) {
            if (blocked_[s] || t.fat_img[s] != 0) continue;
            blocked_[s] = 1;
            const auto c = static_cast<uint16_t>(s);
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

void TransferBatch::execute_region(uint32_t budget) {
    const size_t n = steps_.size();
    const uint8_t drive = static_cast<uint8_t>(ctx_.opt.drive_no);
    const uint16_t secs = ctx_.xfer.cluster_secs;
    const bool verify = ctx_.opt.opt_verify != 0;
    const bool finishing = has_redo_ && first_step_ == redo_first_ && redo_budget_ != 0;

    std::vector<RegionMove> moves(n);
    for (size_t k = 0; k < n; ++k) moves[k] = RegionMove{steps_[k].x, steps_[k].to};
    // The last place's own content goes on in the next batch: read, and kept.
    const Step& last = steps_.back();
    const bool carries_out = last.to_dest != 0;
    if (carries_out) moves.push_back(RegionMove{last.to, 0});
    std::vector<uint32_t> carried_in;
    const bool has_carry = !steps_[0].path_start && carry_cluster_ == steps_[0].x;
    if (!steps_[0].path_start) {
        // Without its carried content, only a finish can go on: the logged
        // phase holds whatever of it is still to be written.
        if (!has_carry && !finishing) {
            stop(RelocationStop::internal_check);
            return;
        }
        carried_in.push_back(0);
    }
    const std::vector<RegionPhase> phases = plan_region_phases(moves, carried_in, budget, ctx_.dpb.Max_Clu);
    if (IoStats* stats = ctx_.host.stats) {
        stats->add("region_batches");
        stats->add("region_phases", phases.size());
    }

    HeldContents held(moves.size(), cluster_bytes_);
    if (has_carry) held.keep(0, carry_.data());
    std::vector<int8_t> result(n, 0);
    std::vector<uint16_t> replaced_by(n, 0);
    Replacements replacements(ctx_, writes_, moves);
    std::vector<int32_t> read_at(moves.size(), -1);  // by move: its place in read_buf_ this phase
    size_t written = 0;

    // A phase's log holds only the contents a finish could not read again:
    // those whose own places this phase or an earlier one overwrites (and
    // the content carried in, whose place the batch before overwrote). The
    // others still lie where they were loaded when the phase is redone.
    std::vector<uint32_t> phase_of_place(static_cast<size_t>(ctx_.dpb.Max_Clu) + 2, UINT32_MAX);
    for (size_t p = 0; p < phases.size(); ++p)
        for (uint32_t k : phases[p].writes) phase_of_place[moves[k].to] = static_cast<uint32_t>(p);
    auto endangered = [&](uint32_t k, size_t p) {
        return (k == 0 && !steps_[0].path_start) || phase_of_place[moves[k].from] <= p;
    };
    // Reads `from` (ascending) into buf, merged; a failure or a mismatch under
    // -v reads them again one by one with a one-cluster move's warnings.
    auto read_sorted = [&](const std::vector<uint32_t>& which, std::vector<uint8_t>& buf) {
        std::vector<uint16_t> order(which.size());
        for (size_t i = 0; i < which.size(); ++i) order[i] = moves[which[i]].from;
        buf.resize(order.size() * cluster_bytes_);
        const bool read_ok = for_each_run(order, true, secs, [&](size_t i, size_t m) {
            return abs_disk_io(ctx_, OP_READ, drive, cluster_sector(ctx_.dpb, order[i]),
                               static_cast<uint16_t>(m * secs), buf.data() + i * cluster_bytes_) == 0;
        });
        const bool checked = !read_ok || !verify ||
                             verify_spans(ctx_, order, cluster_bytes_, verify_,
                                          [&](size_t i) { return buf.data() + i * cluster_bytes_; });
        if (read_ok && checked) return;
        for (size_t i = 0; i < order.size(); ++i) {
            const uint32_t k = which[i];
            const uint16_t content_dest = moves[k].to != 0 ? moves[k].to : last.to_dest;
            read_cluster_into(ctx_, order[i], content_dest, buf.data() + i * cluster_bytes_);
        }
    };

    // With checkpoints gathered into the batch, its groups may write the FAT.
    const bool writes_tables = std::any_of(marks_.begin(), marks_.end(), [&](uint32_t m) { return m < n; });
    for (size_t p = 0; p < phases.size(); ++p) {
        const RegionPhase& ph = phases[p];
        const GroupKey key{first_step_, PHASE_BATCH, static_cast<uint32_t>(p)};
        const GroupMode mode = mode_of(key);
        std::vector<uint16_t> dest(ph.writes.size());
        for (size_t i = 0; i < ph.writes.size(); ++i) dest[i] = moves[ph.writes[i]].to;
        std::vector<uint16_t> held_from(ph.held.size());
        for (size_t i = 0; i < ph.held.size(); ++i) held_from[i] = moves[ph.held[i]].from;

        // Which contents were written, and where those that failed went.
        auto record_failure = [&](uint32_t k, const uint8_t* content) {
            result[k] = -1;
            replaced_by[k] = content ? replacements.place(moves[k].to, content) : 0;
        };
        auto write_phase = [&](const std::vector<const uint8_t*>& contents) {
            if (writes_.write_runs(dest, contents, true)) return;
            // Cluster by cluster, with the attempts and warnings of a
            // one-cluster move.
            for (size_t i = 0; i < dest.size(); ++i)
                if (writes_.write_cluster(dest[i], contents[i]) == -1) record_failure(ph.writes[i], contents[i]);
        };

        if (mode == GroupMode::skip) {
            // On the drive already: failed writes as they were recorded.
            for (uint32_t k : ph.writes) {
                const GroupReplay::Outcome was = replay_->outcome(moves[k].to);
                if (!was.failed) continue;
                result[k] = -1;
                if (was.replaced_by != 0) {
                    replaced_by[k] = was.replaced_by;
                    replacements.taken(was.replaced_by);
                }
            }
        } else if (mode == GroupMode::redo) {
            const BatchImage* image = replay_->redo_image();
            std::vector<uint16_t> logged;
            std::vector<uint32_t> again;  // contents read from their places once more
            for (uint32_t k : ph.writes) {
                if (endangered(k, p))
                    logged.push_back(moves[k].to);
                else
                    again.push_back(k);
            }
            if (!image || image->part != p || image->dest != logged || image->held != held_from ||
                image->cluster_bytes != cluster_bytes_) {
                stop(RelocationStop::log_mismatch);
                return;
            }
            if (!writes_.begin(WriteGroup{.key = key, .image = image, .recorded = true, .writes_tables = writes_tables})) {
                stop(RelocationStop::log_write);
                return;
            }
            std::sort(again.begin(), again.end(), [&](uint32_t a, uint32_t b) { return moves[a].from < moves[b].from; });
            read_sorted(again, region_read_[0]);
            std::vector<int32_t> again_at(moves.size(), -1);
            for (size_t i = 0; i < again.size(); ++i) again_at[again[i]] = static_cast<int32_t>(i);
            std::vector<const uint8_t*> src(ph.writes.size());
            for (size_t i = 0, j = 0; i < ph.writes.size(); ++i) {
                const uint32_t k = ph.writes[i];
                src[i] = again_at[k] >= 0 ? region_read_[0].data() + static_cast<size_t>(again_at[k]) * cluster_bytes_
                                          : image->contents + (j++) * cluster_bytes_;
            }
            write_phase(src);
            held.clear();
            for (size_t i = 0; i < ph.held.size(); ++i)
                held.keep(ph.held[i], image->contents + (logged.size() + i) * cluster_bytes_);
            writes_.commit();
        } else {
            // Read, in ascending order and merged.
            const int b = static_cast<int>(p % 2);
            held.evict(b);
            std::vector<uint8_t>& read_buf_ = region_read_[static_cast<size_t>(b)];
            read_sorted(ph.reads, read_buf_);
            for (size_t i = 0; i < ph.reads.size(); ++i) read_at[ph.reads[i]] = static_cast<int32_t>(i);
            auto content = [&](uint32_t k) -> const uint8_t* {
                return read_at[k] >= 0 ? read_buf_.data() + static_cast<size_t>(read_at[k]) * cluster_bytes_
                                       : held.get(k);
            };

            std::vector<const uint8_t*> src(ph.writes.size());
            for (size_t i = 0; i < ph.writes.size(); ++i) {
                src[i] = content(ph.writes[i]);
                if (!src[i]) {
                    stop(RelocationStop::internal_check);  // the schedule and the contents disagree
                    return;
                }
            }
            BatchImage image;
            if (journaled_) {
                // The contents a finish could not read again, then what the
                // phase leaves held: one record, written from where they lie.
                std::vector<uint16_t> logged;
                std::vector<const uint8_t*> pieces;
                for (size_t i = 0; i < ph.writes.size(); ++i) {
                    if (!endangered(ph.writes[i], p)) continue;
                    pieces.push_back(src[i]);
                    logged.push_back(dest[i]);
                }
                for (uint32_t k : ph.held) {
                    pieces.push_back(content(k));
                    if (!pieces.back()) {
                        stop(RelocationStop::internal_check);
                        return;
                    }
                }
                image = BatchImage{.first_step = first_step_,
                                   .steps = static_cast<uint32_t>(n),
                                   .dest = logged,
                                   .cluster_bytes = cluster_bytes_,
                                   .part = static_cast<uint32_t>(p),
                                   .region_budget = budget,
                                   .held = held_from,
                                   .pieces = pieces};
            }
            if (!writes_.begin(WriteGroup{.key = key, .image = journaled_ ? &image : nullptr,
                                          .writes_tables = writes_tables})) {
                stop(RelocationStop::log_write);
                return;
            }
            write_phase(src);
            writes_.commit();
            // What later phases need of this phase's reads is kept before the
            // next one reads over them.
            for (uint32_t k : ph.held)
                if (read_at[k] >= 0) held.refer(k, content(k), b);
            for (uint32_t k : ph.reads) read_at[k] = -1;
        }
        for (uint32_t k : ph.writes) held.drop(k);
        written += ph.writes.size();
        // With checkpoints among the moves, the lines come as the tables
        // reach them, so that a checkpoint's warnings follow the lines before it.
        if (marks_.empty()) emit_notes_through(written);
    }

    if (carries_out) {
        const uint8_t* c = held.get(static_cast<uint32_t>(n));
        if (c) {
            carry_.assign(c, c + cluster_bytes_);
            carry_cluster_ = last.to;
        } else {
            carry_cluster_ = 0;
        }
    } else {
        carry_cluster_ = 0;
    }
    apply_region(result, replaced_by);
}

void TransferBatch::apply_region(const std::vector<int8_t>& result, const std::vector<uint16_t>& replaced_by) {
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
            if (IoStats* stats = ctx_.host.stats) stats->add("checkpoints");
        }
    };
    std::vector<int32_t> last_write;
    if (!marks_.empty()) last_write.assign(static_cast<size_t>(ctx_.dpb.Max_Clu) + 2, -1);
    for (size_t k = 0; k < n; ++k) {
        checkpoints_before(k);
        const uint16_t put = replaced_by[k];
        apply(steps_[k], result[k], [put](uint16_t c) { return put != 0 && c == put ? 0 : -1; });
        if (next_mark == 0) continue;
        // What an earlier checkpoint put into these places is overwritten.
        for (const uint16_t c : {steps_[k].to, put}) {
            if (c == 0) continue;
            last_write[c] = static_cast<int32_t>(k);
            forget_sectors(ctx_, cluster_sector(ctx_.dpb, c), secs);
        }
    }
    if (next_mark != 0) write_checkpoint_sectors(capture, last_write);
}

void TransferBatch::write_checkpoint_sectors(const SectorCapture& capture, const std::vector<int32_t>& last_write) {
    const DriveParams& d = ctx_.dpb;
    const uint16_t secs = ctx_.xfer.cluster_secs;
    IoStats* stats = ctx_.host.stats;
    constexpr uint16_t most = 128;  // sectors a request
    std::vector<uint8_t> run;
    uint32_t first = 0;
    uint16_t count = 0;
    auto send = [&] {
        if (count == 0) return;
        // The shadow learnt these bytes when they were captured, and the door
        // forgets them as they are sent: what the drive took is learnt again.
        // A failure leaves them unknown; the final write-back tries again.
        writes_.write_sectors(first, count, run.data());
        if (stats) stats->add("checkpoint_writes");
        run.clear();
        count = 0;
    };
    for (const auto& [sector, entry] : capture.sectors) {
        const auto& [mark, bytes] = entry;
        if (sector >= d.Sta_Dat && !last_write.empty()) {
            const uint32_t c = (sector - d.Sta_Dat) / secs + 2;
            if (c < last_write.size() && last_write[c] >= static_cast<int32_t>(mark)) {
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
    if (stats) stats->add("checkpoint_flushes");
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
        if (IoStats* stats = ctx_.host.stats) stats->add("checkpoints");
    }
    ctx_.capture = nullptr;
    write_checkpoint_sectors(capture, {});
    writes_.commit();
}

}  // namespace velk
