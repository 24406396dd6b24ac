/*
 * Drives the in-memory journal store through its file handles, then reaches behind them to damage
 * bytes, arrange failures and read counters. This works because a handle and the store's map share
 * one MemoryJournal, so a change made on either side shows on the other.
 */
#include "support/memory_journal_store.h"

#include <gtest/gtest.h>

namespace velk::test {
namespace {

TEST(MemoryJournalStore, KeepsWrittenAndFlushedBytesApart) {
    MemoryJournalStore store;
    std::string why;
    std::unique_ptr<JournalFile> f = store.create("/j", why);
    ASSERT_NE(f, nullptr);
    const std::string a = "first", b = "second";
    ASSERT_TRUE(f->write(0, a.data(), a.size()));
    ASSERT_TRUE(f->flush());
    ASSERT_TRUE(f->write(a.size(), b.data(), b.size()));
    EXPECT_EQ(f->size(), a.size() + b.size());
    std::string back(b.size(), '\0');
    ASSERT_TRUE(f->read(a.size(), back.data(), back.size()));
    EXPECT_EQ(back, b);
    // The file holds 11 bytes, and 6 bytes from offset 6 would need 12: the read is refused, not
    // shortened.
    EXPECT_FALSE(f->read(a.size() + 1, back.data(), back.size()));
    // Only "first" had been flushed, so the size falls from 11 to 5.
    store.lose_unflushed();
    EXPECT_EQ(f->size(), a.size()) << "the handle sees what survived";
    const MemoryJournal& counts = *store.files.at("/j");
    EXPECT_EQ(counts.writes, 2);
    EXPECT_EQ(counts.flushes, 1);
    // The refused read counts too, as the counter goes up before the range check.
    EXPECT_EQ(counts.reads, 2);
}

TEST(MemoryJournalStore, BytesCanBeDamagedInPlace) {
    MemoryJournalStore store;
    std::string why;
    std::unique_ptr<JournalFile> f = store.create("/j", why);
    const uint8_t record[4] = {1, 2, 3, 4};
    ASSERT_TRUE(f->write(0, record, 4));
    store.bytes("/j")[2] ^= 0xFF;
    store.bytes("/j").resize(3);  // a torn tail
    uint8_t back[3] = {};
    ASSERT_TRUE(f->read(0, back, 3));
    EXPECT_EQ(back[2], 3 ^ 0xFF);
    EXPECT_EQ(f->size(), 3u);
}

TEST(MemoryJournalStore, FailuresOnDemand) {
    MemoryJournalStore store;
    std::string why;
    // A missing file gives null with an empty reason, which sets it apart from an open that
    // failed.
    EXPECT_EQ(store.open_existing("/j", why), nullptr);
    EXPECT_EQ(why, "");
    store.create_error = "Read-only file system";
    EXPECT_EQ(store.create("/j", why), nullptr);
    EXPECT_EQ(why, "Read-only file system");
    EXPECT_FALSE(store.exists("/j"));
    store.create_error.clear();
    std::unique_ptr<JournalFile> f = store.create("/j", why);
    ASSERT_NE(f, nullptr);
    // The flags belong to the MemoryJournal that create has just made, so they can be set only
    // after it.
    store.files.at("/j")->fail_write = true;
    store.files.at("/j")->fail_flush = true;
    store.files.at("/j")->fail_truncate = true;
    EXPECT_FALSE(f->write(0, "x", 1));
    EXPECT_FALSE(f->flush());
    EXPECT_FALSE(f->truncate(0));
    store.open_error = "Permission denied";
    EXPECT_EQ(store.open_existing("/j", why), nullptr);
    EXPECT_EQ(why, "Permission denied");
    store.fail_remove = true;
    EXPECT_FALSE(store.remove("/j"));
    EXPECT_TRUE(store.exists("/j"));
    store.fail_remove = false;
    EXPECT_TRUE(store.remove("/j"));
    EXPECT_FALSE(store.exists("/j"));
    // Each total includes one call that was made to fail or found nothing.
    EXPECT_EQ(store.creates, 2);
    EXPECT_EQ(store.opens, 2);
    EXPECT_EQ(store.removes, 2);
}

}  // namespace
}  // namespace velk::test
