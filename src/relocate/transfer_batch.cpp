#include "relocate/transfer_batch.h"

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <numeric>

#include "disk/disk.h"

namespace velk {

namespace {

// The bytes of contents a batch holds, so that its buffers, and a journal
// record of it, stay bounded whatever the volume.
constexpr uint32_t JOURNALED_BATCH_BYTES = 16u << 20;
constexpr uint32_t IN_PLACE_BATCH_BYTES = 1u << 20;

// Consecutive entries of `clusters` that are neighbours on the drive form one
// request, as long as the request's sector count fits its 16 bits.
template <typename Fn>
bool for_each_run(const std::vector<uint16_t>& clusters, bool merge, uint16_t cluster_secs, Fn&& fn) {
    const size_t most = std::max<size_t>(1, 0xFFFFu / cluster_secs);
    for (size_t k = 0; k < clusters.size();) {
        size_t n = 1;
        while (merge && k + n < clusters.size() && n < most &&
               clusters[k + n] == static_cast<uint16_t>(clusters[k] + n))
            ++n;
        if (!fn(k, n)) return false;
        k += n;
    }
    return true;
}

// Read back past the host's cache in large requests: neighbouring clusters,
// and clusters with a small gap between them, are one read (the gap's bytes
// are read and not looked at). True when every cluster matches.
template <typename Expected>
bool verify_spans(RunContext& ctx, const std::vector<uint16_t>& clusters, uint32_t cluster_bytes,
                  std::vector<uint8_t>& buf, Expected&& expected) {
    const uint16_t secs = ctx.xfer.cluster_secs;
    const uint32_t most = std::max<uint32_t>(1, std::min<uint32_t>(0xFFFFu / secs, (8u << 20) / cluster_bytes));
    const uint32_t gap = (256u << 10) / cluster_bytes;
    const uint8_t drive = static_cast<uint8_t>(ctx.opt.drive_no);
    for (size_t a = 0; a < clusters.size();) {
        size_t b = a + 1;
        while (b < clusters.size() && uint32_t{clusters[b]} - clusters[a] < most &&
               uint32_t{clusters[b]} - clusters[b - 1] - 1 <= gap)
            ++b;
        const uint32_t span = uint32_t{clusters[b - 1]} - clusters[a] + 1;
        if (buf.size() < static_cast<size_t>(span) * cluster_bytes) buf.resize(static_cast<size_t>(span) * cluster_bytes);
        // A failed read leaves bytes that will not compare equal.
        abs_disk_read_uncached(ctx, drive, cluster_sector(ctx.dpb, clusters[a]), static_cast<uint16_t>(span * secs),
                               buf.data());
        for (size_t k = a; k < b; ++k)
            if (std::memcmp(buf.data() + static_cast<size_t>(clusters[k] - clusters[a]) * cluster_bytes,
                            expected(k), cluster_bytes) != 0)
                return false;
        a = b;
    }
    return true;
}

}  // namespace

uint32_t run_batch_capacity(RunContext& ctx, bool journaled) {
    const uint32_t cluster_bytes = std::max<uint32_t>(1, static_cast<uint32_t>(ctx.dpb.Sec_Clu + 1u) * ctx.dpb.Sec_Len);
    const uint32_t bytes = journaled ? JOURNALED_BATCH_BYTES : IN_PLACE_BATCH_BYTES;
    uint32_t n = std::min<uint32_t>(std::max<uint32_t>(2, bytes / cluster_bytes), std::max<uint32_t>(2, ctx.dpb.Max_Clu));
    if (auto v = ctx.host.env.get("VELK_BATCH_CLUSTERS")) {
        const unsigned long asked = std::strtoul(v->c_str(), nullptr, 10);
        if (asked >= 2 && asked < n) n = static_cast<uint32_t>(asked);
    }
    return n;
}

TransferBatch::TransferBatch(RunContext& ctx)
    : ctx_(ctx),
      log_(ctx.write_log),
      cluster_bytes_(ctx.xfer.cluster_bytes),
      sort_merge_(!ctx.xfer.one_cluster_moves) {
    // One move per batch, unsorted: the order of a one-cluster-at-a-time run.
    // Both bounds hold the batch's contents to the run's batch capacity.
    max_reads_ = sort_merge_ ? run_batch_capacity(ctx, log_ != nullptr) : 2;
    max_steps_ = sort_merge_ ? max_reads_ : 1;
    slot_of_.assign(static_cast<size_t>(ctx.dpb.Max_Clu) + 2, -1);
    if (log_) has_redo_ = log_->redo_batch_range(redo_first_, redo_steps_);
}

uint32_t TransferBatch::add_path(uint16_t i) {
    Tables& t = ctx_.tbl;
    if (t.dest_tbl[i] == i) {
        t.dest_tbl[i] = 0;
        return 0;
    }
    // The plan is consumed as the path is walked, so a later path that ends
    // in this one's first cluster stops there, as it would once this path
    // had been carried out.
    uint32_t n = 0;
    for (uint16_t x = i;;) {
        const uint16_t to = t.dest_tbl[x];
        t.dest_tbl[x] = 0;
        const uint16_t to_dest = t.dest_tbl[to];
        queue(Step{x, to, to_dest, x == i});
        ++n;
        if (to_dest == 0) break;
        x = to;
    }
    return n;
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
    if (s.to_dest != 0) reads_.push_back({s.to, s.to_dest, steps_.size() - 1});
    if (s.path_start) reads_.push_back({s.x, s.to, steps_.size() - 1});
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
    return !stopped_;
}

void TransferBatch::emit_notes_through(size_t applied) {
    while (notes_emitted_ < notes_.size() && notes_[notes_emitted_].first <= applied)
        ctx_.host.console.err(notes_[notes_emitted_++].second);
}

void TransferBatch::execute() {
    if (!steps_.empty() && !stopped_) {
        if (ctx_.opt.opt_demo) {
            apply_all_succeeded();
        } else {
            const GroupMode mode = log_ ? log_->mode(GroupKey{first_step_, PHASE_BATCH}) : GroupMode::live;
            if (mode == GroupMode::skip) {
                execute_skip();
            } else if (mode == GroupMode::redo) {
                const BatchImage* image = log_->redo_image();
                if (image) execute_redo(*image);
                else stopped_ = true;
            } else {
                execute_live();
            }
        }
    }
    if (stopped_) return;
    emit_notes_through(SIZE_MAX);
    for (const Read& r : reads_) slot_of_[r.cluster] = -1;
    first_step_ += static_cast<uint32_t>(steps_.size());
    steps_.clear();
    reads_.clear();
    notes_.clear();
    notes_emitted_ = 0;
}

const uint8_t* TransferBatch::content_of(size_t k) const {
    const Step& s = steps_[k];
    if (!s.path_start && k == 0) return carry_cluster_ == s.x ? carry_.data() : nullptr;
    const int32_t slot = slot_of_[s.x];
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
    const uint16_t to = s.to;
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
    const ClusterWriter unused = [](uint16_t) { return 0; };
    for (const Step& s : steps_) apply(s, 0, unused);
}

ClusterWriter TransferBatch::live_writer(const uint8_t* content) {
    return [this, content](uint16_t s) {
        const int r = write_cluster_from(ctx_, s, content);
        if (r == -1 && log_) log_->write_failed(s);
        return r;
    };
}

bool TransferBatch::write_runs(const std::vector<uint16_t>& dest, const uint8_t* contents, bool merge) {
    const uint8_t drive = static_cast<uint8_t>(ctx_.opt.drive_no);
    const uint16_t secs = ctx_.xfer.cluster_secs;
    const bool verify = ctx_.opt.opt_verify != 0;
    auto check = [&](size_t k, size_t n) {
        const size_t bytes = n * cluster_bytes_;
        if (verify_.size() < bytes) verify_.resize(bytes);
        abs_disk_read_uncached(ctx_, drive, cluster_sector(ctx_.dpb, dest[k]),
                               static_cast<uint16_t>(n * secs), verify_.data());
        return std::memcmp(verify_.data(), contents + k * cluster_bytes_, bytes) == 0;
    };
    const bool written = for_each_run(dest, merge, secs, [&](size_t k, size_t n) {
        const uint32_t sector = cluster_sector(ctx_.dpb, dest[k]);
        const auto count = static_cast<uint16_t>(n * secs);
        const int wrote = abs_disk_io(ctx_, OP_WRITE, drive, sector, count,
                                      const_cast<uint8_t*>(contents + k * cluster_bytes_));
        // The places may have held directory sectors the shadow knows.
        forget_sectors(ctx_, sector, count);
        if (wrote != 0) return false;
        // One move at a time reads each cluster back right after writing it.
        return !verify || merge || check(k, n);
    });
    if (!written) return false;
    if (!verify || !merge) return true;
    return verify_spans(ctx_, dest, cluster_bytes_, verify_,
                        [&](size_t k) { return contents + k * cluster_bytes_; });
}

void TransferBatch::write_one_by_one(const std::vector<const uint8_t*>& content) {
    for (size_t k = 0; k < steps_.size(); ++k) {
        const int r = write_cluster_from(ctx_, steps_[k].to, content[k]);
        if (r == -1 && log_) log_->write_failed(steps_[k].to);
        apply(steps_[k], r, live_writer(content[k]));
        emit_notes_through(k + 1);
    }
}

void TransferBatch::execute_live() {
    const uint8_t drive = static_cast<uint8_t>(ctx_.opt.drive_no);
    const uint16_t secs = ctx_.xfer.cluster_secs;
    const bool verify = ctx_.opt.opt_verify != 0;

    // Contents in the order they are read: ascending clusters, so neighbours
    // are one request.
    std::vector<uint16_t> order(reads_.size());
    for (size_t k = 0; k < reads_.size(); ++k) order[k] = reads_[k].cluster;
    if (sort_merge_) std::sort(order.begin(), order.end());
    read_buf_.resize(order.size() * cluster_bytes_);
    for (size_t k = 0; k < order.size(); ++k) slot_of_[order[k]] = static_cast<int32_t>(k);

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
    if (!read_ok || !checked) {
        // Nothing of the batch is written yet: read it again one cluster at a
        // time, in the order and with the warnings of one-cluster moves, the
        // lines of the paths before each read coming first.
        for (const Read& r : reads_) {
            emit_notes_through(r.step);
            read_cluster_into(ctx_, r.cluster, r.content_dest,
                              read_buf_.data() + static_cast<size_t>(slot_of_[r.cluster]) * cluster_bytes_);
        }
    }

    std::vector<const uint8_t*> content(steps_.size());
    for (size_t k = 0; k < steps_.size(); ++k) {
        content[k] = content_of(k);
        if (!content[k]) {
            stopped_ = true;  // a batch that starts inside a path without its carried content
            return;
        }
    }
    std::vector<size_t> by_dest(steps_.size());
    std::iota(by_dest.begin(), by_dest.end(), size_t{0});
    if (sort_merge_)
        std::sort(by_dest.begin(), by_dest.end(),
                  [&](size_t a, size_t b) { return steps_[a].to < steps_[b].to; });
    std::vector<uint16_t> dest(steps_.size());
    staging_.resize(steps_.size() * cluster_bytes_);
    for (size_t k = 0; k < by_dest.size(); ++k) {
        dest[k] = steps_[by_dest[k]].to;
        std::memcpy(staging_.data() + k * cluster_bytes_, content[by_dest[k]], cluster_bytes_);
    }

    const Step& last = steps_.back();
    const uint8_t* carry = nullptr;
    if (last.to_dest != 0 && slot_of_[last.to] >= 0)
        carry = read_buf_.data() + static_cast<size_t>(slot_of_[last.to]) * cluster_bytes_;
    if (log_) {
        BatchImage image{first_step_, static_cast<uint32_t>(steps_.size()), dest, staging_.data(),
                         cluster_bytes_, carry ? last.to : uint16_t{0}, carry};
        if (!log_->log_batch(image)) {
            stopped_ = true;
            return;
        }
    }
    if (write_runs(dest, staging_.data(), sort_merge_))
        apply_all_succeeded();
    else
        write_one_by_one(content);
    keep_carry(carry);
    if (log_) disk_reset(ctx_);
}

void TransferBatch::execute_redo(const BatchImage& image) {
    std::vector<uint16_t> dest(steps_.size());
    for (size_t k = 0; k < steps_.size(); ++k) dest[k] = steps_[k].to;
    std::sort(dest.begin(), dest.end());
    if (image.first_step != first_step_ || image.steps != steps_.size() || image.dest != dest ||
        image.cluster_bytes != cluster_bytes_) {
        stopped_ = true;
        return;
    }
    std::vector<const uint8_t*> content(steps_.size());
    for (size_t k = 0; k < steps_.size(); ++k) {
        const size_t at = static_cast<size_t>(
            std::lower_bound(image.dest.begin(), image.dest.end(), steps_[k].to) - image.dest.begin());
        content[k] = image.contents + at * cluster_bytes_;
    }
    // The logged image is in ascending order.
    if (write_runs(image.dest, image.contents, true))
        apply_all_succeeded();
    else
        write_one_by_one(content);
    keep_carry(image.carry_cluster == steps_.back().to ? image.carry : nullptr);
    disk_reset(ctx_);
}

void TransferBatch::execute_skip() {
    // The drive holds this batch already; the tables follow it, with the
    // writes that failed when it was carried out failing again.
    const ClusterWriter recorded = [this](uint16_t s) { return log_->failed_before(s) ? -1 : 0; };
    for (const Step& s : steps_) apply(s, log_->failed_before(s.to) ? -1 : 0, recorded);
    carry_cluster_ = 0;
}

}  // namespace velk
