#include "host_journal/journal_identity.h"

#include <algorithm>
#include <set>

#include "disk/disk.h"
#include "host_journal/crc32c.h"
#include "host_journal/run_journal_host.h"
#include "host_journal/run_boot.h"
#include "host_journal/volume_mark.h"

namespace velk {

namespace {

std::string letter_of(const RunContext& ctx) { return std::string(1, static_cast<char>('A' + ctx.opt.drive_no)) + ":"; }

bool read_crc(RunContext& ctx, uint32_t first, uint16_t count, uint16_t sector_size, uint32_t& crc) {
    std::vector<uint8_t> buf(static_cast<size_t>(count) * sector_size);
    if (abs_disk_io(ctx, OP_READ, static_cast<uint8_t>(ctx.opt.drive_no), first, count, buf.data()) != 0) return false;
    crc = crc32c(buf.data(), buf.size());
    return true;
}

// Which of the tables sector s, of the record's range r, lies in, for
// messages: the ranges are FAT copy 1, the root directory (none on FAT32),
// the further FAT copies, FAT32's backup boot sector, then directory
// clusters.
std::string table_of(const JournalHeader& h, const DriveShape& shape, size_t r, uint32_t s) {
    if (s >= shape.first_data) return "a directory";
    if (s < h.fat_first) return "its backup boot sector";
    if (r == 0) return "its FAT";
    return r == 1 && !names_root_cluster(h.boot) ? "its root directory" : "a further copy of its FAT";
}

// What each followed sector may hold after the newest group: what it held
// when the group began, or what the group leaves there (a sector a data
// phase writes and the checkpoints gathered into its batch write again may
// hold either), or anything, when that is not known.
class Allowed {
public:
    explicit Allowed(const JournalRecord& last) : last_(last), unknown_(last.table_crcs.size(), 0) {
        for (uint32_t k : last.table_unknown) unknown_[k] = 1;
        after_ = last.table_after;
        std::sort(after_.begin(), after_.end());
        any_ = last.writes_tables && !last.after_known && !last.annexed;
    }
    bool allows(size_t k, uint32_t crc) const {
        if (any_ || unknown_[k] || crc == last_.table_crcs[k]) return true;
        return std::binary_search(after_.begin(), after_.end(), std::pair<uint32_t, uint32_t>{static_cast<uint32_t>(k), crc});
    }

private:
    const JournalRecord& last_;
    std::vector<uint8_t> unknown_;
    std::vector<std::pair<uint32_t, uint32_t>> after_;
    bool any_ = false;
};

// The followed sectors as the record says the drive held them when its
// group began; a group that writes some of them may have left any of those
// written or not. Read a run at a time.
std::string tables_misfit(RunContext& asked, const JournalHeader& h, const JournalRecord& last,
                          const DriveShape& shape, TablesNow& now) {
    constexpr uint32_t kRun = 64;
    now.ranges = last.table_ranges;
    now.crcs.clear();
    const Allowed allowed(last);
    std::vector<uint8_t> buf(size_t{kRun} * shape.sector_size);
    size_t k = 0;
    for (size_t ri = 0; ri < last.table_ranges.size(); ++ri)
        for (uint32_t s = last.table_ranges[ri].first, end = s + last.table_ranges[ri].count; s < end;) {
            const uint32_t n = std::min(kRun, end - s);
            if (abs_disk_io(asked, OP_READ, static_cast<uint8_t>(asked.opt.drive_no), s, static_cast<uint16_t>(n),
                            buf.data()) != 0)
                return "drive " + letter_of(asked) + " cannot be read";
            for (uint32_t i = 0; i < n; ++i, ++s, ++k) {
                const uint32_t crc = crc32c(buf.data() + size_t{i} * shape.sector_size, shape.sector_size);
                now.crcs.push_back(crc);
                if (!allowed.allows(k, crc))
                    return "sector " + std::to_string(s) + " of drive " + letter_of(asked) + " (" +
                           table_of(h, shape, ri, s) + ") is not what its run left there";
            }
        }
    return {};
}

// The clusters the run loaded as directories: those its reads before the
// first write found in the data area.
std::set<ClusterNo> loaded_directories(const JournalHeader& h, const DriveShape& shape, uint16_t secs) {
    std::set<ClusterNo> out;
    for (const SnapshotRead& r : h.snapshot)
        for (uint32_t s = r.first; r.ok && s - r.first < r.count; ++s)
            if (s >= shape.first_data) out.insert(static_cast<ClusterNo>((s - shape.first_data) / secs + 2));
    return out;
}

// The contents the redone group reads again from where they were loaded. A
// group that writes the checkpoints gathered into its batch may have put a
// directory, as the checkpoint rendered it, back into the cluster it was
// loaded from, which the group also moves: such a cluster may hold either.
std::string rereads_misfit(RunContext& asked, const JournalHeader& h, const JournalRecord& last,
                           const DriveShape& shape) {
    const auto secs = static_cast<uint16_t>(shape.cluster_bytes / shape.sector_size);
    const std::set<ClusterNo> directories =
        last.writes_tables ? loaded_directories(h, shape, secs) : std::set<ClusterNo>{};
    for (auto [c, want] : last.reread) {
        uint32_t crc = 0;
        const uint32_t first = shape.first_data + static_cast<uint32_t>(c - 2u) * secs;
        if (!read_crc(asked, first, secs, shape.sector_size, crc)) return "drive " + letter_of(asked) + " cannot be read";
        if (crc != want && !directories.count(c))
            return "cluster " + std::to_string(c) + " of drive " + letter_of(asked) +
                   ", which the finish would read again, does not hold what its run read there";
    }
    return {};
}

}  // namespace

std::string unproven_state(RunContext& asked, const Journal& j, const JournalRecord* last, const DriveShape& shape,
                           const std::vector<uint8_t>& boot, TablesNow& now) {
    const JournalHeader& h = j.header();
    const bool marked = boot_of_run(boot, h.boot, h.nonce, last && last->metadata_written) == RunBoot::marked;
    // Until a checkpoint or the final write-back began, the drive still holds
    // the FAT that the run loaded.
    if (!last || !last->metadata_written) {
        uint32_t crc = 0;
        if (!fat_checksum(asked, shape.sector_size, h.fat_first, h.fat_sectors, crc) || crc != h.fat_crc)
            return "the FAT of drive " + letter_of(asked) + " is not the one its run loaded";
    }
    if (!last || !last->vouches) return {};
    // The run marked its volume before the first group it recorded, and
    // cleared the mark only after its record of completion.
    if (!marked && last->key.phase != PHASE_COMPLETE)
        return "drive " + letter_of(asked) + " does not carry the mark its run put on it before its first write: it "
               "is a copy taken before that run, or another volume with the same boot sector";
    std::string why = tables_misfit(asked, h, *last, shape, now);
    if (why.empty()) why = rereads_misfit(asked, h, *last, shape);
    return why;
}

}  // namespace velk
