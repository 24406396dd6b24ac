#include "host_journal/journal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>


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

}  // namespace

uint64_t journal_slot_size(uint32_t capacity, uint32_t cluster_bytes) {
    // Destinations and held contents (a region phase's together are at most
    // the capacity), their cluster numbers, the carried content, and every
    // cluster number a failed or replaced write can name, with room for the
    // fixed fields.
    const uint64_t n = capacity;
    const uint64_t bytes = 256 + 2 * n * 2 + n * cluster_bytes + cluster_bytes + 6 * 0x10000;
    return (bytes + kAlign - 1) / kAlign * kAlign;
}

std::unique_ptr<Journal> Journal::create(JournalStore& store, const std::string& path,
                                         JournalHeader header, std::string& why) {
    // The header's own size decides where the slots begin.
    std::vector<uint8_t> bytes = encode_header(header);
    header.slot_base = (bytes.size() + kAlign - 1) / kAlign * kAlign;
    set_header_slot_base(bytes, header.slot_base);
    // The sectors are in the encoded header now; a run that goes on needs
    // only the header's other fields.
    header.snapshot.clear();
    header.snapshot.shrink_to_fit();
    // The file is named only once the header in it is durable.
    std::unique_ptr<JournalFile> file = store.create(path, bytes, why);
    if (!file) return nullptr;
    std::unique_ptr<Journal> j(new Journal(store, path, std::move(file)));
    j->writes_ = 1;
    j->flushes_ = 1;
    j->peak_ = bytes.size();
    j->bytes_ = bytes.size();
    j->header_ = std::move(header);
    return j;
}

Journal::Found Journal::open(JournalStore& store, const std::string& path, std::unique_ptr<Journal>& out,
                             std::string& why) {
    why = store.untrusted(path);
    if (!why.empty()) return Found::untrusted;
    std::unique_ptr<JournalFile> file = store.open_existing(path, why);
    if (!file) return why.empty() ? Found::none : Found::unreadable;
    std::unique_ptr<Journal> j(new Journal(store, path, std::move(file)));
    std::vector<uint8_t> frame;
    // Every journal is named with its header durable in it: a file without
    // one is not a journal, or a damaged one, and is left as it is.
    if (!read_frame(*j->file_, 0, header_frame_length, frame) || !decode_header(frame, j->header_))
        return Found::not_journal;
    bool found = false;
    for (uint64_t slot = 0; slot < 2; ++slot) {
        JournalRecord rec;
        // Far past the end when the header says so (saturated, not wrapped):
        // read_frame finds nothing there.
        const uint64_t into = slot * std::min<uint64_t>(j->header_.slot_size, UINT64_MAX / 2);
        const uint64_t at = j->header_.slot_base > UINT64_MAX - into ? UINT64_MAX : j->header_.slot_base + into;
        if (!read_frame(*j->file_, at, record_frame_length, frame) || !decode_record(frame, rec) ||
            rec.nonce != j->header_.nonce || rec.seq % 2 != slot)
            continue;
        if (!found || rec.seq > j->last_.seq) j->last_ = std::move(rec);
        found = true;
    }
    if (!found) {
        out = std::move(j);
        return Found::unwritten;
    }
    j->replaying_ = true;
    j->next_seq_ = j->last_.seq + 1;
    j->metadata_written_ = j->last_.metadata_written;
    j->failed_.insert(j->last_.failed.begin(), j->last_.failed.end());
    j->replaced_.insert(j->last_.replaced.begin(), j->last_.replaced.end());
    j->peak_ = j->file_->size();
    out = std::move(j);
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

void Journal::counted_write(uint64_t end, uint64_t bytes) {
    ++writes_;
    ++flushes_;
    bytes_ += bytes;
    peak_ = std::max<uint64_t>(peak_, end);
    if (stats_) {
        stats_->add("journal_writes");
        stats_->add("journal_flushes");
        stats_->add("journal_write_bytes", bytes);
        stats_->max("journal_peak_bytes", peak_);
    }
}

bool Journal::remove() {
    file_.reset();
    return store_.remove(path_);
}

GroupMode Journal::mode(const GroupKey& key) {
    if (!replaying_) return GroupMode::live;
    if (key < last_.key) return GroupMode::skip;
    return key == last_.key ? GroupMode::redo : GroupMode::live;
}

bool Journal::redo_batch_range(uint32_t& first_step, uint32_t& steps, uint32_t& region_budget) {
    if (!replaying_ || last_.key.phase != PHASE_BATCH) return false;
    first_step = last_.key.steps;
    steps = last_.batch_steps;
    region_budget = last_.region_budget;
    return true;
}

bool Journal::replaced_before(uint16_t c, uint16_t& replacement) {
    const auto it = replaced_.find(c);
    if (it == replaced_.end()) return false;
    replacement = it->second;
    return true;
}

const BatchImage* Journal::redo_image() {
    if (!replaying_ || last_.key.phase != PHASE_BATCH) return nullptr;
    redo_ = BatchImage{.first_step = last_.key.steps,
                       .steps = last_.batch_steps,
                       .dest = last_.dest,
                       .contents = last_.contents.data(),
                       .cluster_bytes = last_.cluster_bytes,
                       .carry_cluster = last_.carry_cluster,
                       .carry = last_.carry.empty() ? nullptr : last_.carry.data(),
                       .part = last_.key.part,
                       .region_budget = last_.region_budget,
                       .held = last_.held};
    return &redo_;
}

template <typename Encode, typename WriteContents>
bool Journal::append_framed(JournalRecord& rec, size_t contents_len, Encode&& encode, WriteContents&& write_contents) {
    rec.nonce = header_.nonce;
    rec.seq = next_seq_;
    rec.metadata_written = metadata_written_;
    rec.failed.assign(failed_.begin(), failed_.end());
    rec.replaced.assign(replaced_.begin(), replaced_.end());
    // A batch's contents go to the file as they are, not through a copy.
    const RecordPieces pieces = encode(rec);
    const uint64_t size = pieces.head.size() + contents_len + pieces.tail.size();
    if (size > header_.slot_size) {
        error_ = "a record does not fit its slot";
        return false;
    }
    const uint64_t at = header_.slot_base + (rec.seq % 2) * header_.slot_size;
    errno = 0;
    if (!file_->write(at, pieces.head.data(), pieces.head.size()) ||
        (contents_len > 0 && !write_contents(at + pieces.head.size())) ||
        !file_->write(at + pieces.head.size() + contents_len, pieces.tail.data(), pieces.tail.size()) ||
        !file_->flush()) {
        error_ = std::strerror(errno ? errno : EIO);
        return false;
    }
    counted_write(at + size, size);
    ++next_seq_;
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
    if (!image.pieces.empty()) return append(rec, image.pieces, image.cluster_bytes);
    return append(rec, image.contents,
                  (image.dest.size() + image.held.size()) * static_cast<size_t>(image.cluster_bytes));
}

bool Journal::log_checkpoint(uint32_t steps) {
    metadata_written_ = true;
    JournalRecord rec;
    rec.key = GroupKey{steps, PHASE_CHECKPOINT};
    return append(rec);
}

bool Journal::log_final(uint32_t steps, uint32_t paths, bool aborted) {
    metadata_written_ = true;
    JournalRecord rec;
    rec.key = GroupKey{steps, PHASE_FINAL};
    rec.paths = paths;
    rec.aborted = aborted;
    return append(rec);
}

}  // namespace velk
