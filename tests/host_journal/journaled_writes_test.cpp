// The journal's layer over the relocation's writes: each group recorded
// before its first write (unless the journal holds it already), failed and
// replaced writes noted for the next record, and the drive flushed once a
// data batch's group is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_journal/journaled_writes.h"
#include "support/memory_journal_store.h"

namespace velk::test {
namespace {

// Runs JournaledWrites between a list that notes each call passed down and a real Journal kept in
// a memory store. A test begins a group, sends its writes and commits it, then looks at two
// things: the calls the list received, in order, and the newest record, found by opening the store
// again. A group's record has to be stored before its begin goes down. Failures met while writing
// show up only in the record of the group begun next.
constexpr const char* kPath = "/j";
// One sector to a cluster, matching the header's sector size, so a buffer for n clusters is n *
// 512 bytes.
constexpr uint32_t kCluster = 512;

// The plain interface's calls, in order; cluster 13 cannot be written.
class CallList : public GroupWrites {
public:
    // The comma notes the call and then yields true. The phase goes in as its number, so the
    // expected lists read "begin 0" for a checkpoint, "begin 1" for a batch and "begin 2" for the
    // final write-back.
    bool begin(const WriteGroup& g) override { return note("begin " + std::to_string(g.key.phase)), true; }
    bool write_runs(const std::vector<ClusterNo>&, const std::vector<const uint8_t*>&, bool) override {
        return note("runs"), true;
    }
    // A refused write is noted too, so the list shows what was attempted, not what succeeded.
    int write_cluster(ClusterNo c, const uint8_t*) override { return note("cluster"), c == 13 ? -1 : 0; }
    // The second cluster is the one written to, so 13 fails here as a target, whatever it
    // replaces.
    int write_replacement(ClusterNo, ClusterNo c, const uint8_t*) override {
        return note("replacement"), c == 13 ? -1 : 0;
    }
    int write_sectors(uint32_t, uint16_t, const uint8_t*) override { return note("sectors"), 0; }
    void flush() override { note("flush"); }
    void commit() override { note("commit"); }
    std::vector<std::string> calls;

private:
    void note(std::string call) { calls.push_back(std::move(call)); }
};

struct Layer {
    MemoryJournalStore store;
    std::unique_ptr<Journal> journal;
    CallList inner;
    // Declared last and so destroyed first, before the list and the journal it was built on.
    std::unique_ptr<JournaledWrites> writes;
    Layer() {
        JournalHeader h;
        h.nonce = 0x0102030405060708ull;
        h.sector_size = 512;
        h.boot.assign(512, 0xEB);
        h.slot_size = journal_slot_size(8, kCluster);
        std::string why;
        journal = Journal::create(store, kPath, h, why);
        // An EXPECT, since gtest's ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_TRUE(journal) << why;
        writes = std::make_unique<JournaledWrites>(inner, *journal);
    }
    // The newest record, as a finish finds it.
    JournalRecord newest() {
        // Opening the store afresh compares what was really stored, not what the writing journal
        // remembers. A failed open gives a default record, so the caller's comparisons still run
        // without a null pointer.
        std::unique_ptr<Journal> back;
        std::string why;
        EXPECT_EQ(Journal::open(store, kPath, back, why), Journal::Found::pending) << why;
        return back ? back->last() : JournalRecord{};
    }
    // Creating the journal may count here as well, so tests compare against a count taken just
    // before the step they look at.
    int journal_writes() { return store.files.at(kPath)->writes; }
};

TEST(JournaledWrites, RecordsABatchBeforeItsWritesAndFlushesAfterThem) {
    Layer l;
    const std::vector<uint8_t> contents(2 * kCluster, 0x5A);
    // The image holds a bare pointer into the contents, which must outlive every use of it. Its
    // first step, 4, is also the step in the group's key.
    const BatchImage image{.first_step = 4, .steps = 2, .dest = {20, 21}, .contents = contents.data(),
                           .cluster_bytes = kCluster};
    const int before = l.journal_writes();
    ASSERT_TRUE(l.writes->begin(WriteGroup{.key = {4, PHASE_BATCH}, .image = &image}));
    EXPECT_GT(l.journal_writes(), before) << "recorded before the first write";
    EXPECT_TRUE(l.writes->write_runs({20, 21}, {contents.data(), contents.data() + kCluster}, true));
    // The refusal comes back to the caller unchanged, and the layer remembers cluster 13 for the
    // next record.
    EXPECT_EQ(l.writes->write_cluster(13, contents.data()), -1);
    EXPECT_EQ(l.writes->write_replacement(13, 30, contents.data()), 0);
    // A replacement that fails leaves no pair behind: the next record has 13 to 30 but nothing for
    // 21.
    EXPECT_EQ(l.writes->write_replacement(21, 13, contents.data()), -1);
    l.writes->commit();
    // The commit goes down first and the flush follows it, added by the layer, as the test itself
    // never calls flush.
    EXPECT_EQ(l.inner.calls, (std::vector<std::string>{"begin 1", "runs", "cluster", "replacement", "replacement",
                                                       "commit", "flush"}));
    // The failures alone have written no record: the newest is still the batch's own.
    EXPECT_EQ(l.newest().key, (GroupKey{4, PHASE_BATCH}));
    // The next record carries what failed, and where its content went.
    ASSERT_TRUE(l.writes->begin(WriteGroup{.key = {6, PHASE_CHECKPOINT}}));
    const JournalRecord r = l.newest();
    EXPECT_EQ(r.key, (GroupKey{6, PHASE_CHECKPOINT}));
    // Cluster 13 was refused twice, once as a destination and once as a replacement's target, yet
    // it is listed once.
    EXPECT_EQ(r.failed, (std::vector<ClusterNo>{13}));
    EXPECT_EQ(r.replaced, (std::vector<std::pair<ClusterNo, ClusterNo>>{{13, 30}}));
}

TEST(JournaledWrites, ARecordedGroupIsWrittenAgainWithoutANewRecord) {
    Layer l;
    const std::vector<uint8_t> contents(kCluster, 0x11);
    const BatchImage image{.first_step = 0, .steps = 1, .dest = {9}, .contents = contents.data(),
                           .cluster_bytes = kCluster};
    const int before = l.journal_writes();
    // With recorded set the layer skips only the journal. The group is still begun below, and its
    // commit still ends in a flush.
    ASSERT_TRUE(l.writes->begin(WriteGroup{.key = {0, PHASE_BATCH}, .image = &image, .recorded = true}));
    EXPECT_EQ(l.journal_writes(), before);
    l.writes->commit();
    EXPECT_EQ(l.inner.calls, (std::vector<std::string>{"begin 1", "commit", "flush"}));
}

// A checkpoint's own write-back ends with its flush, and the final
// write-back's is the run's end: neither group adds one.
TEST(JournaledWrites, CheckpointsAndTheFinalWriteBackAreRecordedButNotFlushedAgain) {
    Layer l;
    ASSERT_TRUE(l.writes->begin(WriteGroup{.key = {3, PHASE_CHECKPOINT}}));
    EXPECT_EQ(l.newest().key, (GroupKey{3, PHASE_CHECKPOINT}));
    // The list never looks at the data, so a null pointer will do.
    EXPECT_EQ(l.writes->write_sectors(1, 2, nullptr), 0);
    l.writes->flush();
    l.writes->commit();
    // paths and aborted are set on the group and must come back from its stored record.
    ASSERT_TRUE(l.writes->begin(WriteGroup{.key = {3, PHASE_FINAL}, .paths = 7, .aborted = true}));
    l.writes->commit();
    const JournalRecord r = l.newest();
    EXPECT_EQ(r.key, (GroupKey{3, PHASE_FINAL}));
    EXPECT_EQ(r.paths, 7u);
    EXPECT_TRUE(r.aborted);
    // The one flush is the test's own call, before the first commit; neither commit is followed by
    // another.
    EXPECT_EQ(l.inner.calls, (std::vector<std::string>{"begin 0", "sectors", "flush", "commit", "begin 2", "commit"}));
}

TEST(JournaledWrites, AGroupThatCannotBeRecordedIsNeverBegunBelow) {
    Layer l;
    // Set only now, because creating the journal in the constructor needs its writes to succeed.
    l.store.files.at(kPath)->fail_write = true;
    EXPECT_FALSE(l.writes->begin(WriteGroup{.key = {0, PHASE_CHECKPOINT}}));
    const std::vector<uint8_t> contents(kCluster, 0x22);
    const BatchImage image{.steps = 1, .dest = {9}, .contents = contents.data(), .cluster_bytes = kCluster};
    EXPECT_FALSE(l.writes->begin(WriteGroup{.key = {0, PHASE_BATCH}, .image = &image}));
    EXPECT_FALSE(l.writes->begin(WriteGroup{.key = {0, PHASE_BATCH}})) << "a batch without its image";
    // Not even a begin came through, so the layer below never holds a group that the journal
    // lacks.
    EXPECT_TRUE(l.inner.calls.empty());
}

TEST(JournaledWrites, ABatchThatWritesTheTablesSaysSoInEveryLaterRecord) {
    Layer l;
    ASSERT_TRUE(l.writes->begin(WriteGroup{.key = {0, PHASE_CHECKPOINT}}));
    const std::vector<uint8_t> contents(kCluster, 0x33);
    const BatchImage image{.steps = 1, .dest = {9}, .contents = contents.data(), .cluster_bytes = kCluster};
    // The group's writes_tables becomes metadata_written in this batch's own record, which is
    // stored before any table write could follow.
    ASSERT_TRUE(l.writes->begin(WriteGroup{.key = {0, PHASE_BATCH}, .image = &image, .writes_tables = true}));
    EXPECT_TRUE(l.newest().metadata_written);
}

}  // namespace
}  // namespace velk::test
