/*
 * Keeps a CRC-32C for each followed sector of one drive in step with what that drive holds.
 * follow() installs the ranges and their starting checksums; after that the three write paths pass
 * the request on first and then call note(), which updates the checksums on success and has
 * relearn() read the sectors back on failure. Checksums lie in one flat array in the order of the
 * ranges, and index_of() turns a sector number into a position in it. describe() copies this state
 * into a record, while the changes() overloads compare it with content not yet written and alter
 * nothing.
 */
#include "host_journal/table_watch.h"

#include <algorithm>

#include "host_journal/crc32c.h"

namespace velk {

// base_ is indexed by range number and holds the running sum of the counts, so sorting by_first_
// afterwards leaves checksum positions as they were. With ranges {32, 100} and {232, 14} the bases
// are 0 and 100, and sector 235 has index 103.
void TableWatch::follow(const WatchedDrive& at, WatchedSectors w) {
    at_ = at;
    sectors_ = std::move(w);
    sectors_.unknown.resize(sectors_.crcs.size(), 0);
    by_first_.clear();
    base_.clear();
    uint64_t base = 0;
    for (size_t r = 0; r < sectors_.ranges.size(); ++r) {
        by_first_.emplace_back(sectors_.ranges[r].first, r);
        base_.push_back(base);
        base += sectors_.ranges[r].count;
    }
    std::sort(by_first_.begin(), by_first_.end());
}

void TableWatch::describe(JournalRecord& rec) const {
    rec.table_ranges = sectors_.ranges;
    rec.table_crcs = sectors_.crcs;
    rec.table_unknown.clear();
    for (size_t k = 0; k < sectors_.unknown.size(); ++k)
        if (sectors_.unknown[k]) rec.table_unknown.push_back(static_cast<uint32_t>(k));
}

std::vector<std::pair<uint32_t, uint32_t>> TableWatch::changes(const SectorCapture& rendered) const {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& [s, entry] : rendered.sectors) {
        const int64_t k = index_of(s);
        // A capture may hold sectors that are not followed, or of another size; neither has a
        // checksum here to compare with.
        if (k < 0 || entry.second.size() != at_.sector_size) continue;
        const auto i = static_cast<size_t>(k);
        const uint32_t crc = crc32c(entry.second.data(), entry.second.size());
        // An unknown sector counts as changed whatever its checksum, since the stored value is no
        // evidence of what the drive holds.
        if (crc != sectors_.crcs[i] || sectors_.unknown[i]) out.emplace_back(static_cast<uint32_t>(k), crc);
    }
    return out;
}

std::vector<std::pair<uint32_t, uint32_t>> TableWatch::changes(const std::vector<ClusterNo>& clusters,
                                                               const std::vector<const uint8_t*>& contents) const {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    if (at_.cluster_sectors == 0) return out;
    for (size_t n = 0; n < clusters.size() && n < contents.size(); ++n) {
        if (clusters[n] < 2 || !contents[n]) continue;
        // Cluster numbers start at 2. With first_data 500 and 8 sectors to a cluster, cluster 5
        // begins at 500 + 3 * 8 = 524. The sum is 64-bit so that a high cluster number cannot wrap
        // onto a low, followed sector.
        const uint64_t first = at_.first_data + uint64_t{clusters[n] - 2u} * at_.cluster_sectors;
        for (uint32_t i = 0; i < at_.cluster_sectors; ++i) {
            if (first + i > UINT32_MAX) break;
            const int64_t k = index_of(static_cast<uint32_t>(first + i));
            if (k < 0) continue;
            const uint32_t crc = crc32c(contents[n] + static_cast<size_t>(i) * at_.sector_size, at_.sector_size);
            const auto j = static_cast<size_t>(k);
            if (crc != sectors_.crcs[j] || sectors_.unknown[j]) out.emplace_back(static_cast<uint32_t>(k), crc);
        }
    }
    return out;
}

int64_t TableWatch::index_of(uint32_t s) const {
    // The last range that begins at or before s.
    auto it = std::upper_bound(by_first_.begin(), by_first_.end(), std::pair<uint32_t, size_t>{s, SIZE_MAX});
    if (it == by_first_.begin()) return -1;
    --it;
    const SectorRange& r = sectors_.ranges[it->second];
    // s is not below r.first here, so the unsigned difference cannot wrap; one equal to the count
    // is already past the range.
    if (s - r.first >= r.count) return -1;
    return static_cast<int64_t>(base_[it->second] + (s - r.first));
}

void TableWatch::relearn(uint32_t s, size_t k) {
    // What a failed write left is read back; a sector that cannot be read
    // either is one the finish cannot vouch for.
    std::vector<uint8_t> buf(at_.sector_size);
    const bool read = inner_.abs_read(at_.drive, s, 1, buf.data()) == 0;
    sectors_.crcs[k] = read ? crc32c(buf.data(), buf.size()) : 0;
    sectors_.unknown[k] = read ? 0 : 1;
}

template <typename SectorAt>
void TableWatch::note(uint8_t drive, uint32_t first, uint32_t count, bool ok, SectorAt&& sector_at) {
    if (by_first_.empty() || drive != at_.drive || count == 0) return;
    const uint64_t end = uint64_t{first} + count;
    // The ranges that may overlap the request: from the last one that
    // begins at or before it, in order of their first sectors.
    auto it = std::upper_bound(by_first_.begin(), by_first_.end(), std::pair<uint32_t, size_t>{first, SIZE_MAX});
    // The range stepped back to may end before the request; from is then not below to, and the
    // loop over it does nothing. Ranges before that one are not looked at, which relies on ranges
    // not overlapping.
    if (it != by_first_.begin()) --it;
    for (; it != by_first_.end() && it->first < end; ++it) {
        const SectorRange& r = sectors_.ranges[it->second];
        const uint64_t from = std::max<uint64_t>(first, r.first);
        const uint64_t to = std::min<uint64_t>(end, uint64_t{r.first} + r.count);
        for (uint64_t s = from; s < to; ++s) {
            const auto k = static_cast<size_t>(base_[it->second] + (s - r.first));
            if (ok) {
                sectors_.crcs[k] = crc32c(sector_at(static_cast<uint32_t>(s - first)), at_.sector_size);
                sectors_.unknown[k] = 0;
            } else {
                relearn(static_cast<uint32_t>(s), k);
            }
        }
    }
}

int TableWatch::abs_write(uint8_t drive, uint32_t first, uint16_t count, const uint8_t* buf) {
    // The write goes first: on failure note() reads the sectors back, and that must see what the
    // write left.
    const int rc = inner_.abs_write(drive, first, count, buf);
    note(drive, first, count, rc == 0,
         [&](uint32_t i) { return buf + static_cast<size_t>(i) * at_.sector_size; });
    return rc;
}

int TableWatch::write_pieces(uint8_t drive, uint32_t first_sector, uint16_t count, const uint8_t* const* pieces,
                             size_t piece_count, size_t piece_bytes) {
    const int rc = drive_.write_pieces(drive, first_sector, count, pieces, piece_count, piece_bytes);
    // Sector i lies in its piece at its offset; pieces are whole sectors.
    const bool whole = piece_bytes != 0 && at_.sector_size != 0 && piece_bytes % at_.sector_size == 0 &&
                       uint64_t{count} * at_.sector_size <= uint64_t{piece_count} * piece_bytes;
    // Pieces that do not divide into whole sectors, or are too few for count, are never indexed:
    // ok is then false and the sectors are read back even though the write succeeded.
    note(drive, first_sector, count, rc == 0 && whole, [&](uint32_t i) {
        const size_t at = static_cast<size_t>(i) * at_.sector_size;
        return pieces[at / piece_bytes] + at % piece_bytes;
    });
    return rc;
}

int TableWatch::discard_sectors(uint8_t drive, uint32_t first_sector, uint32_t count, uint16_t sector_bytes) {
    const int rc = drive_.discard_sectors(drive, first_sector, count, sector_bytes);
    // A clear reads as zeros; one that failed may have cleared any part.
    const std::vector<uint8_t> zeros(at_.sector_size, 0);
    // The zeros stand for one sector of the followed size, so a clear counted in another size is
    // read back instead.
    note(drive, first_sector, count, rc == 0 && sector_bytes == at_.sector_size,
         [&](uint32_t) { return zeros.data(); });
    return rc;
}

}  // namespace velk
