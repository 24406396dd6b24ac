/*
 * Decides whether a journal read back from disk can belong to a given drive, and answers with the
 * first misfit found, worded for the user, or with an empty string when nothing contradicts it.
 * The drive's shape is first derived from its parameter block, in the plain or the extended form.
 * The header is then measured against that shape, and the newest record against both, since the
 * record's limits come partly from the header. The places a record names in the held area are
 * checked separately, against the file's size, and need no drive.
 */
#include "host_journal/journal_fit.h"

#include <algorithm>

#include "host_journal/held_area.h"
#include "host_journal/journal.h"
#include "host_journal/run_boot.h"
#include "relocate/transfer_batch.h"

namespace velk {

namespace {

// The most conventional memory a run is given (VELK_CONV_KB's cap).
constexpr uint32_t kMostParagraphs = 1024u * 1024u / 16u;
// The highest cluster number of any FAT volume (FAT32's 28-bit entries).
constexpr ClusterNo kMostFat32Cluster = 0x0FFFFFF6;
// The most EMS pages a run asks for (the -m switch's cap).
constexpr int16_t kMostEmsPages = 63;

// Low byte first: 34h 12h gives 1234h. The caller must have made sure that `at + 1` lies inside
// the buffer, as nothing is checked here.
uint16_t word_at(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

std::string number(uint64_t n) { return std::to_string(n); }

// A power of two shares no bit with the number below it: 512 & 511 is 0, while 768 & 767 is 512
// and is refused.
bool valid_sector_size(uint32_t n) { return n >= 128 && n <= 4096 && (n & (n - 1)) == 0; }

std::string header_misfit(const JournalHeader& h, const DriveShape& d, const std::string& drive) {
    if (h.sector_size != d.sector_size)
        return "its sectors are " + number(h.sector_size) + " bytes, those of drive " + drive + " " +
               number(d.sector_size);
    if (h.boot.size() != d.sector_size) return "its boot sector is not one sector of drive " + drive;
    // Sector 0 is the boot sector, so a FAT cannot start there. The sum is taken in 64 bits, as in
    // 32 a large start and count could wrap round to a small end and pass.
    if (h.fat_sectors == 0 || h.fat_first == 0 || uint64_t{h.fat_first} + h.fat_sectors > d.sectors)
        return "its FAT does not lie inside drive " + drive;
    for (const SnapshotRead& r : h.snapshot) {
        if (r.count == 0 || uint64_t{r.first} + r.count > d.sectors)
            return "it holds sectors beyond the end of drive " + drive;
        // A read that failed must hold no data at all; one that succeeded holds exactly its count
        // of sectors.
        if (r.data.size() != (r.ok ? size_t{r.count} * d.sector_size : 0))
            return "a read it holds is not whole sectors of drive " + drive;
    }
    const bool wide = names_root_cluster(h.boot);
    // The upper bound comes from the same sizing function, given the largest batch and the most
    // watched sectors this drive allows. A smaller slot is accepted, a larger or empty one is not.
    const uint64_t largest_slot =
        journal_slot_size(largest_journaled_batch(d.cluster_bytes, d.max_cluster), d.cluster_bytes,
                          watch_room(std::min<uint64_t>(d.sectors, most_watched_sectors(wide)), MOST_WATCHED_RANGES),
                          wide);
    if (h.slot_size == 0 || h.slot_size > largest_slot || h.slot_base == 0 || h.slot_base > (uint64_t{1} << 40))
        return "its record slots are not those of a run on drive " + drive;
    if (h.conv_paragraphs == 0 || h.conv_paragraphs > kMostParagraphs)
        return "it asks for more memory than a run is given";
    if (h.opt.ems_pages < 0 || h.opt.ems_pages > kMostEmsPages)
        return "it asks for more EMS pages than a run does";
    if (h.pat.fix_count > h.pat.fix_list.size() || h.pat.pre_count > h.pat.pre_list.size())
        return "its name patterns are not whole";
    return {};
}

// Data clusters are numbered from 2, and max_cluster is itself a valid number.
bool cluster_of(const DriveShape& d, ClusterNo c) { return c >= 2 && c <= d.max_cluster; }

// A FAT32 run writes records of the fourth kind, the others those before.
std::string kind_misfit(const JournalRecord& r, const JournalHeader& h, const std::string& drive) {
    if (r.wide == names_root_cluster(h.boot)) return {};
    return "its records are not of the kind a run on drive " + drive + " writes";
}

// The sectors it vouches for: FAT copy 1 first, every sector inside the
// volume and after the boot sector, no sector twice.
std::string vouched_misfit(const JournalRecord& r, const JournalHeader& h, const DriveShape& d,
                           const std::string& drive) {
    if (r.table_ranges.empty()) return {};
    if (r.table_ranges[0].first != h.fat_first || r.table_ranges[0].count != h.fat_sectors)
        return "its FAT is not the one its header names";
    // A sorted copy serves the overlap test; the record's own order has to stay, because its first
    // range is the one compared with the header's FAT.
    std::vector<SectorRange> sorted = r.table_ranges;
    std::sort(sorted.begin(), sorted.end(), [](const SectorRange& a, const SectorRange& b) { return a.first < b.first; });
    // Starting at 1 keeps sector 0 out. Ranges of 9 sectors at 1 and at 10 move the end to 10 and
    // then 19; had the second started at 9, it would be refused as overlapping.
    uint64_t end = 1;
    for (const SectorRange& t : sorted) {
        if (t.first < end || uint64_t{t.first} + t.count > d.sectors)
            return "its tables do not lie where drive " + drive + " keeps them";
        end = uint64_t{t.first} + t.count;
    }
    return {};
}

std::string record_misfit(const JournalRecord& r, const JournalHeader& h, const DriveShape& d,
                          const std::string& drive) {
    const std::string beyond = "it names clusters that drive " + drive + " does not have";
    if (std::string why = kind_misfit(r, h, drive); !why.empty()) return why;
    // The cluster size is compared only when the record names or carries contents; otherwise a
    // differing value is let through.
    const bool holds_contents = !r.dest.empty() || !r.held.empty() || !r.carry.empty();
    if (holds_contents && r.cluster_bytes != d.cluster_bytes)
        return "its clusters are " + number(r.cluster_bytes) + " bytes, those of drive " + drive + " " +
               number(d.cluster_bytes);
    for (const std::vector<ClusterNo>* list : {&r.dest, &r.held, &r.failed})
        if (!std::all_of(list->begin(), list->end(), [&](ClusterNo c) { return cluster_of(d, c); })) return beyond;
    for (auto [c, put] : r.replaced)
        if (!cluster_of(d, c) || !cluster_of(d, put)) return beyond;
    // Zero stands for no carried cluster, so it is exempt from the range test.
    if (r.carry_cluster != 0 && !cluster_of(d, r.carry_cluster)) return beyond;
    if (!r.carry.empty() && r.carry.size() != d.cluster_bytes) return "the content it carries is not one cluster";
    const uint32_t largest = largest_journaled_batch(d.cluster_bytes, d.max_cluster);
    if (r.region_budget > largest || r.dest.size() + r.held.size() > largest)
        return "a batch it holds is larger than a run on drive " + drive + " makes";
    if (r.batch_steps > uint32_t{d.max_cluster} * 2 || r.paths > d.max_cluster)
        return "a batch it holds is larger than a run on drive " + drive + " makes";
    if (r.contents.size() + r.carry.size() > h.slot_size) return "a record it holds does not fit its slot";
    for (auto [c, crc] : r.reread)
        if (!cluster_of(d, c)) return beyond;
    if (r.reread.size() > largest) return "a batch it holds is larger than a run on drive " + drive + " makes";
    return vouched_misfit(r, h, d, drive);
}

}  // namespace

namespace {

// Fills `shape` only on success; on false the caller's value is left as it was.
bool shape_of(uint16_t sector_size, uint32_t cluster_sectors, uint32_t first_data, ClusterNo max_cluster,
              DriveShape& shape) {
    DriveShape s;
    s.sector_size = sector_size;
    s.max_cluster = max_cluster;
    if (!valid_sector_size(s.sector_size) || s.max_cluster < 2 || s.max_cluster > kMostFat32Cluster ||
        cluster_sectors == 0)
        return false;
    s.cluster_bytes = cluster_sectors * s.sector_size;
    s.first_data = first_data;
    // Numbering from 2 makes max_cluster - 1 data clusters: with data from sector 33, one sector
    // per cluster and a highest cluster of 2848, that is 33 + 2847 = 2880 sectors. A larger sum
    // than 32 bits hold is capped.
    s.sectors = static_cast<uint32_t>(
        std::min<uint64_t>(UINT32_MAX, first_data + uint64_t{s.max_cluster - 1u} * cluster_sectors));
    shape = s;
    return true;
}

}  // namespace

// The last word read starts at 0Dh, hence at least 0Fh bytes. The byte at 04h holds the sectors
// per cluster less one, so 3 there means 4.
bool drive_shape_of(const std::vector<uint8_t>& dpb, DriveShape& shape) {
    if (dpb.size() < 0x0F) return false;
    return shape_of(word_at(dpb, 0x02), dpb[0x04] + 1u, word_at(dpb, 0x0B), word_at(dpb, 0x0D), shape);
}

// Here the sectors per cluster are already the full count, so nothing is added.
bool drive_shape_of(const ExtendedDpb& dpb, DriveShape& shape) {
    return shape_of(dpb.bytes_per_sector, dpb.sectors_per_cluster, dpb.first_data_sector, dpb.max_cluster, shape);
}

std::string held_refs_misfit(const JournalRecord& r, const JournalHeader& h, uint64_t file_size) {
    if (r.held_at.size() != r.held.size()) return "its held contents are not named one by one";
    // A cluster of 128 sectors of 4096 bytes at most.
    if (r.cluster_bytes < 128 || r.cluster_bytes > (1u << 19)) return "its clusters are not of a size a drive has";
    const uint64_t cluster = r.cluster_bytes;
    // The range test above also rules out a zero divisor. The next test subtracts instead of
    // adding, so huge counts cannot overflow a sum.
    const uint64_t slot_clusters = h.slot_size / cluster;
    if (r.dest.size() > slot_clusters || r.held.size() > slot_clusters - r.dest.size())
        return "a record it holds does not fit its slot";
    // Keeps slot_base plus two slots within 64 bits, before the held area's base is worked out
    // from the header.
    if (h.slot_size > (UINT64_MAX - h.slot_base) / 2) return "its record slots are not those of a run";
    const uint64_t base = held_area_base(h);
    const uint64_t cell = held_cell_bytes(r.cluster_bytes);
    const auto outside = [&](const HeldRef& ref) {
        // The order matters, as each subtraction is unsigned and needs the comparison before it.
        // With base 10000, cells of 1000 and a file of 12500 bytes, 11000 passes, 11500 is not on
        // a cell boundary, and 12000 has only 500 bytes left.
        return ref.at < base || (ref.at - base) % cell != 0 || ref.at > file_size || file_size - ref.at < cell;
    };
    for (const HeldRef& ref : r.held_at)
        if (outside(ref)) return "a held content it names lies outside its held area";
    for (size_t k = 0; k < r.dest_at.size(); ++k) {
        const JournalRecord::DestRef& d = r.dest_at[k];
        // Strictly rising indexes mean no destination is named twice, so dest_at is never longer
        // than dest and the subtraction below cannot wrap.
        if (d.index >= r.dest.size() || (k > 0 && d.index <= r.dest_at[k - 1].index))
            return "its destinations are not named one by one";
        if (outside(d.ref)) return "a held content it names lies outside its held area";
    }
    // Only destinations without a cell have their bytes in the record: of 5 destinations with 2
    // named by cell, 3 clusters of contents must be present.
    if (r.contents.size() != (r.dest.size() - r.dest_at.size()) * cluster)
        return "its contents are not those of its destinations";
    return {};
}

// A null `last` limits the check to the header. The record is looked at only once the header fits,
// because its checks use the header's boot sector, FAT place and slot size.
std::string journal_misfit(const JournalHeader& h, const JournalRecord* last, const DriveShape& d,
                           const std::string& drive) {
    std::string why = header_misfit(h, d, drive);
    if (why.empty() && last) why = record_misfit(*last, h, d, drive);
    return why;
}

}  // namespace velk
