// The journal file on its own: records framed so that a torn or damaged one
// is never taken for a whole one, and the last whole record found in the two
// slots whatever was cut.
#include <gtest/gtest.h>

#include "host_journal/journal.h"
#include "support/memory_journal_store.h"

namespace velk::test {
namespace {

constexpr const char* kPath = "/j";
constexpr uint32_t kCluster = 512;

JournalHeader sample_header() {
    JournalHeader h;
    h.nonce = 0x1122334455667788ull;
    h.drive_path = "disk.img";
    h.sector_size = 512;
    h.boot.assign(512, 0xEB);
    h.fat_first = 1;
    h.fat_sectors = 9;
    h.fat_crc = 0xDEADBEEF;
    h.plan_crc = 0xCAFEF00D;
    h.conv_paragraphs = 40960;
    h.opt.opt_auto = 1;
    h.opt.opt_safety = 1;
    h.opt.safety_step = 10;
    h.pat.fix_list = {"IO.SYS", std::string("\\\x06", 2)};
    h.pat.fix_count = 2;
    h.zero_free = true;
    h.snapshot.push_back({1, 2, true, std::vector<uint8_t>(1024, 0x42)});
    h.snapshot.push_back({40, 1, false, {}});
    h.slot_size = journal_slot_size(8, kCluster);
    return h;
}

// A batch of `n` moves into clusters 10, 11, ... with recognisable contents.
struct Batch {
    std::vector<uint16_t> dest;
    std::vector<uint8_t> contents, carry;
    BatchImage image(uint32_t first_step) const {
        return BatchImage{first_step, static_cast<uint32_t>(dest.size()), dest, contents.data(), kCluster,
                          static_cast<uint16_t>(carry.empty() ? 0 : 99), carry.empty() ? nullptr : carry.data(),
                          0, 0, {}};
    }
};
Batch batch(int n, uint8_t fill, bool carried) {
    Batch b;
    for (int k = 0; k < n; ++k) b.dest.push_back(static_cast<uint16_t>(10 + k));
    b.contents.assign(static_cast<size_t>(n) * kCluster, fill);
    if (carried) b.carry.assign(kCluster, static_cast<uint8_t>(fill + 1));
    return b;
}

TEST(JournalFormat, HeaderAndEveryRecordKindComeBackAsWritten) {
    const JournalHeader h = sample_header();
    JournalHeader back;
    ASSERT_TRUE(decode_header(encode_header(h), back));
    EXPECT_EQ(back.nonce, h.nonce);
    EXPECT_EQ(back.boot, h.boot);
    EXPECT_EQ(back.pat.fix_list, h.pat.fix_list);
    EXPECT_EQ(back.opt.safety_step, 10);
    EXPECT_TRUE(back.zero_free);
    ASSERT_EQ(back.snapshot.size(), 2u);
    EXPECT_EQ(back.snapshot[0].data, h.snapshot[0].data);
    EXPECT_FALSE(back.snapshot[1].ok);

    JournalRecord r;
    r.nonce = 7;
    r.seq = 3;
    r.key = GroupKey{120, PHASE_BATCH};
    r.batch_steps = 2;
    r.cluster_bytes = kCluster;
    r.dest = {5, 9};
    r.contents.assign(2 * kCluster, 0x5A);
    r.carry_cluster = 12;
    r.carry.assign(kCluster, 0xA5);
    r.failed = {33, 34};
    JournalRecord rb;
    ASSERT_TRUE(decode_record(encode_record(r), rb));
    EXPECT_EQ(rb.key, r.key);
    EXPECT_EQ(rb.dest, r.dest);
    EXPECT_EQ(rb.contents, r.contents);
    EXPECT_EQ(rb.carry, r.carry);
    EXPECT_EQ(rb.failed, r.failed);
}

// Every prefix of a frame is a torn write of it; a flipped byte anywhere is
// damage. Neither may decode.
TEST(JournalFormat, NoTornOrDamagedFrameDecodes) {
    JournalRecord final_rec;
    final_rec.key = GroupKey{4, PHASE_FINAL};
    final_rec.paths = 9;
    final_rec.aborted = true;
    JournalRecord checkpoint;
    checkpoint.key = GroupKey{3, PHASE_CHECKPOINT};
    checkpoint.failed = {12};
    JournalRecord moved;
    moved.key = GroupKey{0, PHASE_BATCH};
    moved.batch_steps = 2;
    moved.cluster_bytes = 16;
    moved.dest = {7, 8};
    moved.contents.assign(32, 0x77);
    moved.carry_cluster = 9;
    moved.carry.assign(16, 0x99);
    const std::vector<std::vector<uint8_t>> frames = {encode_header(sample_header()), encode_record(final_rec),
                                                      encode_record(checkpoint), encode_record(moved)};
    for (size_t f = 0; f < frames.size(); ++f) {
        const std::vector<uint8_t>& whole = frames[f];
        for (size_t len = 0; len < whole.size(); ++len) {
            const std::vector<uint8_t> torn(whole.begin(), whole.begin() + static_cast<long>(len));
            JournalHeader h;
            JournalRecord rec;
            EXPECT_FALSE(f == 0 ? decode_header(torn, h) : decode_record(torn, rec)) << f << " cut at " << len;
        }
        for (size_t at = 0; at < whole.size(); ++at) {
            std::vector<uint8_t> damaged = whole;
            damaged[at] ^= 0x10;
            JournalHeader h;
            JournalRecord rec;
            EXPECT_FALSE(f == 0 ? decode_header(damaged, h) : decode_record(damaged, rec)) << f << " byte " << at;
        }
    }
}

std::unique_ptr<Journal> reopen(MemoryJournalStore& store, Journal::Found expected) {
    std::unique_ptr<Journal> j;
    std::string why;
    EXPECT_EQ(Journal::open(store, kPath, j, why), expected);
    return j;
}

TEST(JournalFile, AJournalWithOnlyItsHeaderBelongsToARunThatNeverWrote) {
    MemoryJournalStore store;
    std::string why;
    ASSERT_TRUE(Journal::create(store, kPath, sample_header(), why)) << why;
    reopen(store, Journal::Found::unwritten);
    // A header torn anywhere reads the same way.
    const std::vector<uint8_t> whole = store.bytes(kPath);
    for (size_t len : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, whole.size() / 2, whole.size() - 1}) {
        store.bytes(kPath).assign(whole.begin(), whole.begin() + static_cast<long>(len));
        reopen(store, Journal::Found::unwritten);
    }
}

TEST(JournalFile, ATornNewestRecordLeavesTheOneBeforeIt) {
    MemoryJournalStore store;
    std::string why;
    std::unique_ptr<Journal> j = Journal::create(store, kPath, sample_header(), why);
    ASSERT_TRUE(j);
    const Batch first = batch(3, 0x11, true), second = batch(2, 0x22, false);
    ASSERT_TRUE(j->log_batch(first.image(0)));
    const size_t before_second = store.bytes(kPath).size();
    j->write_failed(77);
    ASSERT_TRUE(j->log_batch(second.image(3)));
    const std::vector<uint8_t> whole = store.bytes(kPath);
    ASSERT_GT(whole.size(), before_second);

    auto last_of = [&] { return reopen(store, Journal::Found::pending); };
    {
        auto back = last_of();
        EXPECT_EQ(back->last().seq, 1u);
        EXPECT_EQ(back->last().key, (GroupKey{3, PHASE_BATCH}));
        EXPECT_TRUE(back->failed_before(77));
    }
    // The second record torn at every byte: the first one is what remains.
    for (size_t len = before_second; len < whole.size(); ++len) {
        store.bytes(kPath).assign(whole.begin(), whole.begin() + static_cast<long>(len));
        auto back = last_of();
        ASSERT_EQ(back->last().seq, 0u) << "cut at " << len;
        EXPECT_EQ(back->last().contents, first.contents);
        EXPECT_EQ(back->last().carry, first.carry);
        EXPECT_FALSE(back->failed_before(77));
    }
    // A damaged checksum is a torn record too.
    store.bytes(kPath) = whole;
    store.bytes(kPath).back() ^= 1;
    EXPECT_EQ(last_of()->last().seq, 0u);
}

TEST(JournalFile, ARecordOfAnotherHeaderIsIgnored) {
    MemoryJournalStore store;
    std::string why;
    std::unique_ptr<Journal> j = Journal::create(store, kPath, sample_header(), why);
    ASSERT_TRUE(j);
    ASSERT_TRUE(j->log_batch(batch(1, 0x33, false).image(0)));
    // The header of another run over the same file, its slots not yet written.
    JournalHeader other = sample_header();
    other.nonce ^= 1;
    const std::vector<uint8_t> head = encode_header(other);
    ASSERT_LE(head.size(), sample_header().slot_size);
    std::copy(head.begin(), head.end(), store.bytes(kPath).begin());
    reopen(store, Journal::Found::unwritten);
}

TEST(JournalFile, ThePendingRunIsReplayedGroupByGroup) {
    MemoryJournalStore store;
    std::string why;
    std::unique_ptr<Journal> j = Journal::create(store, kPath, sample_header(), why);
    ASSERT_TRUE(j);
    ASSERT_TRUE(j->log_batch(batch(2, 1, true).image(0)));
    ASSERT_TRUE(j->log_checkpoint(2));
    const Batch third = batch(4, 2, false);
    ASSERT_TRUE(j->log_batch(third.image(2)));
    auto back = reopen(store, Journal::Found::pending);
    EXPECT_EQ(back->mode(GroupKey{0, PHASE_BATCH}), GroupMode::skip);
    EXPECT_EQ(back->mode(GroupKey{2, PHASE_CHECKPOINT}), GroupMode::skip);
    EXPECT_EQ(back->mode(GroupKey{2, PHASE_BATCH}), GroupMode::redo);
    EXPECT_EQ(back->mode(GroupKey{6, PHASE_CHECKPOINT}), GroupMode::live);
    EXPECT_EQ(back->mode(GroupKey{6, PHASE_FINAL}), GroupMode::live);
    uint32_t first = 0, steps = 0, budget = 9;
    ASSERT_TRUE(back->redo_batch_range(first, steps, budget));
    EXPECT_EQ(first, 2u);
    EXPECT_EQ(steps, 4u);
    EXPECT_EQ(budget, 0u);
    const BatchImage* image = back->redo_image();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->dest, third.dest);
    EXPECT_TRUE(std::equal(third.contents.begin(), third.contents.end(), image->contents));
    EXPECT_TRUE(back->last().metadata_written);
}

}  // namespace
}  // namespace velk::test
