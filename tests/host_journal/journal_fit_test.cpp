// A journal's fields held against the drive before any of them sizes
// anything: every field that does is changed in turn, alone, and each such
// journal is refused with its own reason.
#include "host_journal/journal_fit.h"

#include <gtest/gtest.h>

#include <functional>

#include "host_journal/journal.h"
#include "relocate/transfer_batch.h"

namespace velk::test {
namespace {

// A 1.44 MB floppy's drive: 512-byte sectors, one per cluster, 2847 clusters
// (the last one numbered 2848) from sector 33.
DriveShape floppy() {
    // The data area starts at sector 33 and runs for 2847 sectors, so the drive ends at 2880. The
    // rows below that reach past the end are measured against this figure.
    DriveShape d;
    d.sector_size = 512;
    d.cluster_bytes = 512;
    d.max_cluster = 2848;
    d.sectors = 33 + 2847;
    return d;
}

// A header that passes the fit check on the drive from floppy(). Tests start from it and change
// one thing, so each value here has to stay inside the drive's limits.
JournalHeader fitting_header() {
    JournalHeader h;
    h.sector_size = 512;
    h.boot.assign(512, 0xEB);
    // The FAT takes sectors 1 to 9, which is also the range of the first snapshot read.
    h.fat_first = 1;
    h.fat_sectors = 9;
    // A paragraph is 16 bytes, so 40960 of them make 640 KB, the whole of conventional memory.
    h.conv_paragraphs = 40960;
    // A read that succeeded carries exactly count times the sector size in bytes, here 9 * 512.
    // Rows below break this from both sides, once by shortening the data and once by lowering the
    // count.
    h.snapshot.push_back({1, 9, true, std::vector<uint8_t>(9 * 512, 1)});
    // A read that failed keeps its place and count but holds no data. It covers sectors 19 to 32,
    // ending just before the data area.
    h.snapshot.push_back({19, 14, false, {}});
    h.slot_base = 8192;
    // Room for a batch of 16 clusters, well above the two that fitting_record() holds, so the
    // record fits its slot with space to spare.
    h.slot_size = journal_slot_size(16, 512);
    return h;
}

// A record that fits both fitting_header() and the floppy. Its parts agree with one another: two
// steps, two destinations and two clusters of contents. Changing the cluster size means refilling
// contents and carry as well, as the FAT32 test does.
JournalRecord fitting_record() {
    JournalRecord r;
    r.key = GroupKey{10, PHASE_BATCH, 0};
    r.batch_steps = 2;
    r.cluster_bytes = 512;
    r.dest = {40, 41};
    r.contents.assign(2 * 512, 7);
    // The carried cluster comes with exactly one cluster of content; its number and its length are
    // checked separately, with a reason for each.
    r.carry_cluster = 99;
    r.carry.assign(512, 8);
    r.failed = {50};
    // Cluster 50 failed and 60 stands in for it. The numbers in failed and in replaced are each
    // held to the drive's range.
    r.replaced = {{50, 60}};
    r.paths = 3;
    return r;
}

// One way to spoil a fitting journal. The change gets both header and record, so a single table
// covers the fields of either.
struct MisfitRow {
    // Becomes part of the test's name, so it must be unique in the table and made only of letters,
    // digits and underscores, which is all googletest accepts there.
    const char* name;
    std::function<void(JournalHeader&, JournalRecord&)> change;
    // The whole message, compared exactly. A journal refused for some other reason therefore fails
    // the test too.
    const char* why;
};

class AJournalThatDoesNotFit : public ::testing::TestWithParam<MisfitRow> {};

// Builds a fresh sample for each row and first asserts that it fits. Without that step a fault in
// the sample itself could pass for the refusal the row expects.
TEST_P(AJournalThatDoesNotFit, IsRefusedWithItsReason) {
    JournalHeader h = fitting_header();
    JournalRecord r = fitting_record();
    ASSERT_EQ(journal_misfit(h, &r, floppy(), "C:"), "") << "the sample fits";
    GetParam().change(h, r);
    EXPECT_EQ(journal_misfit(h, &r, floppy(), "C:"), GetParam().why);
}

// Limits are tried just past their edge and far beyond it. A FAT of 9 sectors from 2875 would end
// at 2884, past 2880, and destination 2849 is one above the last cluster. Extreme values guard the
// arithmetic: 1 + 0xFFFFFFFF is 0 in 32 bits, which would look like a FAT inside the drive. The
// order of checks shows as well: a slot size of 0 is refused as a slot size, while 1024 passes the
// header's checks and is refused only because the record's 1024 bytes of contents and its carry
// need more.
INSTANTIATE_TEST_SUITE_P(
    Fields, AJournalThatDoesNotFit,
    ::testing::Values(
        MisfitRow{"larger_sectors", [](JournalHeader& h, JournalRecord&) { h.sector_size = 2048; },
                  "its sectors are 2048 bytes, those of drive C: 512"},
        MisfitRow{"smaller_sectors", [](JournalHeader& h, JournalRecord&) { h.sector_size = 128; },
                  "its sectors are 128 bytes, those of drive C: 512"},
        MisfitRow{"no_sector_size", [](JournalHeader& h, JournalRecord&) { h.sector_size = 0; },
                  "its sectors are 0 bytes, those of drive C: 512"},
        MisfitRow{"short_boot_sector", [](JournalHeader& h, JournalRecord&) { h.boot.resize(256); },
                  "its boot sector is not one sector of drive C:"},
        MisfitRow{"long_boot_sector", [](JournalHeader& h, JournalRecord&) { h.boot.resize(4096); },
                  "its boot sector is not one sector of drive C:"},
        MisfitRow{"fat_past_the_end", [](JournalHeader& h, JournalRecord&) { h.fat_first = 2875; },
                  "its FAT does not lie inside drive C:"},
        MisfitRow{"fat_sectors_past_the_end", [](JournalHeader& h, JournalRecord&) { h.fat_sectors = 0xFFFFFFFF; },
                  "its FAT does not lie inside drive C:"},
        MisfitRow{"no_fat", [](JournalHeader& h, JournalRecord&) { h.fat_sectors = 0; },
                  "its FAT does not lie inside drive C:"},
        MisfitRow{"read_past_the_end", [](JournalHeader& h, JournalRecord&) { h.snapshot[1].first = 2870; },
                  "it holds sectors beyond the end of drive C:"},
        MisfitRow{"read_of_no_sectors", [](JournalHeader& h, JournalRecord&) { h.snapshot[1].count = 0; },
                  "it holds sectors beyond the end of drive C:"},
        MisfitRow{"read_count_wraps", [](JournalHeader& h, JournalRecord&) { h.snapshot[1].first = 0xFFFFFFF0; },
                  "it holds sectors beyond the end of drive C:"},
        MisfitRow{"read_shorter_than_its_count",
                  [](JournalHeader& h, JournalRecord&) { h.snapshot[0].data.resize(8 * 512); },
                  "a read it holds is not whole sectors of drive C:"},
        MisfitRow{"read_longer_than_its_count", [](JournalHeader& h, JournalRecord&) { h.snapshot[0].count = 8; },
                  "a read it holds is not whole sectors of drive C:"},
        MisfitRow{"failed_read_with_data",
                  [](JournalHeader& h, JournalRecord&) { h.snapshot[1].data.assign(14 * 512, 0); },
                  "a read it holds is not whole sectors of drive C:"},
        MisfitRow{"huge_slots", [](JournalHeader& h, JournalRecord&) { h.slot_size = uint64_t{1} << 40; },
                  "its record slots are not those of a run on drive C:"},
        MisfitRow{"no_slots", [](JournalHeader& h, JournalRecord&) { h.slot_size = 0; },
                  "its record slots are not those of a run on drive C:"},
        MisfitRow{"slots_far_away", [](JournalHeader& h, JournalRecord&) { h.slot_base = ~uint64_t{0} - 100; },
                  "its record slots are not those of a run on drive C:"},
        MisfitRow{"more_memory", [](JournalHeader& h, JournalRecord&) { h.conv_paragraphs = 0xFFFFFFFF; },
                  "it asks for more memory than a run is given"},
        MisfitRow{"no_memory", [](JournalHeader& h, JournalRecord&) { h.conv_paragraphs = 0; },
                  "it asks for more memory than a run is given"},
        MisfitRow{"more_ems_pages", [](JournalHeader& h, JournalRecord&) { h.opt.ems_pages = 64; },
                  "it asks for more EMS pages than a run does"},
        MisfitRow{"more_patterns_than_listed", [](JournalHeader& h, JournalRecord&) { h.pat.fix_count = 3; },
                  "its name patterns are not whole"},
        MisfitRow{"larger_clusters", [](JournalHeader&, JournalRecord& r) { r.cluster_bytes = 4096; },
                  "its clusters are 4096 bytes, those of drive C: 512"},
        MisfitRow{"destination_past_the_end", [](JournalHeader&, JournalRecord& r) { r.dest[1] = 2849; },
                  "it names clusters that drive C: does not have"},
        MisfitRow{"destination_below_two", [](JournalHeader&, JournalRecord& r) { r.dest[0] = 1; },
                  "it names clusters that drive C: does not have"},
        MisfitRow{"held_past_the_end", [](JournalHeader&, JournalRecord& r) { r.held = {0xFFFF}; },
                  "it names clusters that drive C: does not have"},
        MisfitRow{"failed_past_the_end", [](JournalHeader&, JournalRecord& r) { r.failed = {0xFFF8}; },
                  "it names clusters that drive C: does not have"},
        MisfitRow{"replacement_past_the_end", [](JournalHeader&, JournalRecord& r) { r.replaced = {{50, 0xFFFF}}; },
                  "it names clusters that drive C: does not have"},
        MisfitRow{"carried_past_the_end", [](JournalHeader&, JournalRecord& r) { r.carry_cluster = 3000; },
                  "it names clusters that drive C: does not have"},
        MisfitRow{"carry_shorter_than_a_cluster", [](JournalHeader&, JournalRecord& r) { r.carry.resize(100); },
                  "the content it carries is not one cluster"},
        MisfitRow{"region_budget_beyond_any_run", [](JournalHeader&, JournalRecord& r) { r.region_budget = 1u << 30; },
                  "a batch it holds is larger than a run on drive C: makes"},
        MisfitRow{"more_steps_than_clusters", [](JournalHeader&, JournalRecord& r) { r.batch_steps = 0xFFFFFFFF; },
                  "a batch it holds is larger than a run on drive C: makes"},
        MisfitRow{"more_paths_than_clusters", [](JournalHeader&, JournalRecord& r) { r.paths = 0xFFFFFFFF; },
                  "a batch it holds is larger than a run on drive C: makes"},
        MisfitRow{"contents_larger_than_the_slot",
                  [](JournalHeader& h, JournalRecord&) { h.slot_size = 1024; },
                  "a record it holds does not fit its slot"}),
    [](const ::testing::TestParamInfo<MisfitRow>& i) { return std::string(i.param.name); });

TEST(DriveShape, ComesFromTheParameterBlock) {
    // DOS 4 layout: sector size at 2, cluster mask at 4, first data sector at
    // 0x0B, highest cluster at 0x0D.
    std::vector<uint8_t> dpb(33, 0);
    // Words in the block are little-endian, so 0x00 followed by 0x08 reads as 0x0800.
    dpb[2] = 0x00;
    dpb[3] = 0x08;  // 2048
    // The byte holds sectors per cluster less one, so 3 gives 4 sectors and clusters of 4 * 2048 =
    // 8192 bytes.
    dpb[4] = 3;     // 4 sectors a cluster
    dpb[0x0B] = 40;
    dpb[0x0D] = 0x10;
    dpb[0x0E] = 0x01;  // 272
    DriveShape d;
    ASSERT_TRUE(drive_shape_of(dpb, d));
    EXPECT_EQ(d.sector_size, 2048);
    EXPECT_EQ(d.cluster_bytes, 8192u);
    EXPECT_EQ(d.max_cluster, 272);
    // Clusters are numbered from 2, so a highest number of 272 means 271 clusters. With 4 sectors
    // each after the 40 that precede the data, the drive has 1124 sectors.
    EXPECT_EQ(d.sectors, 40u + 271u * 4u);
    // 0x0900 is not a power of two, so the block is refused although its other fields are
    // unchanged.
    dpb[3] = 0x09;  // 2304: no sector size
    EXPECT_FALSE(drive_shape_of(dpb, d));
    // Ten bytes end before the first data sector at 0x0B, so the shape cannot be read from them.
    EXPECT_FALSE(drive_shape_of(std::vector<uint8_t>(10, 0), d));
}

// A null record means there is none to check yet. The header must still pass by itself, and one
// bad field in it is enough for a refusal.
TEST(JournalFit, AJournalWithoutARecordIsHeldToItsHeaderAlone) {
    JournalHeader h = fitting_header();
    EXPECT_EQ(journal_misfit(h, nullptr, floppy(), "C:"), "");
    h.sector_size = 2048;
    EXPECT_NE(journal_misfit(h, nullptr, floppy(), "C:"), "");
}


// A FAT32 volume's extended parameter block: 4 KB clusters, 262,144 of them.
ExtendedDpb fat32_block() {
    // The fields agree with one another. FAT32 entries take 4 bytes, 128 to a sector, and clusters
    // 2 to 262145 with the two reserved entries need 262146 of them. 2048 sectors hold 262144,
    // hence 2049 sectors a FAT.
    ExtendedDpb p;
    p.bytes_per_sector = 512;
    p.sectors_per_cluster = 8;
    p.reserved_sectors = 32;
    p.fat_count = 2;
    p.sectors_per_fat = 2049;
    // The data follows the reserved sectors and both FATs, at sector 4130.
    p.first_data_sector = 32 + 2 * 2049;
    p.max_cluster = 262145;
    p.root_cluster = 2;
    return p;
}

// Takes the shape from the extended block, then breaks one field at a time in a fresh copy, so
// that each refusal comes from that field alone.
TEST(DriveShape, ComesFromTheExtendedBlockOfAFat32Drive) {
    DriveShape d;
    ASSERT_TRUE(drive_shape_of(fat32_block(), d));
    EXPECT_EQ(d.sector_size, 512);
    EXPECT_EQ(d.cluster_bytes, 4096u);
    EXPECT_EQ(d.max_cluster, 262145u);
    EXPECT_EQ(d.first_data, 32u + 2u * 2049u);
    // 4130 sectors before the data and 262144 clusters of 8 sectors make 2101282 sectors. The
    // cluster count is one less than the highest number because numbering starts at 2.
    EXPECT_EQ(d.sectors, 32u + 2u * 2049u + 262144u * 8u);
    ExtendedDpb p = fat32_block();
    p.max_cluster = 0x0FFFFFF7;  // more than 28-bit entries can number
    EXPECT_FALSE(drive_shape_of(p, d));
    p = fat32_block();
    // Zero sectors a cluster would leave clusters of no bytes.
    p.sectors_per_cluster = 0;
    EXPECT_FALSE(drive_shape_of(p, d));
    p = fat32_block();
    // 520 lies close to a real sector size but is not a power of two.
    p.bytes_per_sector = 520;
    EXPECT_FALSE(drive_shape_of(p, d));
}

// A FAT32 boot sector as the journal tells one: no fixed root, no 16-bit
// FAT size, a 32-bit one.
std::vector<uint8_t> fat32_boot() {
    // Starting from zeros matters: the root entry count at offset 17 and the 16-bit FAT size at
    // offset 22 stay 0, and those zeros are what tell FAT32 from the older kinds.
    std::vector<uint8_t> b(512, 0);
    b[0] = 0xEB;
    // The high byte of the sector size at offset 11, giving 0x0200, or 512.
    b[12] = 0x02;
    b[36] = 0x01;
    b[37] = 0x08;  // 2049 sectors a FAT
    // With the byte before it this reads 0x0801, the same 2049 sectors as in fat32_block().
    b[44] = 2;
    return b;
}

// Wide records belong to FAT32 volumes and narrow ones to the rest, and a mismatch is refused in
// either direction. The steps build on one another: h and r keep their changes from one
// expectation to the next.
TEST(JournalFit, AFat32JournalHoldsWideRecordsOfClustersTheDriveHas) {
    DriveShape d;
    ASSERT_TRUE(drive_shape_of(fat32_block(), d));
    JournalHeader h = fitting_header();
    h.boot = fat32_boot();
    h.fat_first = 32;
    h.fat_sectors = 2049;
    // The last argument asks for wide records, whose cluster numbers take more room than 16-bit
    // ones.
    h.slot_size = journal_slot_size(16, 4096, 0, true);
    JournalRecord r = fitting_record();
    r.wide = true;
    r.cluster_bytes = 4096;
    r.contents.assign(2 * 4096, 7);
    r.carry.assign(4096, 8);
    // 0x30000 does not fit in 16 bits, and 262145 is the last cluster of the drive, so both need a
    // wide record and both are valid.
    r.dest = {0x30000, 262145};
    r.replaced = {{50, 0x20000}};
    EXPECT_EQ(journal_misfit(h, &r, d, "C:"), "");
    // One past the last cluster.
    r.dest[1] = 262146;
    EXPECT_EQ(journal_misfit(h, &r, d, "C:"), "it names clusters that drive C: does not have");
    // The destination is put right again first, so that only the record's kind is left to refuse.
    r.dest[1] = 262145;
    r.wide = false;
    EXPECT_EQ(journal_misfit(h, &r, d, "C:"), "its records are not of the kind a run on drive C: writes");
    // Nor does a FAT16 volume's journal hold records of the fourth kind.
    JournalHeader narrow = fitting_header();
    // The narrow header's boot sector is filled with 0xEB, so its root entry count and 16-bit FAT
    // size are not zero and it does not count as FAT32.
    JournalRecord wide = fitting_record();
    wide.wide = true;
    EXPECT_EQ(journal_misfit(narrow, &wide, floppy(), "C:"),
              "its records are not of the kind a run on drive C: writes");
    // The slots a FAT32 run's journal may claim hold its wider numbers.
    const uint64_t watch =
        watch_room(std::min<uint64_t>(d.sectors, most_watched_sectors(true)), MOST_WATCHED_RANGES);
    // The largest slot such a run may claim: its biggest batch together with the most sectors and
    // ranges it can watch.
    h.slot_size = journal_slot_size(largest_journaled_batch(4096, 262145), 4096, watch, true);
    // The record is still narrow here. Being refused for its kind shows that the large slot size
    // got through the header's check.
    EXPECT_EQ(journal_misfit(h, &r, d, "C:"), "its records are not of the kind a run on drive C: writes");
    r.wide = true;
    EXPECT_EQ(journal_misfit(h, &r, d, "C:"), "");
    // One cluster more than the largest slot goes over the limit, and the slot size is now the
    // reason.
    h.slot_size += 4096;
    EXPECT_EQ(journal_misfit(h, &r, d, "C:"), "its record slots are not those of a run on drive C:");
}

// The journal of a FAT32 volume is sized by its batch, not by its clusters:
// on a volume of 8 GB (2,093,057 clusters of 4 KB and two FATs of 16,360
// sectors, as mkfs.fat makes it, with 50,000 directory sectors and as many
// they move to), a slot is the batch's contents and about 4 MB beside, and
// a journal claiming slots beyond what such a run writes is refused.
TEST(JournalFit, AFat32JournalsSlotsAreABatchAndItsTablesChecksums) {
    ExtendedDpb p = fat32_block();
    p.sectors_per_fat = 16360;
    p.first_data_sector = 32 + 2 * 16360;
    // 2,093,057 clusters numbered from 2 end at 2093058.
    p.max_cluster = 2093058;
    DriveShape d;
    ASSERT_TRUE(drive_shape_of(p, d));
    const uint32_t batch = largest_journaled_batch(d.cluster_bytes, d.max_cluster);
    const uint64_t contents = uint64_t{batch} * d.cluster_bytes;
    // 16 MB of contents is a batch of 4096 clusters of 4 KB, a small part of the volume's two
    // million.
    EXPECT_EQ(contents, 16u << 20);
    // The watched sectors are both FATs and the directories at their old and new places: 32720 +
    // 100000 = 132720, in up to 2000 ranges.
    const uint64_t slot = journal_slot_size(batch, d.cluster_bytes, watch_room(2 * 16360 + 2 * 50000, 2000), true);
    EXPECT_LT(slot, contents + (5u << 20));
    JournalHeader h = fitting_header();
    h.boot = fat32_boot();
    h.fat_first = 32;
    h.fat_sectors = 16360;
    h.slot_size = slot;
    EXPECT_EQ(journal_misfit(h, nullptr, d, "C:"), "");
    // A slot of 4 GB is far above the 21 MB that bounds the real one, so the header is refused
    // even without a record.
    h.slot_size = uint64_t{1} << 32;
    EXPECT_EQ(journal_misfit(h, nullptr, d, "C:"), "its record slots are not those of a run on drive C:");
}

}  // namespace
}  // namespace velk::test
