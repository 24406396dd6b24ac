/*
 * Keeps held contents in equal cells behind the journal's slots, so that successive records of a
 * batch can name a content instead of carrying it again. For a phase's record, prepare picks the
 * cells, name_dests may point destinations at cells already named, write_new stores the new
 * frames, and committed makes the plan the current state. Until committed runs, named_ and
 * named_cells_ still describe the previous record, whose cells must not be overwritten. After an
 * interruption, resolve_held reads the named contents back into the record and adopt rebuilds the
 * state from its references.
 */
#include "host_journal/held_area.h"

#include <algorithm>
#include <cstring>

#include "host_journal/byte_codec.h"
#include "host_journal/crc32c.h"
#include "host_journal/journal_fit.h"

namespace velk {

namespace {

constexpr char kHeldMagic[8] = {'V', 'E', 'L', 'K', 'H', 'L', 'D', '1'};
// The frames written in one request at most, staged in a buffer this large.
constexpr size_t kStagingBytes = size_t{1} << 20;

}  // namespace

// Returns the head and tail without the content, so that the caller can place the content between
// them without an extra copy inside the frame. Both checksums are computed here: content_crc
// covers the content alone, the tail covers head and content.
HeldFrame encode_held_frame(uint64_t nonce, ClusterNo cluster, const uint8_t* content, uint32_t cluster_bytes) {
    HeldFrame f;
    ByteWriter head;
    head.bytes(reinterpret_cast<const uint8_t*>(kHeldMagic), 8);
    head.u64(held_cell_bytes(cluster_bytes));
    head.u64(nonce);
    head.u32(cluster);
    f.head = std::move(head.data());
    f.content_crc = crc32c(content, cluster_bytes);
    // Continues the head's checksum over the content. The result equals one pass over the whole
    // frame but its last four bytes, which is how decode_held_frame checks it.
    const uint32_t crc = crc32c(content, cluster_bytes, crc32c(f.head.data(), f.head.size()));
    ByteWriter tail;
    tail.u32(crc);
    f.tail = std::move(tail.data());
    return f;
}

// The pointer returned points into `frame`, so it is good only until that buffer is changed or
// read into again.
const uint8_t* decode_held_frame(const std::vector<uint8_t>& frame, uint64_t nonce, ClusterNo cluster,
                                 uint32_t cluster_bytes, uint32_t crc) {
    const uint64_t length = held_cell_bytes(cluster_bytes);
    if (frame.size() != length || std::memcmp(frame.data(), kHeldMagic, 8) != 0) return nullptr;
    ByteReader r(frame.data() + 8, frame.size() - 8);
    if (r.u64() != length || r.u64() != nonce || r.u32() != cluster) return nullptr;
    const uint8_t* content = frame.data() + FRAME_PREFIX + 12;
    ByteReader tail(frame.data() + frame.size() - 4, 4);
    // Both checks are needed: the frame's own checksum shows it is whole, while `crc` shows it is
    // the content the record meant, not another whole frame for the same cluster.
    if (tail.u32() != crc32c(frame.data(), frame.size() - 4) || crc32c(content, cluster_bytes) != crc) return nullptr;
    return content;
}

// Plans without writing. The new frames keep the callers' content pointers, which must therefore
// stay valid until write_new has run.
bool HeldArea::prepare(uint32_t batch, uint32_t cluster_bytes, const std::vector<ClusterNo>& held,
                       const std::vector<const uint8_t*>& contents, std::vector<HeldRef>& refs) {
    if (contents.size() != held.size()) return false;
    // One cell size a run: the places named stay where they are.
    if (cluster_bytes_ != cluster_bytes && !named_.empty()) return false;
    cluster_bytes_ = cluster_bytes;
    next_.clear();
    next_cells_.clear();
    new_.clear();
    next_batch_ = batch;
    refs.clear();
    // Every cell the newest record names stays as it is until this one is
    // durable; new frames go into the lowest of the others.
    std::vector<uint64_t> taken = named_cells_;
    // free_cell walks this list once, in step with free_index, so it must be in ascending order; a
    // cell listed twice is stepped over. With cells 0, 1 and 3 taken, the calls give 2, then 4,
    // then 5.
    std::sort(taken.begin(), taken.end());
    size_t next_taken = 0;
    uint64_t free_index = 0;
    auto free_cell = [&] {
        while (next_taken < taken.size() && taken[next_taken] <= free_index) {
            if (taken[next_taken] == free_index) ++free_index;
            ++next_taken;
        }
        return free_index++;
    };
    for (size_t k = 0; k < held.size(); ++k) {
        if (!contents[k]) return false;
        const uint32_t crc = crc32c(contents[k], cluster_bytes);
        Cell cell{0, crc};
        const auto was = named_.find(held[k]);
        // The cluster number alone is not enough: a later batch may load other content from the
        // same cluster, so batch and checksum must match too.
        if (named_batch_ == batch && was != named_.end() && was->second.crc == crc) {
            cell.index = was->second.index;
        } else {
            cell.index = free_cell();
            new_.push_back(NewFrame{cell.index, held[k], contents[k]});
        }
        next_.emplace(held[k], cell);
        // Kept apart from next_, where emplace drops a second content of the same cluster. Its
        // cell is in use all the same and must be counted as taken.
        next_cells_.push_back(cell.index);
        refs.push_back(HeldRef{at(cell.index), crc});
    }
    return true;
}

// Must follow prepare for the same record, since it compares against next_batch_ and adds to the
// next_cells_ that prepare has just cleared. The cells it names stay reserved while that record is
// the newest. `refs` comes out in ascending index, an order that resolve_held relies on.
void HeldArea::name_dests(const std::vector<ClusterNo>& from, const std::vector<const uint8_t*>& contents,
                          std::vector<JournalRecord::DestRef>& refs) {
    refs.clear();
    if (named_batch_ != next_batch_) return;
    for (size_t k = 0; k < from.size() && k < contents.size(); ++k) {
        const auto was = named_.find(from[k]);
        if (was == named_.end() || !contents[k] || crc32c(contents[k], cluster_bytes_) != was->second.crc) continue;
        next_cells_.push_back(was->second.index);
        refs.push_back({static_cast<uint32_t>(k), from[k], HeldRef{at(was->second.index), was->second.crc}});
    }
}

bool HeldArea::write_new(JournalFile& f, uint64_t& bytes, uint64_t& end) {
    bytes = 0;
    end = 0;
    // Sorted by place, so that neighbouring cells meet in the buffer and share a request. With
    // 4096-byte clusters a cell is 4128 bytes, and up to 254 of them fit in one request. A cell
    // larger than the staging size still goes out, alone.
    std::sort(new_.begin(), new_.end(), [](const NewFrame& a, const NewFrame& b) { return a.index < b.index; });
    const uint64_t cell = held_cell_bytes(cluster_bytes_);
    std::vector<uint8_t> staged;
    staged.reserve(static_cast<size_t>(std::max<uint64_t>(cell, kStagingBytes)));
    uint64_t staged_at = 0;
    auto send = [&] {
        if (staged.empty()) return true;
        if (!f.write(staged_at, staged.data(), staged.size())) return false;
        bytes += staged.size();
        end = std::max<uint64_t>(end, staged_at + staged.size());
        staged.clear();
        return true;
    };
    for (const NewFrame& n : new_) {
        // Frames in neighbouring cells go out together.
        if (!staged.empty() && (staged_at + staged.size() != at(n.index) || staged.size() + cell > kStagingBytes))
            if (!send()) return false;
        if (staged.empty()) staged_at = at(n.index);
        const HeldFrame frame = encode_held_frame(nonce_, n.cluster, n.content, cluster_bytes_);
        staged.insert(staged.end(), frame.head.begin(), frame.head.end());
        staged.insert(staged.end(), n.content, n.content + cluster_bytes_);
        staged.insert(staged.end(), frame.tail.begin(), frame.tail.end());
    }
    return send();
}

// Call this only once the record's commit is durable, because it gives up the cells that just the
// previous record named. After a record that did not go through prepare, next_ is empty and so the
// whole area becomes free.
void HeldArea::committed() {
    named_ = std::move(next_);
    named_cells_ = std::move(next_cells_);
    named_batch_ = next_batch_;
    // A moved-from container may still hold something, so these are emptied explicitly.
    next_.clear();
    next_cells_.clear();
    new_.clear();
}

// Expects references already checked, as by resolve_held, and the base set by place: the division
// merely undoes at(). With a base of 8192 and cells of 4128 bytes, a reference to 16448 is cell 2.
void HeldArea::adopt(const JournalRecord& rec) {
    named_.clear();
    named_cells_.clear();
    new_.clear();
    next_.clear();
    next_cells_.clear();
    if ((rec.held_at.empty() && rec.dest_at.empty()) || rec.held_at.size() != rec.held.size()) return;
    cluster_bytes_ = rec.cluster_bytes;
    named_batch_ = rec.key.steps;
    const uint64_t cell = held_cell_bytes(cluster_bytes_);
    for (size_t k = 0; k < rec.held.size(); ++k) {
        const Cell c{(rec.held_at[k].at - base_) / cell, rec.held_at[k].crc};
        named_.emplace(rec.held[k], c);
        named_cells_.push_back(c.index);
    }
    // Destinations' cells are only marked as taken. They are not entered in named_, so a later
    // record cannot look them up by cluster.
    for (const JournalRecord::DestRef& d : rec.dest_at) named_cells_.push_back((d.ref.at - base_) / cell);
}

bool resolve_held(JournalFile& f, const JournalHeader& h, JournalRecord& rec) {
    if (rec.held_at.empty() && rec.dest_at.empty()) return true;
    if (!held_refs_misfit(rec, h, f.size()).empty()) return false;
    const size_t cluster = rec.cluster_bytes;
    std::vector<uint8_t> frame(static_cast<size_t>(held_cell_bytes(rec.cluster_bytes)));
    std::vector<uint8_t> contents;
    contents.reserve((rec.dest.size() + rec.held.size()) * cluster);
    auto add_framed = [&](ClusterNo c, const HeldRef& ref) {
        if (!f.read(ref.at, frame.data(), frame.size())) return false;
        const uint8_t* content = decode_held_frame(frame, h.nonce, c, rec.cluster_bytes, ref.crc);
        if (content) contents.insert(contents.end(), content, content + cluster);
        return content != nullptr;
    };
    // The destinations in order, those named by reference among those held.
    size_t inline_at = 0, named = 0;
    // `named` only moves forward, so dest_at must be in ascending index. If it names destination 1
    // of three, the record's own contents hold 0 and 2, and the result is 0, 1, 2, then the held
    // ones.
    for (size_t k = 0; k < rec.dest.size(); ++k) {
        if (named < rec.dest_at.size() && rec.dest_at[named].index == k) {
            if (!add_framed(rec.dest_at[named].from, rec.dest_at[named].ref)) return false;
            ++named;
            continue;
        }
        if (rec.contents.size() - inline_at < cluster) return false;
        contents.insert(contents.end(), rec.contents.begin() + static_cast<std::ptrdiff_t>(inline_at),
                        rec.contents.begin() + static_cast<std::ptrdiff_t>(inline_at + cluster));
        inline_at += cluster;
    }
    for (size_t k = 0; k < rec.held.size(); ++k)
        if (!add_framed(rec.held[k], rec.held_at[k])) return false;
    // Replaced only after every read has succeeded; a failure leaves the record's contents as they
    // were.
    rec.contents = std::move(contents);
    return true;
}

}  // namespace velk
