#include "host_journal/journal_identity.h"

#include <algorithm>
#include <set>

#include "disk/disk.h"
#include "host_journal/crc32c.h"
#include "host_journal/run_journal_host.h"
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

// Which of the tables sector s lies in, for messages.
std::string table_of(const JournalHeader& h, uint32_t s) {
    return s >= h.fat_first && s - h.fat_first < h.fat_sectors ? "its FAT" : "its root directory";
}

// The tables' sectors as the record says the drive held them when its group
// began; a group that writes them may have left any of its own sectors
// written or not.
std::string tables_misfit(RunContext& asked, const JournalHeader& h, const JournalRecord& last, uint16_t sector_size,
                          TablesNow& now) {
    now.ranges = last.table_ranges;
    now.crcs.clear();
    std::vector<uint8_t> unknown(last.table_crcs.size(), 0);
    for (uint32_t k : last.table_unknown) unknown[k] = 1;
    // What the group leaves in each sector it changes, where that is known;
    // a group that writes the tables without saying what may have left any
    // of them written or not.
    std::vector<uint32_t> after = last.table_crcs;
    for (auto [i, crc] : last.table_after) after[i] = crc;
    const bool any = last.writes_tables && !last.after_known && !last.annexed;
    size_t k = 0;
    for (const SectorRange& r : last.table_ranges)
        for (uint32_t s = r.first; s - r.first < r.count; ++s, ++k) {
            uint32_t crc = 0;
            if (!read_crc(asked, s, 1, sector_size, crc)) return "drive " + letter_of(asked) + " cannot be read";
            now.crcs.push_back(crc);
            if (crc == last.table_crcs[k] || crc == after[k] || unknown[k] || any) continue;
            return "sector " + std::to_string(s) + " of drive " + letter_of(asked) + " (" + table_of(h, s) +
                   ") is not what its run left there";
        }
    return {};
}

// The clusters the run loaded as directories: those its reads before the
// first write found in the data area.
std::set<uint16_t> loaded_directories(const JournalHeader& h, const DriveShape& shape, uint16_t secs) {
    std::set<uint16_t> out;
    for (const SnapshotRead& r : h.snapshot)
        for (uint32_t s = r.first; r.ok && s - r.first < r.count; ++s)
            if (s >= shape.first_data) out.insert(static_cast<uint16_t>((s - shape.first_data) / secs + 2));
    return out;
}

// The contents the redone group reads again from where they were loaded. A
// group that writes the checkpoints gathered into its batch may have put a
// directory, as the checkpoint rendered it, back into the cluster it was
// loaded from, which the group also moves: such a cluster may hold either.
std::string rereads_misfit(RunContext& asked, const JournalHeader& h, const JournalRecord& last,
                           const DriveShape& shape) {
    const auto secs = static_cast<uint16_t>(shape.cluster_bytes / shape.sector_size);
    const std::set<uint16_t> directories =
        last.writes_tables ? loaded_directories(h, shape, secs) : std::set<uint16_t>{};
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
    const bool marked = boot == marked_boot(h.boot, h.nonce);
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
    std::string why = tables_misfit(asked, h, *last, shape.sector_size, now);
    if (why.empty()) why = rereads_misfit(asked, h, *last, shape);
    return why;
}

}  // namespace velk
