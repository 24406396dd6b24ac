#include "host_journal/table_watch.h"

#include <algorithm>

#include "host_journal/crc32c.h"

namespace velk {

void TableWatch::follow(uint8_t drive, uint16_t sector_size, std::vector<SectorRange> ranges,
                        std::vector<uint32_t> crcs) {
    drive_ = drive;
    sector_size_ = sector_size;
    ranges_ = std::move(ranges);
    crcs_ = std::move(crcs);
    unknown_.assign(crcs_.size(), 0);
}

bool TableWatch::learn(uint8_t drive, uint16_t sector_size, std::vector<SectorRange> ranges) {
    std::vector<uint32_t> crcs;
    std::vector<uint8_t> buf(sector_size);
    for (const SectorRange& r : ranges)
        for (uint32_t s = r.first; s < r.first + r.count; ++s) {
            if (inner_.abs_read(drive, s, 1, buf.data()) != 0) return false;
            crcs.push_back(crc32c(buf.data(), buf.size()));
        }
    follow(drive, sector_size, std::move(ranges), std::move(crcs));
    return true;
}

void TableWatch::describe(JournalRecord& rec) const {
    rec.table_ranges = ranges_;
    rec.table_crcs = crcs_;
    rec.table_unknown.clear();
    for (size_t k = 0; k < unknown_.size(); ++k)
        if (unknown_[k]) rec.table_unknown.push_back(static_cast<uint32_t>(k));
}

std::vector<std::pair<uint32_t, uint32_t>> TableWatch::changes(const SectorCapture& rendered) const {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& [s, entry] : rendered.sectors) {
        const int64_t k = index_of(s);
        if (k < 0 || entry.second.size() != sector_size_) continue;
        const uint32_t crc = crc32c(entry.second.data(), entry.second.size());
        if (crc != crcs_[static_cast<size_t>(k)] || unknown_[static_cast<size_t>(k)])
            out.emplace_back(static_cast<uint32_t>(k), crc);
    }
    return out;
}

int64_t TableWatch::index_of(uint32_t s) const {
    int64_t base = 0;
    for (const SectorRange& r : ranges_) {
        if (s >= r.first && s - r.first < r.count) return base + (s - r.first);
        base += r.count;
    }
    return -1;
}

void TableWatch::relearn(uint32_t s, size_t k) {
    // What a failed write left is read back; a sector that cannot be read
    // either is one the finish cannot vouch for.
    std::vector<uint8_t> buf(sector_size_);
    const bool read = inner_.abs_read(drive_, s, 1, buf.data()) == 0;
    crcs_[k] = read ? crc32c(buf.data(), buf.size()) : 0;
    unknown_[k] = read ? 0 : 1;
}

template <typename SectorAt>
void TableWatch::note(uint8_t drive, uint32_t first, uint32_t count, bool ok, SectorAt&& sector_at) {
    if (ranges_.empty() || drive != drive_) return;
    for (const SectorRange& r : ranges_) {
        const uint64_t from = std::max<uint64_t>(first, r.first);
        const uint64_t to = std::min<uint64_t>(uint64_t{first} + count, uint64_t{r.first} + r.count);
        for (uint64_t s = from; s < to; ++s) {
            const auto k = static_cast<size_t>(index_of(static_cast<uint32_t>(s)));
            if (ok) {
                crcs_[k] = crc32c(sector_at(static_cast<uint32_t>(s - first)), sector_size_);
                unknown_[k] = 0;
            } else {
                relearn(static_cast<uint32_t>(s), k);
            }
        }
    }
}

int TableWatch::abs_write(uint8_t drive, uint32_t first, uint16_t count, const uint8_t* buf) {
    const int rc = inner_.abs_write(drive, first, count, buf);
    note(drive, first, count, rc == 0,
         [&](uint32_t i) { return buf + static_cast<size_t>(i) * sector_size_; });
    return rc;
}

}  // namespace velk
