/*
 * Counts the requests that pass through a volume and writes the totals out as JSON. CountedVolume
 * adds to named counters in IoStats and then forwards each request to the inner volume.
 * IoStatsMeter works out a checkpoint's share by comparing the same drive counters before and
 * after its span. IoStatsFile puts the result in a file when it is destroyed, so it must outlast
 * the work being measured.
 */
#include "rehearsal/io_stats.h"

#include <cstdio>
#include <memory>

namespace velk {

IoStats::IoStats() {
    // Seeded so that these names appear in the output even at zero. Others, such as
    // drive_discards, appear only after their first use.
    for (const char* name : {"drive_reads", "drive_writes", "drive_flushes", "drive_read_bytes",
                             "drive_write_bytes", "checkpoints", "checkpoint_writes",
                             "checkpoint_flushes"})
        counters_.emplace(name, 0);
}

void IoStats::add(std::string_view name, uint64_t amount) {
    auto it = counters_.find(name);
    // The lookup works on the view; a string is built only when the name is new.
    if (it == counters_.end()) it = counters_.emplace(std::string(name), 0).first;
    it->second += amount;
}

// Keeps a high-water mark: 5, 3, 9 leaves 9. A new name starts at 0, so even a value of 0 creates
// the entry.
void IoStats::max(std::string_view name, uint64_t value) {
    auto it = counters_.find(name);
    if (it == counters_.end()) it = counters_.emplace(std::string(name), 0).first;
    if (value > it->second) it->second = value;
}

// Called before the request is forwarded, so failed requests count too, with their full size.
// Eight sectors of 512 bytes add 1 request and 4096 bytes. Null stats_ turns counting off while
// requests still go through.
void CountedVolume::count(const char* requests, const char* bytes, uint64_t sectors) {
    if (!stats_) return;
    stats_->add(requests);
    stats_->add(bytes, sectors * inner_->sector_size());
}

int CountedVolume::read(uint32_t first, uint16_t count, uint8_t* buf) {
    this->count("drive_reads", "drive_read_bytes", count);
    return inner_->read(first, count, buf);
}

int CountedVolume::read_uncached(uint32_t first, uint16_t count, uint8_t* buf) {
    this->count("drive_reads", "drive_read_bytes", count);
    return inner_->read_uncached(first, count, buf);
}

int CountedVolume::write(uint32_t first, uint16_t count, const uint8_t* buf) {
    this->count("drive_writes", "drive_write_bytes", count);
    return inner_->write(first, count, buf);
}

int CountedVolume::write_pieces(uint32_t first, uint16_t count, const uint8_t* const* pieces, size_t piece_count,
                                size_t piece_bytes) {
    this->count("drive_writes", "drive_write_bytes", count);
    return inner_->write_pieces(first, count, pieces, piece_count, piece_bytes);
}

bool CountedVolume::flush() {
    if (stats_) stats_->add("drive_flushes");
    return inner_->flush();
}

int CountedVolume::discard(uint32_t first, uint32_t count) {
    this->count("drive_discards", "drive_discard_bytes", count);
    return inner_->discard(first, count);
}

void IoStatsMeter::checkpoint_taken() { stats_.add("checkpoints"); }

void IoStatsMeter::checkpoint_io_begins() {
    // One pair of marks is held, so spans must not nest: a second begin would overwrite the first
    // one's start.
    writes_before_ = stats_.get("drive_writes");
    flushes_before_ = stats_.get("drive_flushes");
}

void IoStatsMeter::checkpoint_io_ends() {
    // With drive_writes at 10 when the span began and 14 now, 4 are added. The drive totals keep
    // these writes as well, so the checkpoint counters are a subset and not to be summed with
    // them.
    stats_.add("checkpoint_writes", stats_.get("drive_writes") - writes_before_);
    stats_.add("checkpoint_flushes", stats_.get("drive_flushes") - flushes_before_);
}

void IoStatsMeter::region_planned(size_t phases) {
    stats_.add("region_batches");
    stats_.add("region_phases", phases);
}

uint64_t IoStats::get(std::string_view name) const {
    const auto it = counters_.find(name);
    return it == counters_.end() ? 0 : it->second;
}

std::string IoStats::json() const {
    std::string out = "{";
    bool first = true;
    for (const auto& [name, value] : counters_) {
        if (!first) out += ", ";
        first = false;
        // Names are plain identifiers chosen by the program: nothing to escape.
        out += "\"" + name + "\": " + std::to_string(value);
    }
    return out + "}\n";
}

IoStatsFile::~IoStatsFile() {
    // An empty path means no file was asked for.
    if (path_.empty()) return;
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file(std::fopen(path_.c_str(), "w"));
    const std::string text = stats_.json();
    bool ok = file && std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    // Buffered bytes may fail to reach the file only at the close, so its result counts. release()
    // comes first, or Closer would close the stream a second time; fclose stands left of && so
    // that it runs even after a short write.
    if (file) ok = std::fclose(file.release()) == 0 && ok;
    if (!ok) std::fprintf(stderr, "velk: can't write the I/O counters to %s\n", path_.c_str());
}

}  // namespace velk
