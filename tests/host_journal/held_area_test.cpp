// The held area of a FAT32 run's journal: a content a region batch holds
// from one phase to a later one is framed once, and the phases' records
// (the fifth kind) name its cell; a read journal puts the contents back into
// its newest record as if it held them. A cell is written again only once
// the newest durable record names it no longer; a reference that leads to
// no whole frame makes the record unusable, and one outside the held area
// is refused before it sizes a read.
#include <gtest/gtest.h>

#include <string>

#include "host_journal/held_area.h"
#include "host_journal/journal.h"
#include "host_journal/journal_fit.h"
#include "support/memory_journal_store.h"

namespace velk::test {
namespace {

constexpr const char* kPath = "/j";
constexpr uint32_t kCluster = 512;

// A FAT32 boot sector as far as the journal tells one (a root cluster, a
// 32-bit FAT size); `fat32` false: a FAT16 one.
JournalHeader header_for(bool fat32) {
    JournalHeader h;
    h.nonce = 77;
    h.sector_size = 512;
    h.boot.assign(512, 0);
    h.boot[0] = 0xEB;
    h.boot[12] = 0x02;
    if (fat32) {
        h.boot[36] = 0x10;
        h.boot[44] = 2;
    } else {
        h.boot[22] = 0x10;
    }
    h.boot[510] = 0x55;
    h.boot[511] = 0xAA;
    h.fat_first = 32;
    h.fat_sectors = 16;
    h.conv_paragraphs = 40960;
    h.slot_size = journal_slot_size(8, kCluster, 0, fat32);
    return h;
}

// Each cluster's content tells its number.
std::vector<uint8_t> content_of(ClusterNo c) {
    std::vector<uint8_t> b(kCluster);
    for (size_t k = 0; k < b.size(); ++k) b[k] = static_cast<uint8_t>(c * 7 + k);
    return b;
}

// One phase of the batch that begins at step `batch`: its destinations and
// the contents it leaves held, each with its own content.
struct Phase {
    std::vector<ClusterNo> dest, held;
    uint32_t batch = 40;
    uint32_t part = 0;
    uint32_t salt = 0;  // another content under the same cluster numbers
    // Where each destination's content was loaded from (empty: not told,
    // and each is a content of its own).
    std::vector<ClusterNo> dest_from = {};

    std::vector<std::vector<uint8_t>> bytes() const {
        std::vector<std::vector<uint8_t>> out;
        for (size_t k = 0; k < dest.size(); ++k)
            out.push_back(dest_from.empty() ? content_of(dest[k] + 1000) : content_of(dest_from[k] + salt));
        for (ClusterNo c : held) out.push_back(content_of(c + salt));
        return out;
    }
    bool log(Journal& j) const {
        const std::vector<std::vector<uint8_t>> b = bytes();
        std::vector<const uint8_t*> pieces;
        for (const auto& v : b) pieces.push_back(v.data());
        return j.log_batch(BatchImage{.first_step = batch,
                                      .steps = 20,
                                      .dest = dest,
                                      .cluster_bytes = kCluster,
                                      .part = part,
                                      .region_budget = 8,
                                      .held = held,
                                      .pieces = pieces,
                                      .dest_from = dest_from});
    }
    // The record as a finish reads it: the destinations' contents, then the
    // held ones.
    std::vector<uint8_t> contents() const {
        std::vector<uint8_t> out;
        for (const auto& v : bytes()) out.insert(out.end(), v.begin(), v.end());
        return out;
    }
};

struct HeldRig {
    MemoryJournalStore store;
    std::unique_ptr<Journal> journal;
    uint64_t base = 0;

    explicit HeldRig(bool fat32 = true) {
        std::string why;
        journal = Journal::create(store, kPath, header_for(fat32), why);
        EXPECT_TRUE(journal) << why;
        if (journal) base = held_area_base(journal->header());
    }
    uint64_t cells() const { return (store.files.at(kPath)->bytes.size() - base) / held_cell_bytes(kCluster); }
    std::unique_ptr<Journal> reopen(Journal::Found want = Journal::Found::pending) {
        std::unique_ptr<Journal> back;
        std::string why;
        EXPECT_EQ(Journal::open(store, kPath, back, why), want) << why;
        return back;
    }
    // The magic of the record in seq's slot, inside its commit or behind it.
    std::vector<uint8_t> slot_magic(uint64_t seq) {
        const std::vector<uint8_t>& b = store.files.at(kPath)->bytes;
        const JournalHeader& h = journal->header();
        const size_t at = static_cast<size_t>(h.slot_base + (seq % 2) * h.slot_size);
        Commit c;
        EXPECT_EQ(decode_record_commit(b.data() + at, c), CommitState::valid);
        if (!c.inline_frame.empty()) return {c.inline_frame.begin(), c.inline_frame.begin() + 8};
        const auto frame = b.begin() + static_cast<std::ptrdiff_t>(at + COMMIT_SECTOR);
        return {frame, frame + 8};
    }
};

std::vector<uint8_t> magic(const char* m) { return {m, m + 8}; }

TEST(HeldArea, EachHeldContentIsFramedOnceAndItsCellTakenAgainOnlyWhenNoRecordNamesIt) {
    HeldRig rig;
    ASSERT_TRUE(rig.journal);
    struct Step {
        Phase phase;
        uint64_t cells;  // the held area's cells once it is logged
    };
    const std::vector<Step> steps = {
        {{{10}, {100, 101}, 40, 0}, 2},
        // 100 and 101 are named again, 102 framed behind them.
        {{{11}, {100, 101, 102}, 40, 1}, 3},
        // 103 may not take the cells of 100 or 101: the newest record names them.
        {{{12, 13}, {102, 103}, 40, 2}, 4},
        // Now it names 102 and 103 only: 104 takes the first cell.
        {{{}, {103, 104}, 40, 3}, 4},
        // A phase that holds nothing names nothing.
        {{{14, 15}, {}, 40, 4}, 4},
    };
    for (size_t k = 0; k < steps.size(); ++k) {
        SCOPED_TRACE("phase " + std::to_string(k));
        const Phase& p = steps[k].phase;
        ASSERT_TRUE(p.log(*rig.journal)) << rig.journal->error();
        EXPECT_EQ(rig.cells(), steps[k].cells);
        EXPECT_EQ(rig.slot_magic(k), magic(p.held.empty() ? "VELKREC4" : "VELKREC5"));
        const std::unique_ptr<Journal> back = rig.reopen();
        ASSERT_TRUE(back);
        EXPECT_EQ(back->last().held, p.held);
        EXPECT_EQ(back->last().dest, p.dest);
        EXPECT_EQ(back->last().contents, p.contents());
        const RecordedGroup g = back->newest_group();
        EXPECT_EQ(g.image.held, p.held);
    }
    const std::unique_ptr<Journal> back = rig.reopen();
    EXPECT_TRUE(back->last().held_at.empty());
}

// A held content written to its destination at last is named by its cell
// there too, and the cell stays its own while that record is the newest.
TEST(HeldArea, AContentWrittenFromItsCellIsNamedThereAndItsCellKept) {
    HeldRig rig;
    ASSERT_TRUE(rig.journal);
    struct Step {
        Phase phase;
        uint64_t cells;
        std::vector<uint32_t> named_dests;  // indexes into dest
    };
    const std::vector<Step> steps = {
        {{{}, {100, 101}, 40, 0}, 2, {}},
        {{{10}, {101}, 40, 1, 0, {100}}, 2, {0}},
        // 102 may not take 100's cell: the newest record names it for 10.
        {{{11}, {102}, 40, 2, 0, {101}}, 3, {0}},
        {{{}, {103}, 40, 3}, 3, {}},
        // A content it never held stays in the record; of another batch too.
        {{{12, 13}, {}, 40, 4, 0, {103, 104}}, 3, {0}},
        {{{14}, {}, 60, 0, 0, {103}}, 3, {}},
    };
    for (size_t k = 0; k < steps.size(); ++k) {
        SCOPED_TRACE("phase " + std::to_string(k));
        const Phase& p = steps[k].phase;
        ASSERT_TRUE(p.log(*rig.journal)) << rig.journal->error();
        EXPECT_EQ(rig.cells(), steps[k].cells);
        const std::unique_ptr<Journal> back = rig.reopen();
        ASSERT_TRUE(back);
        std::vector<uint32_t> named;
        for (const auto& d : back->last().dest_at) named.push_back(d.index);
        EXPECT_EQ(named, steps[k].named_dests);
        EXPECT_EQ(back->last().dest, p.dest);
        EXPECT_EQ(back->last().contents, p.contents());
    }
}

TEST(HeldArea, AnotherBatchFramesItsContentsAgainAndAChangedContentIsFramedAnew) {
    HeldRig rig;
    ASSERT_TRUE(rig.journal);
    ASSERT_TRUE((Phase{{10}, {100}, 40, 0}).log(*rig.journal));
    // The same cluster of the next batch holds another content.
    ASSERT_TRUE((Phase{{11}, {100}, 60, 0}).log(*rig.journal));
    EXPECT_EQ(rig.cells(), 2u);
    // And of the same batch, a content whose checksum differs: the cell
    // the newest record names stays, the new frame takes the first batch's.
    const Phase changed{{12}, {100}, 60, 1, 5};
    ASSERT_TRUE(changed.log(*rig.journal));
    EXPECT_EQ(rig.cells(), 2u);
    EXPECT_EQ(rig.reopen()->last().held_at.at(0).at, rig.base);
    const std::unique_ptr<Journal> back = rig.reopen();
    EXPECT_EQ(back->last().contents, changed.contents());
}

TEST(HeldArea, AFat16RunHoldsItsContentsInItsRecordsAsBefore) {
    HeldRig rig(false);
    ASSERT_TRUE(rig.journal);
    const Phase p{{10}, {100, 101}, 40, 0};
    ASSERT_TRUE(p.log(*rig.journal));
    EXPECT_EQ(rig.store.files.at(kPath)->bytes.size(), rig.base) << "no held area";
    EXPECT_EQ(rig.slot_magic(0), magic("VELKREC3"));
    EXPECT_EQ(rig.reopen()->last().contents, p.contents());
}

// A cut while the next phase's record is written: its new frames may be on
// the file, even durable, but without its commit the record before is the
// newest, and every cell that one names is whole.
TEST(HeldArea, ACutBeforeTheCommitLeavesTheRecordBeforeWhole) {
    const Phase first{{10}, {100, 101}, 40, 0}, second{{11}, {101, 102}, 40, 1}, third{{}, {102, 103, 104}, 40, 2};
    // How many of the third phase's writes reach the file: none, one of its
    // two new frames, both (made durable, its commit not written).
    for (long writes : {0L, 1L, 2L}) {
        SCOPED_TRACE(writes);
        HeldRig rig;
        ASSERT_TRUE(rig.journal);
        ASSERT_TRUE(first.log(*rig.journal));
        ASSERT_TRUE(second.log(*rig.journal));
        rig.store.files.at(kPath)->writes_left = writes;
        EXPECT_FALSE(third.log(*rig.journal));
        rig.store.lose_unflushed();
        rig.store.files.at(kPath)->writes_left = -1;
        const std::unique_ptr<Journal> back = rig.reopen();
        ASSERT_TRUE(back);
        EXPECT_EQ(back->last().seq, 1u);
        EXPECT_EQ(back->last().contents, second.contents());
        // Finished, the run goes on from there: the third phase's frames
        // keep off the cells the second names.
        ASSERT_TRUE(third.log(*back)) << back->error();
        EXPECT_EQ(rig.reopen()->last().contents, third.contents());
    }
}

TEST(HeldArea, AHeldFrameThatIsNotWholeMakesTheRecordUnusable) {
    struct Damage {
        const char* name;
        size_t at;  // into the first cell
    };
    for (const Damage& d : {Damage{"magic", 0}, Damage{"nonce", 16}, Damage{"cluster", 24}, Damage{"content", 100},
                            Damage{"checksum", static_cast<size_t>(held_cell_bytes(kCluster) - 1)}}) {
        SCOPED_TRACE(d.name);
        HeldRig rig;
        ASSERT_TRUE(rig.journal);
        ASSERT_TRUE((Phase{{10}, {100, 101}, 40, 0}).log(*rig.journal));
        rig.store.files.at(kPath)->bytes[rig.base + d.at] ^= 0x40;
        rig.reopen(Journal::Found::damaged);
    }
    // A file cut inside the held area.
    HeldRig rig;
    ASSERT_TRUE(rig.journal);
    ASSERT_TRUE((Phase{{10}, {100, 101}, 40, 0}).log(*rig.journal));
    rig.store.files.at(kPath)->bytes.resize(rig.base + held_cell_bytes(kCluster) + 10);
    rig.reopen(Journal::Found::damaged);
}

TEST(HeldArea, ReferencesOutsideTheHeldAreaAreRefusedBeforeTheyAreRead) {
    JournalHeader h = header_for(true);
    h.slot_base = 8192;
    const uint64_t base = held_area_base(h), cell = held_cell_bytes(kCluster);
    const uint64_t file = base + 4 * cell;
    JournalRecord sound;
    sound.wide = true;
    sound.cluster_bytes = kCluster;
    sound.dest = {5, 8};
    sound.held = {6, 7};
    sound.held_at = {{base, 1}, {base + 3 * cell, 2}};
    sound.dest_at = {{1, 9, {base + cell, 3}}};
    sound.contents.assign(kCluster, 0);  // the first destination's
    EXPECT_EQ(held_refs_misfit(sound, h, file), "");
    struct Case {
        const char* name;
        void (*change)(JournalRecord&, uint64_t base, uint64_t cell);
    };
    const Case cases[] = {
        {"one_reference_short", [](JournalRecord& r, uint64_t, uint64_t) { r.held_at.pop_back(); }},
        {"before_the_area", [](JournalRecord& r, uint64_t b, uint64_t) { r.held_at[0].at = b - 1; }},
        {"inside_a_cell", [](JournalRecord& r, uint64_t b, uint64_t) { r.held_at[1].at = b + 17; }},
        {"past_the_end", [](JournalRecord& r, uint64_t b, uint64_t c) { r.held_at[1].at = b + 4 * c; }},
        {"far_past_the_end", [](JournalRecord& r, uint64_t, uint64_t) { r.held_at[1].at = UINT64_MAX - 3; }},
        {"destination_past_the_last", [](JournalRecord& r, uint64_t, uint64_t) { r.dest_at[0].index = 2; }},
        {"destination_outside_the_area", [](JournalRecord& r, uint64_t b, uint64_t) { r.dest_at[0].ref.at = b - 4; }},
        {"destination_named_twice",
         [](JournalRecord& r, uint64_t, uint64_t) {
             r.dest_at.push_back(r.dest_at[0]);
             r.dest.push_back(10);
         }},
        {"contents_of_every_destination",
         [](JournalRecord& r, uint64_t, uint64_t) { r.contents.resize(2 * kCluster); }},
        {"no_cluster_size", [](JournalRecord& r, uint64_t, uint64_t) { r.cluster_bytes = 0; }},
        {"huge_clusters", [](JournalRecord& r, uint64_t, uint64_t) { r.cluster_bytes = 0x80000000u; }},
        {"more_than_a_slot",
         [](JournalRecord& r, uint64_t, uint64_t) {
             r.held.assign(100000, 6);
             r.held_at.assign(100000, r.held_at[0]);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JournalRecord r = sound;
        c.change(r, base, cell);
        EXPECT_NE(held_refs_misfit(r, h, file), "");
    }
}

TEST(HeldArea, RecordsOfTheFifthKindHoldTheirReferencesAndCountsAreHeldAgainstTheFrame) {
    JournalRecord r;
    r.wide = true;
    r.nonce = 5;
    r.seq = 3;
    r.key = GroupKey{40, PHASE_BATCH, 2};
    r.cluster_bytes = 4;
    r.dest = {0x00123456};
    r.held = {0x00ABCDEF, 7};
    r.held_at = {{0x1000, 0xAAAAAAAA}, {0x2000, 0xBBBBBBBB}};
    r.contents = {1, 2, 3, 4};
    const std::vector<uint8_t> frame = encode_record(r);
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 8), magic("VELKREC5"));
    JournalRecord back;
    ASSERT_TRUE(decode_record(frame, back));
    EXPECT_TRUE(back.wide);
    EXPECT_EQ(back.held, r.held);
    EXPECT_EQ(back.held_at, r.held_at);
    EXPECT_EQ(back.contents, r.contents) << "the destinations' contents alone";
    // Holding the held contents besides, or lacking the destinations', it
    // is no record of that kind.
    for (const std::vector<uint8_t>& contents : {std::vector<uint8_t>(12, 9), std::vector<uint8_t>{}}) {
        JournalRecord other = r;
        other.contents = contents;
        EXPECT_FALSE(decode_record(encode_record(other), back));
    }
}

}  // namespace
}  // namespace velk::test
