// The journal file on its own: records framed so that a torn or damaged one
// is never taken for a whole one, and the last whole record found in the two
// slots whatever was cut.
#include <gtest/gtest.h>

#include <functional>

#include "host_journal/byte_codec.h"
#include "host_journal/crc32c.h"
#include "host_journal/journal.h"
#include "support/memory_journal_store.h"

namespace velk::test {
namespace {

// What a finish of the journal replays.
GroupReplay replay_of(const Journal& j) { return GroupReplay(j.newest_group()); }
bool failed_before(const Journal& j, uint16_t c) { return replay_of(j).outcome(c).failed; }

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
    std::vector<ClusterNo> dest;
    std::vector<uint8_t> contents, carry;
    BatchImage image(uint32_t first_step) const {
        return BatchImage{.first_step = first_step,
                          .steps = static_cast<uint32_t>(dest.size()),
                          .dest = dest,
                          .contents = contents.data(),
                          .cluster_bytes = kCluster,
                          .carry_cluster = static_cast<ClusterNo>(carry.empty() ? 0 : 99),
                          .carry = carry.empty() ? nullptr : carry.data()};
    }
};
Batch batch(int n, uint8_t fill, bool carried) {
    Batch b;
    for (int k = 0; k < n; ++k) b.dest.push_back(static_cast<uint16_t>(10 + k));
    b.contents.assign(static_cast<size_t>(n) * kCluster, fill);
    if (carried) b.carry.assign(kCluster, static_cast<uint8_t>(fill + 1));
    return b;
}

// A record of the first kind, as velk wrote them before region batches: the
// layout of today's records without the phase, its budget, the contents it
// holds and the replaced writes.
std::vector<uint8_t> encode_first_kind(const JournalRecord& r) {
    ByteWriter w;
    w.bytes(reinterpret_cast<const uint8_t*>("VELKREC1"), 8);
    w.u64(0);  // the frame's length, below
    w.u64(r.nonce);
    w.u64(r.seq);
    w.u32(r.key.steps);
    w.u8(r.key.phase);
    w.u32(r.paths);
    w.u8(r.aborted ? 1 : 0);
    w.u8(r.metadata_written ? 1 : 0);
    w.u32(r.batch_steps);
    w.u32(r.cluster_bytes);
    w.u32(static_cast<uint32_t>(r.dest.size()));
    for (ClusterNo d : r.dest) w.u16(static_cast<uint16_t>(d));
    w.blob(r.contents);
    w.u16(r.carry_cluster);
    w.blob(r.carry);
    w.u32(static_cast<uint32_t>(r.failed.size()));
    for (ClusterNo c : r.failed) w.u16(static_cast<uint16_t>(c));
    std::vector<uint8_t>& out = w.data();
    const uint64_t total = out.size() + 4;
    for (int k = 0; k < 8; ++k) out[8 + k] = static_cast<uint8_t>(total >> (8 * k));
    const uint32_t crc = crc32c(out.data(), out.size());
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(crc >> (8 * k)));
    return std::move(out);
}

// A batch record of the first kind: a batch that followed its paths.
JournalRecord first_kind_batch(uint64_t nonce) {
    JournalRecord r;
    r.nonce = nonce;
    r.seq = 5;
    r.key = GroupKey{40, PHASE_BATCH};
    r.metadata_written = true;
    r.batch_steps = 3;
    r.cluster_bytes = kCluster;
    r.dest = {12, 13, 20};
    r.contents.resize(3 * kCluster);
    for (size_t k = 0; k < r.contents.size(); ++k) r.contents[k] = static_cast<uint8_t>(k * 7 + k / kCluster);
    r.carry_cluster = 21;
    r.carry.assign(kCluster, 0xC3);
    r.failed = {8, 300};
    return r;
}

// A region batch's second phase: its places, then what it leaves held.
JournalRecord region_phase() {
    JournalRecord r;
    r.nonce = 11;
    r.seq = 8;
    r.key = GroupKey{70, PHASE_BATCH, 2};
    r.region_budget = 6;
    r.batch_steps = 30;
    r.cluster_bytes = 16;
    r.dest = {4, 5, 9};
    r.held = {30, 61};
    r.contents.resize(5 * 16);
    for (size_t k = 0; k < r.contents.size(); ++k) r.contents[k] = static_cast<uint8_t>(k / 16 + 1);
    r.failed = {5, 44};
    r.replaced = {{5, 90}, {44, 91}};
    return r;
}

TEST(JournalFormat, ARecordOfTheFirstKindDecodesAsBeforeRegionBatches) {
    JournalRecord final_rec;
    final_rec.nonce = 3;
    final_rec.seq = 9;
    final_rec.key = GroupKey{77, PHASE_FINAL};
    final_rec.paths = 31;
    final_rec.aborted = true;
    final_rec.metadata_written = true;
    final_rec.failed = {19};
    for (const JournalRecord& r : {first_kind_batch(42), final_rec}) {
        JournalRecord back;
        // Fields of the second kind left as they are must come back cleared.
        back.held = {1};
        back.replaced = {{1, 2}};
        back.region_budget = 9;
        ASSERT_TRUE(decode_record(encode_first_kind(r), back)) << int{r.key.phase};
        EXPECT_EQ(back.nonce, r.nonce);
        EXPECT_EQ(back.seq, r.seq);
        EXPECT_EQ(back.key, r.key);
        EXPECT_EQ(back.key.part, 0u);
        EXPECT_EQ(back.paths, r.paths);
        EXPECT_EQ(back.aborted, r.aborted);
        EXPECT_EQ(back.metadata_written, r.metadata_written);
        EXPECT_EQ(back.batch_steps, r.batch_steps);
        EXPECT_EQ(back.cluster_bytes, r.cluster_bytes);
        EXPECT_EQ(back.dest, r.dest);
        EXPECT_EQ(back.contents, r.contents);
        EXPECT_EQ(back.carry_cluster, r.carry_cluster);
        EXPECT_EQ(back.carry, r.carry);
        EXPECT_EQ(back.failed, r.failed);
        EXPECT_EQ(back.region_budget, 0u);
        EXPECT_TRUE(back.held.empty());
        EXPECT_TRUE(back.replaced.empty());
    }
    // Its frame length is known from its first bytes, as a reader of the
    // journal file needs it.
    const std::vector<uint8_t> frame = encode_first_kind(first_kind_batch(42));
    EXPECT_EQ(record_frame_length(frame.data()), frame.size());
}

TEST(JournalFormat, ARegionPhaseComesBackAsWritten) {
    const JournalRecord r = region_phase();
    const std::vector<uint8_t> frame = encode_record(r);
    EXPECT_EQ(record_frame_length(frame.data()), frame.size());
    JournalRecord back;
    ASSERT_TRUE(decode_record(frame, back));
    EXPECT_EQ(back.key, r.key);
    EXPECT_EQ(back.region_budget, r.region_budget);
    EXPECT_EQ(back.batch_steps, r.batch_steps);
    EXPECT_EQ(back.dest, r.dest);
    EXPECT_EQ(back.held, r.held);
    EXPECT_EQ(back.contents, r.contents);
    EXPECT_EQ(back.failed, r.failed);
    EXPECT_EQ(back.replaced, r.replaced);
    // The contents must be those of the places and the held ones together.
    JournalRecord short_of_held = r;
    short_of_held.contents.resize(3 * 16);
    EXPECT_FALSE(decode_record(encode_record(short_of_held), back));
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

// A block device's identity follows what older headers end with: a header
// without one is laid out as before, and one with it comes back with it.
TEST(JournalFormat, ADevicesIdentityIsKeptBehindWhatOlderHeadersHold) {
    JournalHeader h = sample_header();
    const std::vector<uint8_t> without = encode_header(h);
    h.device_identity = std::string("SER\x1f/a.img\x1f" "2049\x1f" "77");
    const std::vector<uint8_t> with = encode_header(h);
    ASSERT_GT(with.size(), without.size());
    // Everything up to the closing checksum is the same, the identity after.
    EXPECT_TRUE(std::equal(without.begin() + 16, without.end() - 4, with.begin() + 16));
    JournalHeader back;
    ASSERT_TRUE(decode_header(with, back));
    EXPECT_EQ(back.device_identity, h.device_identity);
    ASSERT_TRUE(decode_header(without, back));
    EXPECT_EQ(back.device_identity, "");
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
    const std::vector<std::vector<uint8_t>> frames = {encode_header(sample_header()),   encode_record(final_rec),
                                                      encode_record(checkpoint),         encode_record(moved),
                                                      encode_record(region_phase()),     encode_first_kind(moved),
                                                      encode_first_kind(first_kind_batch(1))};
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

// A journal is given up on (as belonging to a run that never wrote) only
// with a whole header and no record; a journal takes its name only once its
// header is durable in it, so a header torn or damaged under that name is
// damage (its run may have written), and a file that does not begin as a
// journal is none. Neither is ever removed as one.
TEST(JournalFile, OnlyAWholeHeaderWithoutRecordsBelongsToARunThatNeverWrote) {
    MemoryJournalStore store;
    std::string why;
    std::unique_ptr<Journal> created = Journal::create(store, kPath, sample_header(), why);
    ASSERT_TRUE(created) << why;
    const uint64_t slot_base = created->header().slot_base;
    created.reset();
    reopen(store, Journal::Found::unwritten);
    const std::vector<uint8_t> whole = store.bytes(kPath);
    uint64_t header_end = COMMIT_SECTOR;
    {
        ByteReader r(whole.data() + COMMIT_SECTOR + 8, 8);
        header_end += r.u64();
    }
    for (size_t len : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, COMMIT_SECTOR - 1}) {
        store.bytes(kPath).assign(whole.begin(), whole.begin() + static_cast<long>(len));
        reopen(store, Journal::Found::not_journal);
    }
    for (size_t len : {COMMIT_SECTOR, COMMIT_SECTOR + 100, static_cast<size_t>(header_end / 2),
                       static_cast<size_t>(header_end - 1)}) {
        store.bytes(kPath).assign(whole.begin(), whole.begin() + static_cast<long>(len));
        reopen(store, Journal::Found::damaged);
    }
    // Shorter than its slots: unwritten still, but told apart (a finish
    // keeps it when the volume says a run is under way).
    for (size_t len : {static_cast<size_t>(slot_base), whole.size() / 2}) {
        store.bytes(kPath).assign(whole.begin(), whole.begin() + static_cast<long>(len));
        auto j = reopen(store, Journal::Found::unwritten);
        ASSERT_TRUE(j);
        EXPECT_TRUE(j->short_file()) << len;
    }
    // Any flipped bit of the commit or the header it names.
    for (size_t at = 8; at < header_end; ++at) {
        store.bytes(kPath) = whole;
        store.bytes(kPath)[at] ^= static_cast<uint8_t>(1u << (at % 8));
        reopen(store, Journal::Found::damaged);
    }
    store.bytes(kPath) = std::vector<uint8_t>(4096, 'x');
    reopen(store, Journal::Found::not_journal);
}

TEST(JournalFile, WhatIsNotAFileOfTheUsersOwnIsNotOpened) {
    MemoryJournalStore store;
    std::string why;
    ASSERT_TRUE(Journal::create(store, kPath, sample_header(), why)) << why;
    store.untrusted_paths[kPath] = "a symbolic link";
    std::unique_ptr<Journal> j;
    EXPECT_EQ(Journal::open(store, kPath, j, why), Journal::Found::untrusted);
    EXPECT_EQ(why, "a symbolic link");
    EXPECT_EQ(store.opens, 0);
}

// The slots' records, as a cut or damage leaves them.
TEST(JournalFile, ARecordNeverCommittedLeavesTheOneBeforeItAndADamagedOneIsKept) {
    MemoryJournalStore store;
    std::string why;
    std::unique_ptr<Journal> j = Journal::create(store, kPath, sample_header(), why);
    ASSERT_TRUE(j);
    const uint64_t slot_base = j->header().slot_base, slot_size = j->header().slot_size;
    const Batch first = batch(3, 0x11, true), second = batch(2, 0x22, false), third = batch(4, 0x33, false);
    ASSERT_TRUE(j->log_batch(first.image(0)));
    const std::vector<uint8_t> one = store.bytes(kPath);
    j->write_failed(77);
    ASSERT_TRUE(j->log_batch(second.image(3)));
    const std::vector<uint8_t> two = store.bytes(kPath);
    ASSERT_TRUE(j->log_batch(third.image(5)));
    const std::vector<uint8_t> three = store.bytes(kPath);

    {
        store.bytes(kPath) = two;
        auto back = reopen(store, Journal::Found::pending);
        EXPECT_EQ(back->last().seq, 1u);
        EXPECT_EQ(back->last().key, (GroupKey{3, PHASE_BATCH}));
        EXPECT_TRUE(failed_before(*back, 77));
    }
    // The second record torn at every byte of its frame, its commit unwritten
    // (slot 1 was empty before it): the first record is what remains.
    const uint64_t second_at = slot_base + slot_size;
    for (uint64_t len = 0; len < slot_size - COMMIT_SECTOR; len += len < 64 ? 1 : 97) {
        std::vector<uint8_t> torn = one;
        std::copy(two.begin() + static_cast<long>(second_at + COMMIT_SECTOR),
                  two.begin() + static_cast<long>(second_at + COMMIT_SECTOR + len),
                  torn.begin() + static_cast<long>(second_at + COMMIT_SECTOR));
        store.bytes(kPath) = torn;
        auto back = reopen(store, Journal::Found::pending);
        ASSERT_TRUE(back) << len;
        ASSERT_EQ(back->last().seq, 0u) << "torn at " << len;
        EXPECT_EQ(back->last().contents, first.contents);
        EXPECT_FALSE(failed_before(*back, 77));
    }
    // The third torn over the first (whose commit still stands): the second.
    for (uint64_t len : {uint64_t{1}, uint64_t{40}, uint64_t{700}, uint64_t{3000}}) {
        std::vector<uint8_t> torn = two;
        std::copy(three.begin() + static_cast<long>(slot_base + COMMIT_SECTOR),
                  three.begin() + static_cast<long>(slot_base + COMMIT_SECTOR + len),
                  torn.begin() + static_cast<long>(slot_base + COMMIT_SECTOR));
        store.bytes(kPath) = torn;
        auto back = reopen(store, Journal::Found::pending);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->last().seq, 1u) << "torn at " << len;
    }
    // Committed and then damaged or cut: kept, whichever slot it is in.
    uint64_t third_end = slot_base + COMMIT_SECTOR;
    {
        ByteReader r(three.data() + slot_base + 24, 8);
        third_end += r.u64();
    }
    for (uint64_t at = slot_base; at < third_end; at += at < slot_base + COMMIT_SECTOR + 200 ? 1 : 61) {
        SCOPED_TRACE(at);
        store.bytes(kPath) = three;
        store.bytes(kPath)[at] ^= 0x04;
        reopen(store, Journal::Found::damaged);
    }
    for (uint64_t at = second_at; at < second_at + COMMIT_SECTOR + 100; ++at) {
        store.bytes(kPath) = two;
        store.bytes(kPath)[at] ^= 0x80;
        reopen(store, Journal::Found::damaged);
    }
    // (A cut past the second record's commit cuts only the older record; one
    // before the first slot's leaves a journal shorter than its slots, see
    // OnlyAWholeHeaderWithoutRecordsBelongsToARunThatNeverWrote.)
    for (uint64_t len = slot_base + COMMIT_SECTOR; len < second_at + COMMIT_SECTOR; len += 509) {
        SCOPED_TRACE(len);
        store.bytes(kPath).assign(three.begin(), three.begin() + static_cast<long>(len));
        reopen(store, Journal::Found::damaged);
    }
}

// The header of another run over a journal: its records are not the
// header's, so nothing adds up; the journal is kept.
TEST(JournalFile, RecordsOfAnotherHeaderKeepTheJournal) {
    MemoryJournalStore store, other_store;
    std::string why;
    std::unique_ptr<Journal> j = Journal::create(store, kPath, sample_header(), why);
    ASSERT_TRUE(j);
    ASSERT_TRUE(j->log_batch(batch(1, 0x33, false).image(0)));
    JournalHeader other = sample_header();
    other.nonce ^= 1;
    std::unique_ptr<Journal> o = Journal::create(other_store, kPath, other, why);
    ASSERT_TRUE(o);
    ASSERT_EQ(o->header().slot_base, j->header().slot_base);
    const std::vector<uint8_t>& head = other_store.bytes(kPath);
    std::copy(head.begin(), head.begin() + static_cast<long>(o->header().slot_base), store.bytes(kPath).begin());
    reopen(store, Journal::Found::damaged);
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
    const GroupReplay replay = replay_of(*back);
    EXPECT_EQ(replay.mode(GroupKey{0, PHASE_BATCH}), GroupMode::skip);
    EXPECT_EQ(replay.mode(GroupKey{2, PHASE_CHECKPOINT}), GroupMode::skip);
    EXPECT_EQ(replay.mode(GroupKey{2, PHASE_BATCH}), GroupMode::redo);
    EXPECT_EQ(replay.mode(GroupKey{6, PHASE_CHECKPOINT}), GroupMode::live);
    EXPECT_EQ(replay.mode(GroupKey{6, PHASE_FINAL}), GroupMode::live);
    const auto redo = replay.redo_batch();
    ASSERT_TRUE(redo);
    EXPECT_EQ(redo->first_step, 2u);
    EXPECT_EQ(redo->steps, 4u);
    EXPECT_EQ(redo->region_budget, 0u);
    const BatchImage* image = replay.redo_image();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->dest, third.dest);
    EXPECT_TRUE(std::equal(third.contents.begin(), third.contents.end(), image->contents));
    EXPECT_TRUE(back->last().metadata_written);
}

// A phase of a region batch, logged after the batch before and a checkpoint;
// a write of the phase before it failed and went elsewhere.
TEST(JournalFile, ARegionPhaseIsReplayedAsLogged) {
    MemoryJournalStore store;
    std::string why;
    std::unique_ptr<Journal> j = Journal::create(store, kPath, sample_header(), why);
    ASSERT_TRUE(j) << why;
    ASSERT_TRUE(j->log_batch(batch(2, 1, true).image(0)));
    ASSERT_TRUE(j->log_checkpoint(2));
    std::vector<uint8_t> first(3 * kCluster, 0x31), second(5 * kCluster);
    for (size_t k = 0; k < second.size(); ++k) second[k] = static_cast<uint8_t>(0x40 + k / kCluster);
    ASSERT_TRUE(j->log_batch(BatchImage{2, 12, {20, 21}, first.data(), kCluster, 0, nullptr, 0, 6, {30}}));
    j->write_failed(21);
    j->replaced(21, 40);
    ASSERT_TRUE(j->log_batch(BatchImage{2, 12, {22, 23, 30}, second.data(), kCluster, 0, nullptr, 1, 6, {31, 33}}));
    // After the newest record: never known to a finish.
    j->write_failed(50);
    j->replaced(50, 41);

    auto back = reopen(store, Journal::Found::pending);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->last().key, (GroupKey{2, PHASE_BATCH, 1}));
    const GroupReplay replay = replay_of(*back);
    struct ModeCase {
        GroupKey key;
        GroupMode mode;
    };
    for (const ModeCase& c : {ModeCase{{0, PHASE_BATCH, 0}, GroupMode::skip},
                              ModeCase{{1, PHASE_BATCH, 7}, GroupMode::skip},
                              ModeCase{{2, PHASE_CHECKPOINT, 0}, GroupMode::skip},
                              ModeCase{{2, PHASE_BATCH, 0}, GroupMode::skip},
                              ModeCase{{2, PHASE_BATCH, 1}, GroupMode::redo},
                              ModeCase{{2, PHASE_BATCH, 2}, GroupMode::live},
                              ModeCase{{2, PHASE_FINAL, 0}, GroupMode::live},
                              ModeCase{{14, PHASE_CHECKPOINT, 0}, GroupMode::live},
                              ModeCase{{14, PHASE_BATCH, 0}, GroupMode::live}})
        EXPECT_EQ(replay.mode(c.key), c.mode) << c.key.steps << "/" << int{c.key.phase} << "/" << c.key.part;

    const auto redo = replay.redo_batch();
    ASSERT_TRUE(redo);
    EXPECT_EQ(redo->first_step, 2u);
    EXPECT_EQ(redo->steps, 12u);
    EXPECT_EQ(redo->region_budget, 6u);
    const BatchImage* image = replay.redo_image();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->first_step, 2u);
    EXPECT_EQ(image->steps, 12u);
    EXPECT_EQ(image->part, 1u);
    EXPECT_EQ(image->region_budget, 6u);
    EXPECT_EQ(image->dest, (std::vector<ClusterNo>{22, 23, 30}));
    EXPECT_EQ(image->held, (std::vector<ClusterNo>{31, 33}));
    EXPECT_EQ(image->carry, nullptr);
    EXPECT_EQ(image->carry_cluster, 0);
    ASSERT_EQ(back->last().contents.size(), second.size());
    EXPECT_TRUE(std::equal(second.begin(), second.end(), image->contents));

    EXPECT_TRUE(failed_before(*back, 21));
    EXPECT_FALSE(failed_before(*back, 50));
    EXPECT_EQ(replay.outcome(21).replaced_by, 40);
    EXPECT_EQ(replay.outcome(50).replaced_by, 0);
    EXPECT_FALSE(replay.outcome(22).failed);
    EXPECT_EQ(replay.outcome(22).replaced_by, 0);
}

// A run cut short by an earlier velk left a record of the first kind: it is
// finished as a batch that followed its paths.
TEST(JournalFile, ARecordOfTheFirstKindIsReplayed) {
    MemoryJournalStore store;
    std::string why;
    std::unique_ptr<Journal> j = Journal::create(store, kPath, sample_header(), why);
    ASSERT_TRUE(j) << why;
    const JournalRecord r = first_kind_batch(j->header().nonce);
    const std::vector<uint8_t> frame = encode_first_kind(r);
    std::vector<uint8_t>& file = store.bytes(kPath);
    const uint64_t at = j->header().slot_base + (r.seq % 2) * j->header().slot_size;
    file.resize(at + frame.size());
    std::copy(frame.begin(), frame.end(), file.begin() + static_cast<long>(at));

    auto back = reopen(store, Journal::Found::pending);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->last().seq, r.seq);
    const GroupReplay replay = replay_of(*back);
    EXPECT_EQ(replay.mode(GroupKey{40, PHASE_BATCH}), GroupMode::redo);
    EXPECT_EQ(replay.mode(GroupKey{40, PHASE_BATCH, 1}), GroupMode::live);
    EXPECT_EQ(replay.mode(GroupKey{40, PHASE_CHECKPOINT}), GroupMode::skip);
    const auto redo = replay.redo_batch();
    ASSERT_TRUE(redo);
    EXPECT_EQ(redo->first_step, 40u);
    EXPECT_EQ(redo->steps, 3u);
    EXPECT_EQ(redo->region_budget, 0u);
    const BatchImage* image = replay.redo_image();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->part, 0u);
    EXPECT_TRUE(image->held.empty());
    EXPECT_EQ(image->dest, r.dest);
    EXPECT_TRUE(std::equal(r.contents.begin(), r.contents.end(), image->contents));
    EXPECT_EQ(image->carry_cluster, 21);
    ASSERT_TRUE(image->carry);
    EXPECT_TRUE(std::equal(r.carry.begin(), r.carry.end(), image->carry));
    EXPECT_TRUE(failed_before(*back, 300));
    EXPECT_EQ(replay.outcome(300).replaced_by, 0);
    EXPECT_TRUE(back->last().metadata_written);
    // A finish goes on with records of the second kind in the other slot.
    ASSERT_TRUE(back->log_checkpoint(43));
    auto again = reopen(store, Journal::Found::pending);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->last().key, (GroupKey{43, PHASE_CHECKPOINT}));
    EXPECT_EQ(again->last().seq, r.seq + 1);
    EXPECT_TRUE(failed_before(*again, 8));
}

TEST(JournalFormat, ACountBeyondItsFrameIsNeverBelieved) {
    // A header whose last count (of the sectors it holds) claims millions of
    // entries, its checksum made whole: refused before anything is sized by it.
    JournalHeader h = sample_header();
    h.snapshot.clear();
    std::vector<uint8_t> frame = encode_header(h);
    const size_t count_at = frame.size() - 8;  // the count, then the checksum
    frame[count_at] = 0xFF;
    frame[count_at + 1] = 0xFF;
    frame[count_at + 2] = 0xFF;
    frame[count_at + 3] = 0x00;
    const uint32_t crc = crc32c(frame.data(), frame.size() - 4);
    for (int k = 0; k < 4; ++k) frame[frame.size() - 4 + k] = static_cast<uint8_t>(crc >> (8 * k));
    JournalHeader back;
    EXPECT_FALSE(decode_header(frame, back));
    EXPECT_TRUE(back.snapshot.empty());
}

// The record kinds hold cluster numbers in 16 bits; a record naming a
// cluster above 65535 is refused, never written with its numbers cut.
TEST(JournalFormat, OnlyRecordsWhoseClustersFit16BitsAreWritten) {
    EXPECT_TRUE(record_fits_16_bits(region_phase()));
    EXPECT_TRUE(record_fits_16_bits(first_kind_batch(1)));
    const std::vector<std::pair<const char*, std::function<void(JournalRecord&)>>> wide = {
        {"dest", [](JournalRecord& r) { r.dest.push_back(0x10000); }},
        {"held", [](JournalRecord& r) { r.held.push_back(0x10000); }},
        {"failed", [](JournalRecord& r) { r.failed.push_back(0x12345); }},
        {"replaced cluster", [](JournalRecord& r) { r.replaced.push_back({0x10000, 5}); }},
        {"replacement", [](JournalRecord& r) { r.replaced.push_back({5, 0x10000}); }},
        {"reread", [](JournalRecord& r) { r.reread.push_back({0x10000, 7}); }},
        {"carry", [](JournalRecord& r) { r.carry_cluster = 0x10000; }},
    };
    for (const auto& [what, widen] : wide) {
        JournalRecord r = region_phase();
        widen(r);
        EXPECT_FALSE(record_fits_16_bits(r)) << what;
    }
    JournalRecord top = region_phase();
    top.dest.push_back(0xFFFF);
    EXPECT_TRUE(record_fits_16_bits(top)) << "0xFFFF is the largest that fits";
}

TEST(JournalFile, ABatchNamingAClusterAbove65535IsRefused) {
    MemoryJournalStore store;
    std::string why;
    std::unique_ptr<Journal> j = Journal::create(store, kPath, sample_header(), why);
    ASSERT_TRUE(j) << why;
    ASSERT_TRUE(j->log_batch(batch(2, 1, false).image(0)));
    Batch wide = batch(2, 3, false);
    wide.dest[1] = 0x10000 + 11;
    EXPECT_FALSE(j->log_batch(wide.image(2)));
    EXPECT_NE(j->error().find("65535"), std::string::npos) << j->error();
    // A failed write noted afterwards names the cluster in later records, so
    // those are refused too.
    j->write_failed(0x10002);
    EXPECT_FALSE(j->log_checkpoint(2));
    // What the journal holds is the batch before, whole.
    auto back = reopen(store, Journal::Found::pending);
    EXPECT_EQ(back->last().key, (GroupKey{0, PHASE_BATCH}));
    EXPECT_EQ(back->last().dest, (std::vector<ClusterNo>{10, 11}));
}

}  // namespace
}  // namespace velk::test
