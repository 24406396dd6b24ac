/*
 * Writes directory tables to a small volume in memory and compares the drive's bytes with an image
 * packed by hand. Entries go into the table one directory after another, finish follows the last
 * of them, and write_all_dirs or write_dir then works from the table and the FAT. Where it
 * matters, areas are filled with a marker byte beforehand, so the bytes tell a written cluster
 * from one left alone; the operation log shows flushes and where writes went.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "disk/disk.h"
#include "support/small_volume.h"

namespace velk::test {
namespace {

DirEntry named(const std::string& name, uint8_t attr, uint16_t first) {
    return SmallVolume::make_entry(name, attr, first, attr & 0x10 ? 0 : 1);
}

std::vector<uint8_t> slots(SmallVolume& v, uint32_t sector, uint32_t count) {
    // Reads the drive's memory and returns a copy, so a value taken before a write can be compared
    // after it.
    const uint8_t* p = v.drive().bytes.data() + static_cast<size_t>(sector) * 512;
    return {p, p + static_cast<size_t>(count) * 512};
}

// The expected form of a directory: 32-byte entries without gaps, then zeros. The entries must
// fit, as nothing checks their number against bytes.
std::vector<uint8_t> packed(const std::vector<DirEntry>& entries, size_t bytes) {
    std::vector<uint8_t> out(bytes, 0);
    for (size_t k = 0; k < entries.size(); ++k) std::copy(entries[k].begin(), entries[k].end(), out.begin() + k * 32);
    return out;
}

TEST(WriteAllDirs, RootIsCompactedAndZeroFilled) {
    // 14 root sectors: 224 slots; on disk 8 slots were used, 3 of them deleted.
    SmallVolume v(20, 1, 14);
    uint8_t* root = v.drive().bytes.data() + v.ctx.dpb.Sta_Dir * 512u;
    // With the marker in place, the zeros after the five entries, 7168 - 160 = 7008 bytes, must
    // come from the write itself.
    std::memset(root, 0x77, 14 * 512);
    std::vector<DirEntry> live;
    for (int k = 0; k < 5; ++k) {
        live.push_back(named(std::string("FILE") + char('A' + k) + "   TXT", 0x20, static_cast<uint16_t>(2 + k)));
        v.add_entry(live.back());
    }
    v.finish(false);
    ASSERT_EQ(write_all_dirs(v.ctx), 0);
    EXPECT_EQ(slots(v, v.ctx.dpb.Sta_Dir, 14), packed(live, 14 * 512));
    EXPECT_GE(v.dos.resets, 1);
}

// Root: A, SUB (3 clusters 5 -> 9 -> 7); SUB: ".", "..", X; plus an empty dir E (cluster 8).
struct Tree {
    SmallVolume v{12, 2};  // two sectors per cluster: 32 slots per cluster
    std::vector<DirEntry> root, sub, empty;
    Tree() {
        root = {named("A       TXT", 0x20, 2), named("SUB        ", 0x10, 5), named("E          ", 0x10, 8)};
        sub = {named(".          ", 0x10, 5), named("..         ", 0x10, 0), named("X       TXT", 0x20, 3)};
        empty = {named(".          ", 0x10, 8), named("..         ", 0x10, 0)};
        // The table holds the root at 0 to 2, SUB at 3 to 5 and E at 6 and 7. The tests below use
        // these indices: entry 1 is SUB, entry 3 its ".".
        for (auto* block : {&root, &sub, &empty})
            for (auto& e : *block) v.add_entry(e);
        auto& fat = v.ctx.tbl.fat_img;
        fat[2] = fat[3] = fat[8] = v.ctx.tbl.end_mark;
        // The chain runs out of order, so a writer that took neighbouring clusters instead of
        // links would fail.
        fat[5] = 9;
        fat[9] = 7;
        fat[7] = v.ctx.tbl.end_mark;
        v.finish(false);
        for (uint16_t c = 2; c <= v.ctx.dpb.Max_Clu; ++c) std::memset(v.cluster_data(c), 0x66, 1024);
    }
    std::vector<uint8_t> cluster(uint16_t c) { return slots(v, v.cluster_sector(c), 2); }
};

TEST(WriteAllDirs, SubdirectoryChainIsRewrittenWhole) {
    Tree t;
    const auto fat_before = t.v.ctx.tbl.fat_img;
    ASSERT_EQ(write_all_dirs(t.v.ctx), 0);
    EXPECT_EQ(slots(t.v, t.v.ctx.dpb.Sta_Dir, 1), packed(t.root, 512));
    EXPECT_EQ(t.cluster(5), packed(t.sub, 1024));
    // SUB's three entries fill 96 bytes of cluster 5. The rest of the chain must be zeroed too,
    // since a subdirectory is read to its chain's end and old bytes there would load as entries.
    EXPECT_EQ(t.cluster(9), std::vector<uint8_t>(1024, 0));
    EXPECT_EQ(t.cluster(7), std::vector<uint8_t>(1024, 0));
    EXPECT_EQ(t.cluster(8), packed(t.empty, 1024)) << "an empty directory is its . and ..";
    EXPECT_EQ(t.cluster(2), std::vector<uint8_t>(1024, 0x66)) << "files are not touched";
    EXPECT_EQ(t.v.ctx.tbl.fat_img, fat_before);
}

// The whole tree is flushed once, after its last write: every directory
// reaches the medium, without a flush to stable storage per directory.
TEST(WriteAllDirs, OneDiskResetAfterTheLastDirectory) {
    Tree t;
    t.v.dos.log.clear();
    ASSERT_EQ(write_all_dirs(t.v.ctx), 0);
    ASSERT_FALSE(t.v.dos.log.empty());
    size_t flushes = 0;
    for (const auto& op : t.v.dos.log) flushes += op.kind == 'f';
    EXPECT_EQ(flushes, 1u);
    EXPECT_EQ(t.v.dos.log.back().kind, 'f');
    // A directory written on its own still ends with its reset.
    t.v.dos.log.clear();
    // E by itself: first cluster 8, two entries, from table index 6.
    ASSERT_EQ(write_dir(t.v.ctx, SmallVolume::DRIVE, 8, 2, 6), 0);
    EXPECT_EQ(t.v.dos.log.back().kind, 'f');
}

TEST(WriteAllDirs, MovedSubdirectoryIsWrittenToItsNewChain) {
    Tree t;
    // The relocation moved SUB to 10 -> 11 -> 4 and fixed its entries.
    auto& fat = t.v.ctx.tbl.fat_img;
    fat[5] = fat[9] = fat[7] = 0;
    fat[10] = 11;
    fat[11] = 4;
    fat[4] = t.v.ctx.tbl.end_mark;
    // SUB's entry in the root and SUB's own "." both name its first cluster, so both change.
    for (uint16_t i : {1, 3}) {
        DirEntry e = t.v.entry(i);
        set_entry_first_cluster(e, 10);
        put_entry(t.v.ctx, i, e);
    }
    set_entry_first_cluster(t.sub[0], 10);
    ASSERT_EQ(write_all_dirs(t.v.ctx), 0);
    EXPECT_EQ(t.cluster(10), packed(t.sub, 1024));
    EXPECT_EQ(t.cluster(11), std::vector<uint8_t>(1024, 0));
    EXPECT_EQ(t.cluster(4), std::vector<uint8_t>(1024, 0));
    EXPECT_EQ(t.cluster(5), std::vector<uint8_t>(1024, 0x66)) << "the old place is left alone";
}

TEST(WriteAllDirs, AFailedWriteStopsThatDirectoryOnlyAndIsReported) {
    Tree t;
    // Cluster 9 is the second of 5, 9, 7: the first is already written when the write fails.
    t.v.drive().fail_write.insert(t.v.cluster_sector(9));
    EXPECT_EQ(write_all_dirs(t.v.ctx), -1);
    EXPECT_EQ(t.cluster(5), packed(t.sub, 1024));
    EXPECT_EQ(t.cluster(7), std::vector<uint8_t>(1024, 0x66)) << "the rest of SUB is not written";
    EXPECT_EQ(t.cluster(8), packed(t.empty, 1024)) << "the next directory still is";
}

struct RefuseCase {
    const char* name;
    std::vector<DirBlock> loaded;  // what the loader recorded
    uint16_t sub_dot_first;        // first cluster in SUB's "." entry
    bool root_written, sub_written;
};
std::ostream& operator<<(std::ostream& os, const RefuseCase& c) { return os << c.name; }

class WriteAllDirsRefuses : public ::testing::TestWithParam<RefuseCase> {};

TEST_P(WriteAllDirsRefuses, ABlockThatIsNotTheLoadedOne) {
    const RefuseCase& rc = GetParam();
    Tree t;
    t.v.ctx.tbl.loaded_blocks = rc.loaded;
    // Entry 3 is SUB's "."; in the first three cases this puts back the 5 it already holds.
    DirEntry dot = t.v.entry(3);
    set_entry_first_cluster(dot, rc.sub_dot_first);
    put_entry(t.v.ctx, 3, dot);
    const auto root_before = slots(t.v, t.v.ctx.dpb.Sta_Dir, 1);
    // Success needs both directories written; a refused one makes the result -1.
    EXPECT_EQ(write_all_dirs(t.v.ctx), rc.root_written && rc.sub_written ? 0 : -1);
    EXPECT_EQ(slots(t.v, t.v.ctx.dpb.Sta_Dir, 1) != root_before, rc.root_written);
    EXPECT_EQ(t.cluster(5) != std::vector<uint8_t>(1024, 0x66), rc.sub_written);
}

// The table cuts into 3, 3 and 2 entries. A record with 4 for the root stops everything; one with
// 2 for SUB stops SUB but not the root before it. The last two cases have no record, so the
// refusal comes from "." itself: 0 and 1 are not data clusters.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteAllDirsRefuses,
    ::testing::Values(
        RefuseCase{"matching_load_is_written", {{0, 3, 0}, {3, 3, 5}, {6, 2, 8}}, 5, true, true},
        RefuseCase{"root_cut_differs_nothing_written", {{0, 4, 0}, {4, 2, 5}, {6, 2, 8}}, 5, false, false},
        RefuseCase{"sub_cut_differs", {{0, 3, 0}, {3, 2, 5}, {5, 3, 8}}, 5, true, false},
        RefuseCase{"dot_names_cluster_zero", {}, 0, true, false},
        RefuseCase{"dot_names_cluster_one", {}, 1, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriteAllDirs, NoSubdirectoriesMeansOneRootBlock) {
    SmallVolume v(10);
    std::vector<DirEntry> live{named("ONLY    TXT", 0x20, 2), named("TWO     TXT", 0x20, 3)};
    for (auto& e : live) v.add_entry(e);
    v.finish(false);
    ASSERT_EQ(write_all_dirs(v.ctx), 0);
    EXPECT_EQ(slots(v, v.ctx.dpb.Sta_Dir, 1), packed(live, 512));
    int data_writes = 0;
    for (auto& op : v.dos.log)
        if (op.kind == 'w' && op.sector >= v.ctx.dpb.Sta_Dat) ++data_writes;
    EXPECT_EQ(data_writes, 0);
}

TEST(WriteDir, MoreEntriesThanSlotsIsAFailure) {
    SmallVolume v(10);  // 16 root slots
    for (int k = 0; k < 17; ++k) v.add_entry(named("F" + std::to_string(100 + k) + "    TXT", 0x20, 2));
    v.finish(false);
    // First cluster 0 means the root; 17 entries cannot go into 512 / 32 = 16 slots.
    EXPECT_EQ(write_dir(v.ctx, SmallVolume::DRIVE, 0, 17, 0), -1);
}

}  // namespace
}  // namespace velk::test
