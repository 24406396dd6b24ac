#include "host_journal/journal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host_journal/byte_codec.h"
#include "host_journal/crc32c.h"
#include "host_journal/run_boot.h"

namespace velk {

namespace {

constexpr uint64_t kAlign = 4096;

bool read_frame(JournalFile& f, uint64_t at, uint64_t (*length_of)(const uint8_t*),
                std::vector<uint8_t>& frame) {
    uint8_t prefix[FRAME_PREFIX];
    const uint64_t size = f.size();
    if (at > size || size - at < FRAME_PREFIX || !f.read(at, prefix, FRAME_PREFIX)) return false;
    const uint64_t n = length_of(prefix);
    if (n == 0 || n > size - at) return false;
    frame.resize(n);
    return f.read(at, frame.data(), n);
}

// What one slot holds.
struct Slot {
    enum Kind { empty, missing, record, stale, damaged } kind = empty;
    uint64_t seq = 0;  // of a record, or of a commit whose frame is no longer whole
    JournalRecord rec;
    uint64_t annex_at = 0;  // behind a committed record's frame; 0: none
};

// The annex behind a record's frame, when it is whole and the record's.
void read_annex(JournalFile& f, const JournalHeader& h, uint64_t slot_end, Slot& s) {
    std::vector<uint8_t> frame;
    TablesAnnex a;
    if (!s.rec.annexed || s.annex_at >= slot_end ||
        !read_frame(f, s.annex_at, annex_frame_length, frame) || s.annex_at + frame.size() > slot_end ||
        !decode_annex(frame, a) || a.nonce != h.nonce || a.seq != s.seq)
        return;
    for (auto [k, crc] : a.after)
        if (k >= s.rec.table_crcs.size()) return;
    // Besides what the phase's own writes leave (the record's).
    s.rec.table_after.insert(s.rec.table_after.end(), a.after.begin(), a.after.end());
    s.rec.after_known = true;
}

// A frame named by a commit, whole and the one it names.
bool committed_frame(JournalFile& f, uint64_t at, const Commit& c, uint64_t room, std::vector<uint8_t>& frame) {
    if (!c.inline_frame.empty()) {
        frame = c.inline_frame;
    } else {
        if (c.frame_length > room || !read_frame(f, at, record_frame_length, frame)) return false;
    }
    return frame.size() == c.frame_length && frame_crc_of(frame) == c.frame_crc;
}

Slot read_slot(JournalFile& f, const JournalHeader& h, uint64_t index, bool legacy) {
    Slot s;
    const uint64_t at = h.slot_base + index * h.slot_size;
    // A journal with commits is as long as both its slots once it is begun;
    // one without them grew as it was written.
    if (at > f.size() || f.size() - at < COMMIT_SECTOR) {
        s.kind = legacy ? Slot::empty : Slot::missing;
        return s;
    }
    std::vector<uint8_t> sector(COMMIT_SECTOR);
    if (!f.read(at, sector.data(), COMMIT_SECTOR)) {
        s.kind = Slot::damaged;
        return s;
    }
    std::vector<uint8_t> frame;
    if (record_frame_length(sector.data()) != 0) {
        // A record framed without a commit, as velk wrote them before: whole,
        // or of no use.
        if (!read_frame(f, at, record_frame_length, frame) || !decode_record(frame, s.rec) ||
            s.rec.nonce != h.nonce || s.rec.seq % 2 != index) {
            s.kind = Slot::damaged;
            return s;
        }
        s.kind = Slot::record;
        s.seq = s.rec.seq;
        return s;
    }
    Commit c;
    switch (decode_record_commit(sector.data(), c)) {
    case CommitState::empty:
        return s;
    case CommitState::damaged:
        s.kind = Slot::damaged;
        return s;
    case CommitState::valid:
        break;
    }
    if (c.nonce != h.nonce || c.seq % 2 != index) {
        s.kind = Slot::damaged;
        return s;
    }
    s.seq = c.seq;
    // The commit was written once its frame was durable: a frame that no
    // longer matches it was overwritten by a later record that was never
    // committed (or damaged: the caller tells which it may be).
    const bool whole = committed_frame(f, at + COMMIT_SECTOR, c, h.slot_size - COMMIT_SECTOR, frame) &&
                       decode_record(frame, s.rec) && s.rec.nonce == h.nonce && s.rec.seq == c.seq;
    s.kind = whole ? Slot::record : Slot::stale;
    if (whole) {
        s.annex_at = at + COMMIT_SECTOR + (c.inline_frame.empty() ? c.frame_length : 0);
        read_annex(f, h, at + h.slot_size, s);
    }
    return s;
}

}  // namespace

uint64_t journal_slot_size(uint32_t capacity, uint32_t cluster_bytes, uint64_t watch_bytes, bool wide) {
    // Destinations and held contents (a region phase's together are at most
    // the capacity), their cluster numbers, the carried content, and every
    // cluster number a failed or replaced write can name (0x10000 of each:
    // every cluster a FAT16 volume has, and more failed writes than a FAT32
    // run meets before its drive is given up), with room for the fixed
    // fields and the slot's commit; and what the record vouches for beyond
    // that (watch_room).
    const uint64_t n = capacity;
    const uint64_t number = wide ? 4 : 2;  // bytes of a cluster number
    const uint64_t bytes = COMMIT_SECTOR + 256 + 2 * n * number + n * cluster_bytes + cluster_bytes +
                           3 * number * 0x10000 + watch_bytes;
    return (bytes + kAlign - 1) / kAlign * kAlign;
}

std::unique_ptr<Journal> Journal::create(JournalStore& store, const std::string& path,
                                         JournalHeader header, std::string& why) {
    // The header's own size decides where the slots begin; its commit, at
    // offset 0, comes first in the file.
    // The sectors go into the encoded header one by one; a run that goes on
    // needs only the header's other fields. (On a large volume they are tens
    // of megabytes.)
    std::vector<uint8_t> bytes = encode_header_emptying(header, COMMIT_SECTOR);
    header.snapshot.clear();
    header.snapshot.shrink_to_fit();
    header.slot_base = (COMMIT_SECTOR + bytes.size() + kAlign - 1) / kAlign * kAlign;
    set_header_slot_base(bytes, header.slot_base);
    const Commit c{.nonce = header.nonce,
                   .frame_length = bytes.size(),
                   .frame_crc = frame_crc_of(bytes),
                   .file_length = header.slot_base + 2 * header.slot_size};
    // The commit goes in front, into the room the encoding kept for it.
    const std::vector<uint8_t> commit = encode_header_commit(c);
    bytes.insert(bytes.begin(), commit.begin(), commit.end());
    const size_t first_bytes = bytes.size();
    // The file is named only once the header in it is durable.
    std::unique_ptr<JournalFile> file = store.create(path, bytes, why);
    bytes.clear();
    bytes.shrink_to_fit();
    if (!file) return nullptr;
    std::unique_ptr<Journal> j(new Journal(store, path, std::move(file)));
    // Then it takes the whole length of its slots, so that a journal cut
    // short later is told from one whose records were never written.
    errno = 0;
    if (!j->file_->truncate(c.file_length) || !j->file_->flush()) {
        why = std::strerror(errno ? errno : EIO);
        j->file_.reset();
        store.remove(path);
        return nullptr;
    }
    j->writes_ = 2;
    j->flushes_ = 2;
    j->peak_ = first_bytes;
    j->bytes_ = first_bytes;
    // A FAT32 volume's records hold 32-bit cluster numbers.
    j->wide_records_ = names_root_cluster(header.boot);
    j->header_ = std::move(header);
    j->held_.place(held_area_base(j->header_), j->header_.nonce);
    return j;
}

Journal::Found Journal::open(JournalStore& store, const std::string& path, std::unique_ptr<Journal>& out,
                             std::string& why) {
    why = store.untrusted(path);
    if (!why.empty()) return Found::untrusted;
    std::unique_ptr<JournalFile> file = store.open_existing(path, why);
    if (!file) return why.empty() ? Found::none : Found::unreadable;
    std::unique_ptr<Journal> j(new Journal(store, path, std::move(file)));
    JournalFile& f = *j->file_;
    std::vector<uint8_t> sector(COMMIT_SECTOR, 0);
    const uint64_t size = f.size();
    if (!f.read(0, sector.data(), std::min<uint64_t>(size, COMMIT_SECTOR))) return Found::not_journal;
    std::vector<uint8_t> frame;
    // Every journal is named with its header durable in it: a file that does
    // not begin as one is not a journal, and is left as it is; one that does
    // but fails its checks is a damaged journal, kept as well.
    const bool legacy = size >= FRAME_PREFIX && is_uncommitted_header(sector.data());
    Commit c;
    const CommitState state = legacy ? CommitState::empty : decode_header_commit(sector.data(), c);
    if (!legacy && (size < COMMIT_SECTOR || state == CommitState::empty || !is_header_commit(sector.data())))
        return Found::not_journal;
    out = std::move(j);
    Journal& jr = *out;
    bool whole = false;
    if (legacy) {
        // Written by a velk before commits: its header at offset 0.
        whole = read_frame(f, 0, header_frame_length, frame) && decode_header(frame, jr.header_);
    } else {
        whole = state == CommitState::valid && read_frame(f, COMMIT_SECTOR, header_frame_length, frame) &&
                frame.size() == c.frame_length && frame_crc_of(frame) == c.frame_crc &&
                decode_header(frame, jr.header_) && jr.header_.nonce == c.nonce &&
                jr.header_.slot_base >= COMMIT_SECTOR + frame.size() &&
                jr.header_.slot_size <= (UINT64_MAX - jr.header_.slot_base) / 2 &&
                c.file_length == jr.header_.slot_base + 2 * jr.header_.slot_size;
    }
    if (!whole || jr.header_.slot_size < COMMIT_SECTOR ||
        jr.header_.slot_size > (UINT64_MAX - jr.header_.slot_base) / 2) {
        why = "its header fails its checks";
        return Found::damaged;
    }
    return jr.read_records(legacy, why);
}

Journal::Found Journal::read_records(bool legacy, std::string& why) {
    const Slot slots[2] = {read_slot(*file_, header_, 0, legacy), read_slot(*file_, header_, 1, legacy)};
    const Slot* newest = nullptr;
    for (const Slot& s : slots)
        if (s.kind == Slot::record && (!newest || s.seq > newest->seq)) newest = &s;
    for (const Slot& s : slots) {
        // Either slot may hold the newest record: one that fails its checks
        // may have been committed, and its group begun.
        if (s.kind == Slot::damaged) {
            why = "a record fails its checks";
            return Found::damaged;
        }
        // A commit whose frame is overwritten: the record after the newest
        // was being written there and never committed. Anything else does
        // not add up.
        if (s.kind == Slot::stale && (!newest || s.seq + 1 != newest->seq)) {
            why = "its newest record fails its checks";
            return Found::damaged;
        }
        if (s.kind == Slot::record && &s != newest && s.seq + 1 != newest->seq) {
            why = "its records do not follow each other";
            return Found::damaged;
        }
    }
    const bool missing = slots[0].kind == Slot::missing || slots[1].kind == Slot::missing;
    if (missing && newest) {
        why = "it is shorter than its slots";
        return Found::damaged;
    }
    if (!newest) {
        short_file_ = missing;
        return Found::unwritten;
    }
    last_ = newest->rec;
    // The held contents it names are read into it, as if it held them: a
    // reference that leads to no whole frame makes it as useless as a torn
    // record (which its commit says it is not).
    held_.place(held_area_base(header_), header_.nonce);
    if (!resolve_held(*file_, header_, last_)) {
        why = "its newest record fails its checks";
        return Found::damaged;
    }
    held_.adopt(last_);
    // A finish that writes the gathered checkpoints again says what they
    // change, unless the run had said it already.
    annex_at_ = newest->annex_at;
    annex_seq_ = newest->seq;
    annex_pending_ = last_.annexed && !last_.after_known && annex_at_ != 0;
    next_seq_ = last_.seq + 1;
    metadata_written_ = last_.metadata_written;
    // A finish goes on writing records of its run's kind.
    wide_records_ = last_.wide;
    failed_.insert(last_.failed.begin(), last_.failed.end());
    replaced_.insert(last_.replaced.begin(), last_.replaced.end());
    peak_ = file_->size();
    return Found::pending;
}

void Journal::count_into(IoStats* stats) {
    stats_ = stats;
    if (stats_) {
        stats_->add("journal_writes", writes_);
        stats_->add("journal_write_bytes", bytes_);
        stats_->add("journal_flushes", flushes_);
        stats_->max("journal_peak_bytes", peak_);
    }
}

void Journal::counted_write(uint64_t end, uint64_t bytes, bool flushed) {
    ++writes_;
    if (flushed) ++flushes_;
    bytes_ += bytes;
    peak_ = std::max<uint64_t>(peak_, end);
    if (stats_) {
        stats_->add("journal_writes");
        if (flushed) stats_->add("journal_flushes");
        stats_->add("journal_write_bytes", bytes);
        stats_->max("journal_peak_bytes", peak_);
    }
}

bool Journal::remove() {
    file_.reset();
    return store_.remove(path_);
}

RecordedGroup Journal::newest_group() const {
    RecordedGroup g{.key = last_.key, .failed = last_.failed, .replaced = last_.replaced};
    if (last_.key.phase != PHASE_BATCH) return g;
    g.image = BatchImage{.first_step = last_.key.steps,
                         .steps = last_.batch_steps,
                         .dest = last_.dest,
                         .contents = last_.contents.data(),
                         .cluster_bytes = last_.cluster_bytes,
                         .carry_cluster = last_.carry_cluster,
                         .carry = last_.carry.empty() ? nullptr : last_.carry.data(),
                         .part = last_.key.part,
                         .region_budget = last_.region_budget,
                         .held = last_.held};
    return g;
}

bool Journal::commit(uint64_t at, const Commit& c) {
    const std::vector<uint8_t> sector = encode_record_commit(c);
    if (!file_->write(at, sector.data(), sector.size()) || !file_->flush()) return false;
    counted_write(at + sector.size(), sector.size());
    return true;
}

template <typename Encode, typename WriteContents>
bool Journal::append_framed(JournalRecord& rec, size_t contents_len, Encode&& encode, WriteContents&& write_contents) {
    rec.nonce = header_.nonce;
    rec.seq = next_seq_;
    rec.metadata_written = metadata_written_;
    rec.failed.assign(failed_.begin(), failed_.end());
    rec.replaced.assign(replaced_.begin(), replaced_.end());
    // Cut to 16 bits, a number would name another cluster: refused instead.
    rec.wide = wide_records_;
    if (!rec.wide && !record_fits_16_bits(rec)) {
        error_ = "a cluster number above 65535 does not fit its record";
        return false;
    }
    if (watch_ && watch_->following()) {
        watch_->describe(rec);
        rec.vouches = true;
    }
    // A phase that ends with its batch's gathered checkpoints says what they
    // change in an annex behind its frame, where there is room for one.
    rec.annexed = rec.vouches && rec.writes_tables && rec.key.phase == PHASE_BATCH;
    // A batch's contents go to the file as they are, not through a copy.
    RecordPieces pieces = encode(rec);
    uint64_t size = pieces.head.size() + contents_len + pieces.tail.size();
    if (size > header_.slot_size - COMMIT_SECTOR) {
        error_ = "a record does not fit its slot";
        return false;
    }
    const bool inline_frame = contents_len == 0 && fits_in_commit(size);
    const uint64_t annex_at = COMMIT_SECTOR + (inline_frame ? 0 : size);
    if (rec.annexed && annex_at + annex_room(rec.table_crcs.size()) > header_.slot_size) {
        rec.annexed = false;
        pieces = encode(rec);
    }
    annex_pending_ = false;
    const uint64_t at = header_.slot_base + (rec.seq % 2) * header_.slot_size;
    Commit c{.nonce = header_.nonce, .seq = rec.seq, .frame_length = size, .frame_crc = 0};
    {
        ByteReader crc(pieces.tail.data() + pieces.tail.size() - 4, 4);
        c.frame_crc = crc.u32();
    }
    errno = 0;
    // The held contents it names first framed anew go to the held area; the
    // flush that makes the record durable makes them so too, before its commit.
    uint64_t held_bytes = 0, held_end = 0;
    if (!held_.write_new(*file_, held_bytes, held_end)) {
        error_ = std::strerror(errno ? errno : EIO);
        return false;
    }
    if (held_bytes > 0) counted_write(held_end, held_bytes, false);
    // A small record is its own commit: one sector, one flush.
    if (contents_len == 0 && fits_in_commit(size)) {
        c.inline_frame = pieces.head;
        c.inline_frame.insert(c.inline_frame.end(), pieces.tail.begin(), pieces.tail.end());
        if ((held_bytes > 0 && !file_->flush()) || !commit(at, c)) {
            error_ = std::strerror(errno ? errno : EIO);
            return false;
        }
        expect_annex(rec, at + annex_at);
        held_.committed();
        ++next_seq_;
        return true;
    }
    // Otherwise the frame is durable before its commit is written.
    const uint64_t body = at + COMMIT_SECTOR;
    if (!file_->write(body, pieces.head.data(), pieces.head.size()) ||
        (contents_len > 0 && !write_contents(body + pieces.head.size())) ||
        !file_->write(body + pieces.head.size() + contents_len, pieces.tail.data(), pieces.tail.size()) ||
        !file_->flush()) {
        error_ = std::strerror(errno ? errno : EIO);
        return false;
    }
    counted_write(body + size, size);
    if (!commit(at, c)) {
        error_ = std::strerror(errno ? errno : EIO);
        return false;
    }
    expect_annex(rec, at + annex_at);
    held_.committed();
    ++next_seq_;
    return true;
}

void Journal::expect_annex(const JournalRecord& rec, uint64_t at) {
    annex_pending_ = rec.annexed;
    annex_at_ = at;
    annex_seq_ = rec.seq;
}

bool Journal::log_tables_after(const SectorCapture& rendered) {
    if (!annex_pending_ || !watch_) return true;
    annex_pending_ = false;
    const std::vector<uint8_t> frame = encode_annex({header_.nonce, annex_seq_, watch_->changes(rendered)});
    errno = 0;
    if (!file_->write(annex_at_, frame.data(), frame.size()) || !file_->flush()) {
        error_ = std::strerror(errno ? errno : EIO);
        return false;
    }
    counted_write(annex_at_ + frame.size(), frame.size());
    return true;
}

bool Journal::append(JournalRecord& rec, const uint8_t* contents, size_t contents_len) {
    return append_framed(
        rec, contents_len, [&](const JournalRecord& r) { return encode_record_pieces(r, contents, contents_len); },
        [&](uint64_t at) { return file_->write(at, contents, contents_len); });
}

bool Journal::append(JournalRecord& rec, const std::vector<const uint8_t*>& pieces, size_t piece_len) {
    return append_framed(
        rec, pieces.size() * piece_len,
        [&](const JournalRecord& r) { return encode_record_pieces(r, pieces.data(), pieces.size(), piece_len); },
        [&](uint64_t at) { return file_->write_pieces(at, pieces.data(), pieces.size(), piece_len); });
}

namespace {

// What the batch's writes leave in the sectors the watch follows (a
// directory cluster it writes over, or one it moves a directory to).
std::vector<std::pair<uint32_t, uint32_t>> batch_changes(const TableWatch& watch, const BatchImage& image) {
    std::vector<ClusterNo> clusters = image.dest;
    std::vector<const uint8_t*> contents;
    for (size_t k = 0; k < image.dest.size(); ++k)
        contents.push_back(!image.pieces.empty() ? (k < image.pieces.size() ? image.pieces[k] : nullptr)
                           : image.contents ? image.contents + k * size_t{image.cluster_bytes}
                                            : nullptr);
    clusters.insert(clusters.end(), image.reread_to.begin(), image.reread_to.end());
    contents.insert(contents.end(), image.reread.begin(), image.reread.end());
    return watch.changes(clusters, contents);
}

}  // namespace

bool Journal::log_batch(const BatchImage& image) {
    JournalRecord rec;
    rec.key = GroupKey{image.first_step, PHASE_BATCH, image.part};
    rec.region_budget = image.region_budget;
    rec.batch_steps = image.steps;
    rec.cluster_bytes = image.cluster_bytes;
    rec.dest = image.dest;
    rec.held = image.held;
    rec.carry_cluster = image.carry ? image.carry_cluster : 0;
    if (image.carry) rec.carry.assign(image.carry, image.carry + image.cluster_bytes);
    rec.writes_tables = image.ends_with_tables;
    for (size_t k = 0; k < image.reread.size() && k < image.reread_from.size(); ++k)
        rec.reread.emplace_back(image.reread_from[k], crc32c(image.reread[k], image.cluster_bytes));
    if (watch_ && watch_->following()) rec.table_after = batch_changes(*watch_, image);
    if (wide_records_ && (!image.held.empty() || !image.dest_from.empty())) {
        std::vector<const uint8_t*> contents;
        if (!log_held_at(rec, image, contents)) {
            error_ = "a content the phase holds is missing";
            return false;
        }
        return append(rec, contents, image.cluster_bytes);
    }
    if (!image.pieces.empty()) return append(rec, image.pieces, image.cluster_bytes);
    return append(rec, image.contents,
                  (image.dest.size() + image.held.size()) * static_cast<size_t>(image.cluster_bytes));
}

bool Journal::log_held_at(JournalRecord& rec, const BatchImage& image, std::vector<const uint8_t*>& contents) {
    const size_t cluster = image.cluster_bytes;
    const size_t total = image.dest.size() + image.held.size();
    contents.resize(total);
    for (size_t k = 0; k < total; ++k)
        contents[k] = !image.pieces.empty() ? (k < image.pieces.size() ? image.pieces[k] : nullptr)
                      : image.contents      ? image.contents + k * cluster
                                            : nullptr;
    const std::vector<const uint8_t*> held(contents.begin() + static_cast<std::ptrdiff_t>(image.dest.size()),
                                           contents.end());
    contents.resize(image.dest.size());
    if (std::find(contents.begin(), contents.end(), nullptr) != contents.end()) return false;
    if (!held_.prepare(image.first_step, image.cluster_bytes, image.held, held, rec.held_at)) return false;
    // A destination whose content is framed already is named, not held again.
    if (image.dest_from.size() != image.dest.size()) return true;
    held_.name_dests(image.dest_from, contents, rec.dest_at);
    size_t kept = 0;
    for (size_t k = 0, named = 0; k < contents.size(); ++k) {
        if (named < rec.dest_at.size() && rec.dest_at[named].index == k) {
            ++named;
            continue;
        }
        contents[kept++] = contents[k];
    }
    contents.resize(kept);
    return true;
}

bool Journal::log_checkpoint(uint32_t steps) {
    metadata_written_ = true;
    JournalRecord rec;
    rec.key = GroupKey{steps, PHASE_CHECKPOINT};
    note_tables_after(rec);
    return append(rec);
}

bool Journal::log_final(uint32_t steps, uint32_t paths, bool aborted) {
    metadata_written_ = true;
    JournalRecord rec;
    rec.key = GroupKey{steps, PHASE_FINAL};
    rec.paths = paths;
    rec.aborted = aborted;
    note_tables_after(rec);
    return append(rec);
}

void Journal::note_tables_after(JournalRecord& rec) {
    rec.writes_tables = true;
    SectorCapture rendered;
    if (!watch_ || !render_ || !render_(rendered)) return;
    rec.table_after = watch_->changes(rendered);
    rec.after_known = true;
}

bool Journal::log_complete() {
    JournalRecord rec;
    rec.key = GroupKey{0, PHASE_COMPLETE};
    return append(rec);
}

}  // namespace velk
