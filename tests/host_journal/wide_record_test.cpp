// Records of the fourth kind: the third kind's fields with every cluster
// number in 32 bits, written for FAT32 volumes only. FAT12 and FAT16 runs
// write the third kind byte for byte as before, and refuse a cluster number
// that does not fit it; a FAT32 journal goes on in its own kind when it is
// finished; and a wide record's counts are held against its frame.
#include <gtest/gtest.h>

#include <string>

#include "host_journal/crc32c.h"
#include "host_journal/journal.h"
#include "support/memory_journal_store.h"

namespace velk::test {
namespace {

constexpr const char* kPath = "/j";

// A record that sets every field, its cluster numbers as given.
JournalRecord every_field(ClusterNo base) {
    JournalRecord r;
    r.nonce = 0x0102030405060708ull;
    r.seq = 9;
    r.key = GroupKey{70, PHASE_BATCH, 2};
    r.region_budget = 6;
    r.batch_steps = 30;
    r.cluster_bytes = 4;
    r.dest = {4, base + 0xFFF0};
    r.held = {30};
    r.contents = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    r.carry_cluster = base + 0x1234;
    r.carry = {0xCA, 0xFE, 0xF0, 0x0D};
    r.failed = {5};
    r.replaced = {{5, base + 0xFFF6}};
    r.table_ranges = {{1, 2}, {5, 1}};
    r.table_crcs = {0x11111111, 0x22222222, 0x33333333};
    r.table_unknown = {2};
    r.writes_tables = true;
    r.after_known = true;
    r.table_after = {{0, 0x44444444}};
    r.reread = {{base + 0xABCD, 0x55555555}};
    return r;
}

std::string hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// every_field(0) as the third kind has always been written.
constexpr const char* kThirdKind =
    "56454c4b52454333b40000000000000008070605040302010900000000000000460000000102000000060000000000000000001e000000"
    "04000000020000000400f0ff010000001e000c0000000102030405060708090a0b0c341204000000cafef00d010000000500010000000500"
    "f6ff020000000100000002000000050000000100000011111111222222223333333301000000020000000301000000000000004444444401"
    "000000cdab55555555281ad6c4";

void expect_same(const JournalRecord& back, const JournalRecord& r) {
    EXPECT_EQ(back.wide, r.wide);
    EXPECT_EQ(back.key, r.key);
    EXPECT_EQ(back.region_budget, r.region_budget);
    EXPECT_EQ(back.dest, r.dest);
    EXPECT_EQ(back.held, r.held);
    EXPECT_EQ(back.contents, r.contents);
    EXPECT_EQ(back.carry_cluster, r.carry_cluster);
    EXPECT_EQ(back.carry, r.carry);
    EXPECT_EQ(back.failed, r.failed);
    EXPECT_EQ(back.replaced, r.replaced);
    EXPECT_EQ(back.table_ranges, r.table_ranges);
    EXPECT_EQ(back.table_crcs, r.table_crcs);
    EXPECT_EQ(back.table_after, r.table_after);
    EXPECT_EQ(back.reread, r.reread);
    EXPECT_TRUE(back.vouches);
}

TEST(WideRecord, TheThirdKindIsWrittenAsBeforeAndTheFourthHoldsEveryClusterWhole) {
    const JournalRecord narrow = every_field(0);
    EXPECT_EQ(hex(encode_record(narrow)), kThirdKind);

    JournalRecord wide = every_field(0x0F000000);
    wide.wide = true;
    const std::vector<uint8_t> frame = encode_record(wide);
    EXPECT_EQ(std::string(frame.begin(), frame.begin() + 8), "VELKREC4");
    EXPECT_EQ(record_frame_length(frame.data()), frame.size());
    // Two bytes more for each of its eight cluster numbers.
    EXPECT_EQ(frame.size(), encode_record(narrow).size() + 8 * 2);
    JournalRecord back;
    ASSERT_TRUE(decode_record(frame, back));
    expect_same(back, wide);
    // A small FAT32 volume's numbers fit 16 bits: still the fourth kind.
    JournalRecord small = every_field(0);
    small.wide = true;
    ASSERT_TRUE(decode_record(encode_record(small), back));
    expect_same(back, small);
}

TEST(WideRecord, NoTornOrDamagedWideFrameDecodes) {
    JournalRecord wide = every_field(0x00123400);
    wide.wide = true;
    const std::vector<uint8_t> whole = encode_record(wide);
    JournalRecord rec;
    for (size_t len = 0; len < whole.size(); ++len)
        EXPECT_FALSE(decode_record(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(len)), rec))
            << "cut at " << len;
    for (size_t at = 0; at < whole.size(); ++at) {
        std::vector<uint8_t> damaged = whole;
        damaged[at] ^= 0x10;
        EXPECT_FALSE(decode_record(damaged, rec)) << "byte " << at;
    }
}

// Sets the 32-bit field at `at` and makes the frame's checksum whole again.
std::vector<uint8_t> with_field(std::vector<uint8_t> frame, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) frame[at + k] = static_cast<uint8_t>(v >> (8 * k));
    const uint32_t crc = crc32c(frame.data(), frame.size() - 4);
    for (int k = 0; k < 4; ++k) frame[frame.size() - 4 + k] = static_cast<uint8_t>(crc >> (8 * k));
    return frame;
}

TEST(WideRecord, ACountBeyondItsFrameOrAnyVolumeIsNeverBelieved) {
    JournalRecord wide = every_field(0x00123400);
    wide.wide = true;
    const std::vector<uint8_t> frame = encode_record(wide);
    // The destinations' count follows the fixed fields: prefix, nonce, seq,
    // steps, phase, part, budget, paths, aborted, metadata, steps, cluster.
    const size_t dest_count_at = 16 + 8 + 8 + 4 + 1 + 4 + 4 + 4 + 1 + 1 + 4 + 4;
    JournalRecord back;
    ASSERT_TRUE(decode_record(with_field(frame, dest_count_at, 2), back));
    // One more is read from the fields behind and fails them; more than the
    // frame holds, or than any volume has, sizes nothing.
    EXPECT_FALSE(decode_record(with_field(frame, dest_count_at, 3), back));
    for (uint32_t n : {0x00FFFFFFu, 0x0FFFFFF7u, 0xFFFFFFFFu}) {
        back = JournalRecord{};
        EXPECT_FALSE(decode_record(with_field(frame, dest_count_at, n), back)) << n;
        EXPECT_TRUE(back.dest.empty()) << n;
    }
}

// A FAT32 boot sector as far as the journal tells one: no fixed root, no
// 16-bit FAT size, a 32-bit one.
std::vector<uint8_t> fat32_boot() {
    std::vector<uint8_t> b(512, 0);
    b[0] = 0xEB;
    b[11] = 0x00;
    b[12] = 0x02;
    b[36] = 0x10;  // FAT size 16 sectors
    b[44] = 2;     // root cluster
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

JournalHeader header_of(std::vector<uint8_t> boot) {
    JournalHeader h;
    h.nonce = 77;
    h.sector_size = 512;
    h.boot = std::move(boot);
    h.fat_first = 32;
    h.fat_sectors = 16;
    h.conv_paragraphs = 40960;
    h.slot_size = journal_slot_size(8, 512);
    return h;
}

std::vector<uint8_t> batch_contents(size_t n) { return std::vector<uint8_t>(n * 512, 0x3C); }

TEST(WideRecord, AFat32RunWritesTheFourthKindAndItsFinishGoesOnInIt) {
    MemoryJournalStore store;
    std::string why;
    std::unique_ptr<Journal> j = Journal::create(store, kPath, header_of(fat32_boot()), why);
    ASSERT_TRUE(j) << why;
    const std::vector<uint8_t> contents = batch_contents(2);
    const BatchImage image{.steps = 2, .dest = {0x00020000, 0x0FFFFFF5}, .contents = contents.data(),
                           .cluster_bytes = 512};
    ASSERT_TRUE(j->log_batch(image)) << j->error();
    j->write_failed(0x00030001);
    ASSERT_TRUE(j->log_checkpoint(2)) << j->error();

    std::unique_ptr<Journal> back;
    ASSERT_EQ(Journal::open(store, kPath, back, why), Journal::Found::pending) << why;
    EXPECT_TRUE(back->last().wide);
    EXPECT_EQ(back->last().failed, std::vector<ClusterNo>{0x00030001});
    // The finish's own records: the same kind.
    ASSERT_TRUE(back->log_batch(image)) << back->error();
    std::unique_ptr<Journal> again;
    ASSERT_EQ(Journal::open(store, kPath, again, why), Journal::Found::pending) << why;
    EXPECT_TRUE(again->last().wide);
    EXPECT_EQ(again->last().dest, image.dest);
}

TEST(WideRecord, AFat16RunRefusesAClusterItsRecordsCannotHold) {
    MemoryJournalStore store;
    std::string why;
    std::unique_ptr<Journal> j = Journal::create(store, kPath, header_of(std::vector<uint8_t>(512, 0xEB)), why);
    ASSERT_TRUE(j) << why;
    const std::vector<uint8_t> contents = batch_contents(1);
    ASSERT_TRUE(j->log_batch(BatchImage{.steps = 1, .dest = {0xFFF0}, .contents = contents.data(),
                                        .cluster_bytes = 512}));
    EXPECT_FALSE(j->log_batch(BatchImage{.steps = 1, .dest = {0x10000}, .contents = contents.data(),
                                         .cluster_bytes = 512}));
    EXPECT_NE(j->error().find("does not fit"), std::string::npos) << j->error();
    std::unique_ptr<Journal> back;
    ASSERT_EQ(Journal::open(store, kPath, back, why), Journal::Found::pending) << why;
    EXPECT_FALSE(back->last().wide);
    EXPECT_EQ(back->last().dest, std::vector<ClusterNo>{0xFFF0});
}

// A FAT32 volume's tables outgrow what a FAT16 record vouches for: a wide
// record holds checksums of more sectors than any FAT16 volume has.
TEST(WideRecord, VouchesForTheTablesOfTheLargestFat32Volumes) {
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "fourth kind" : "third kind");
        JournalRecord r;
        r.wide = wide;
        r.key = GroupKey{0, PHASE_CHECKPOINT};
        r.table_ranges = {{32, MOST_WATCHED_SECTORS + 1}};
        r.table_crcs.assign(MOST_WATCHED_SECTORS + 1, 0x5A5A5A5A);
        JournalRecord back;
        EXPECT_EQ(decode_record(encode_record(r), back), wide);
    }
}

}  // namespace
}  // namespace velk::test
