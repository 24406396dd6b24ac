/*
 * Builds small FAT volumes in memory, runs the directory load over them and checks the flat entry
 * table and the block records it leaves. A test writes directory slots and FAT links separately,
 * then hands the finished bytes to a DiskRun; load prepares it, reads the FAT and then the
 * directories, in that order, as the walk follows the FAT's links. The rest covers where a
 * directory ends, the room the table has, damaged trees that must be refused, and next_cluster by
 * itself.
 */
#include <gtest/gtest.h>

#include <functional>

#include "support/disk_run.h"
#include "support/mini_volume.h"

namespace velk::test {
namespace {

constexpr uint8_t kDir = 0x10;
constexpr uint8_t kFile = 0x20;

MiniGeometry small_geometry() {
    MiniGeometry g;
    g.root_entries = 32;  // two root sectors of 16 slots
    // Data clusters are numbered from 2, so these run from 2 to 201, and 202 is the first beyond
    // them.
    g.clusters = 200;
    g.sectors_per_fat = 2;
    return g;
}

// A subdirectory at cluster c with "." and ".." and the given slots after.
void make_dir(MiniVolume& v, uint16_t c, uint16_t parent) {
    // Fills slots only: the caller starts its own entries at slot 2 and links c in the FAT itself.
    // A parent of 0 stands for the root.
    MiniVolume::slot(v.dir_slot(c, 0), ".          ", kDir, c);
    MiniVolume::slot(v.dir_slot(c, 1), "..         ", kDir, parent);
}

// The tree of the load-order example: root A, D1, B, D2; D1 holds X and D3;
// D3 holds Y; D2 holds Z. Deleted slots sit between live ones.
MiniVolume example_volume() {
    MiniVolume v(small_geometry());
    v.format_fat();
    MiniVolume::slot(v.root_slot(0), "A       TXT", kFile, 20, 10);
    MiniVolume::slot(v.root_slot(1), "D1         ", kDir, 10);
    MiniVolume::slot(v.root_slot(2), "GONE    TXT", kFile, 21, 10);
    // Deletes the entry by its first name byte, so it must follow the call that writes the name.
    v.root_slot(2)[0] = 0xE5;
    MiniVolume::slot(v.root_slot(3), "B       TXT", kFile, 22, 10);
    MiniVolume::slot(v.root_slot(4), "D2         ", kDir, 11);
    make_dir(v, 10, 0);
    MiniVolume::slot(v.dir_slot(10, 2), "X       TXT", kFile, 23, 10);
    // Points to D3's cluster 12, so entering it would load that directory twice.
    MiniVolume::slot(v.dir_slot(10, 3), "OLD        ", kDir, 12);
    v.dir_slot(10, 3)[0] = 0xE5;  // a deleted directory is not entered
    MiniVolume::slot(v.dir_slot(10, 4), "D3         ", kDir, 12);
    make_dir(v, 12, 10);
    MiniVolume::slot(v.dir_slot(12, 2), "Y       TXT", kFile, 24, 10);
    make_dir(v, 11, 0);
    MiniVolume::slot(v.dir_slot(11, 2), "Z       TXT", kFile, 25, 10);
    for (uint16_t c : {10, 11, 12, 20, 22, 23, 24, 25}) v.chain({c});
    return v;
}

std::string name_of(const DirEntry& e) {
    std::string n(e.begin(), e.begin() + 11);
    while (!n.empty() && n.back() == ' ') n.pop_back();
    return n;
}

std::vector<std::string> names(DiskRun& run) {
    std::vector<std::string> out;
    for (uint16_t i = 0; i < run.ctx.tbl.dir_count; ++i) out.push_back(name_of(run.entry(i)));
    return out;
}

int load(DiskRun& run, uint16_t dir_max = 1000) {
    // -2 tells a failed preparation from the -1 that the tests expect of load_all_dirs, so a
    // broken setup does not pass as a refusal.
    if (!run.prepare(dir_max) || load_fat(run.ctx, 2) < 0) return -2;
    return load_all_dirs(run.ctx);
}

TEST(DirLoad, FlatDepthFirstOrder) {
    DiskRun run(example_volume().bytes);
    ASSERT_EQ(load(run), 0);
    EXPECT_EQ(names(run), (std::vector<std::string>{"A       TXT", "D1", "B       TXT", "D2", ".", "..",
                                                    "X       TXT", "D3", ".", "..", "Y       TXT", ".",
                                                    "..", "Z       TXT"}));
    const auto& b = run.ctx.tbl.loaded_blocks;
    ASSERT_EQ(b.size(), 4u);
    // A directory's entries lie together, and its subdirectories follow in their order, each with
    // all below it. The starts are running sums: 0, 0 + 4 = 4, 4 + 4 = 8, 8 + 3 = 11, and 11 + 3 =
    // 14 entries in all. The root's first cluster is recorded as 0.
    EXPECT_EQ((std::vector<uint32_t>{b[0].start, b[0].count, b[0].first_cluster}), (std::vector<uint32_t>{0, 4, 0}));
    EXPECT_EQ((std::vector<uint32_t>{b[1].start, b[1].count, b[1].first_cluster}), (std::vector<uint32_t>{4, 4, 10}));
    EXPECT_EQ((std::vector<uint32_t>{b[2].start, b[2].count, b[2].first_cluster}), (std::vector<uint32_t>{8, 3, 12}));
    EXPECT_EQ((std::vector<uint32_t>{b[3].start, b[3].count, b[3].first_cluster}), (std::vector<uint32_t>{11, 3, 11}));
    for (uint16_t i = 0; i < run.ctx.tbl.dir_count; ++i) {
        EXPECT_NE(run.entry(i)[0], 0xE5);
        EXPECT_NE(run.entry(i)[0], 0x00);
    }
    EXPECT_TRUE(run.drive().writes.empty());
}

TEST(DirLoad, EmptyRootGivesNoEntries) {
    MiniVolume v(small_geometry());
    v.format_fat();
    DiskRun run(v.bytes);
    ASSERT_EQ(load(run), 0);
    EXPECT_EQ(run.ctx.tbl.dir_count, 0);
}

TEST(DirLoad, RootEndsAtASectorThatBeginsNeverUsed) {
    MiniVolume v(small_geometry());
    v.format_fat();
    // Sector 1 of the root: slot 0 deleted, slot 1 live, slot 2 never used,
    // slot 3 live. Sector 2 begins never used; its later slot is not read.
    MiniVolume::slot(v.root_slot(0), "DEL     TXT", kFile, 0);
    v.root_slot(0)[0] = 0xE5;
    MiniVolume::slot(v.root_slot(1), "ONE     TXT", kFile, 0);
    // Still loaded, though slot 2 before it is unused: that ends the root only at the start of a
    // sector.
    MiniVolume::slot(v.root_slot(3), "TWO     TXT", kFile, 0);
    MiniVolume::slot(v.root_slot(16 + 1), "HIDDEN  TXT", kFile, 0);
    DiskRun run(v.bytes);
    ASSERT_EQ(load(run), 0);
    EXPECT_EQ(names(run), (std::vector<std::string>{"ONE     TXT", "TWO     TXT"}));
}

TEST(DirLoad, SubdirectoryIsReadToTheEndOfItsChain) {
    MiniVolume v(small_geometry());
    v.format_fat();
    MiniVolume::slot(v.root_slot(0), "SUB        ", kDir, 30);
    make_dir(v, 30, 0);
    // Slot 2 never used, slot 3 live; the second cluster (40) holds one more.
    MiniVolume::slot(v.dir_slot(30, 3), "AFTER   TXT", kFile, 0);
    // Cluster 40 begins with unused slots and this entry is still loaded; the root's rule of
    // ending at such a sector does not hold here.
    MiniVolume::slot(v.dir_slot(40, 5), "NEXT    TXT", kFile, 0);
    v.chain({30, 40});
    DiskRun run(v.bytes);
    ASSERT_EQ(load(run), 0);
    EXPECT_EQ(names(run), (std::vector<std::string>{"SUB", ".", "..", "AFTER   TXT", "NEXT    TXT"}));
}

TEST(DirLoad, LinkToAFreeClusterEndsTheDirectoryAfterThatCluster) {
    MiniVolume v(small_geometry());
    v.format_fat();
    MiniVolume::slot(v.root_slot(0), "SUB        ", kDir, 30);
    make_dir(v, 30, 0);
    // The neighbour cluster holds an entry that would show up if the load read on past cluster 30.
    MiniVolume::slot(v.dir_slot(31, 0), "LOST    TXT", kFile, 0);
    v.set_fat(30, 0);  // free: not a link
    DiskRun run(v.bytes);
    ASSERT_EQ(load(run), 0);
    EXPECT_EQ(names(run), (std::vector<std::string>{"SUB", ".", ".."}));
}

// Capacity: the entry that reaches dir_max fails the load.
struct CapacityRow {
    const char* name;
    // Counts the entry in the root as well, so live - 1 entries go into SUB.
    int live;
    uint16_t dir_max;
    int result;
};
class DirCapacity : public ::testing::TestWithParam<CapacityRow> {};

TEST_P(DirCapacity, Limit) {
    MiniGeometry g = small_geometry();
    g.root_entries = 16;
    MiniVolume v(g);
    v.format_fat();
    // Root: one directory; the directory holds the rest in its chain.
    MiniVolume::slot(v.root_slot(0), "SUB        ", kDir, 2);
    std::vector<uint16_t> chain;
    int placed = 1;
    // Fills 16 slots a cluster: the 98 entries for live 99 take clusters 2 to 8, the last with
    // two. SUB gets no "." or "..", which would add to the count.
    for (uint16_t c = 2; placed < GetParam().live; ++c) {
        chain.push_back(c);
        for (int s = 0; s < 16 && placed < GetParam().live; ++s, ++placed) {
            MiniVolume::slot(v.dir_slot(c, s), "F" + std::to_string(placed), kFile, 0);
        }
    }
    v.chain(chain);
    DiskRun run(v.bytes);
    EXPECT_EQ(load(run, GetParam().dir_max), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Limits, DirCapacity,
                         ::testing::Values(CapacityRow{"99_live_of_100", 99, 100, 0},
                                           CapacityRow{"100_live_of_100", 100, 100, -1},
                                           CapacityRow{"root_entry_only_of_1", 1, 1, -1},
                                           CapacityRow{"root_entry_only_of_2", 1, 2, 0}),
                         [](const ::testing::TestParamInfo<CapacityRow>& i) {
                             return std::string(i.param.name);
                         });

// Damaged trees that must fail the load rather than loop or recurse.
struct DamageRow {
    const char* name;
    std::function<void(MiniVolume&, MemoryDrive&)> damage;
};
class DirDamage : public ::testing::TestWithParam<DamageRow> {};

TEST_P(DirDamage, FailsTheLoad) {
    MiniVolume v = example_volume();
    // DiskRun needs the finished volume, so its drive does not exist yet; the damage notes failing
    // sectors in this one, and they are carried over.
    MemoryDrive scratch;
    GetParam().damage(v, scratch);
    DiskRun run(v.bytes);
    run.drive().fail_read = scratch.fail_read;
    EXPECT_EQ(load(run), -1);
    EXPECT_TRUE(run.drive().writes.empty());
}

// The added entries take the first unused slot of their directory: 5 in the root, 3 in D3 and D2.
// UP in D3 leads to cluster 10, D1, the directory that holds D3. A named subdirectory needs a
// first cluster from 2 to 201, so 0, 1 and 202 are refused. With one sector a cluster, D3's
// cluster 12 is sector data_start + 10.
INSTANTIATE_TEST_SUITE_P(
    Trees, DirDamage,
    ::testing::Values(
        DamageRow{"chain_loops_onto_itself", [](MiniVolume& v, MemoryDrive&) { v.set_fat(10, 10); }},
        DamageRow{"chain_loops_back_two_clusters",
                  [](MiniVolume& v, MemoryDrive&) { v.set_fat(10, 50); v.set_fat(50, 10); }},
        DamageRow{"entry_leads_back_to_an_ancestor",
                  [](MiniVolume& v, MemoryDrive&) { MiniVolume::slot(v.dir_slot(12, 3), "UP         ", kDir, 10); }},
        DamageRow{"entry_leads_to_itself",
                  [](MiniVolume& v, MemoryDrive&) { MiniVolume::slot(v.dir_slot(11, 3), "SELF       ", kDir, 11); }},
        DamageRow{"subdirectory_first_cluster_0",
                  [](MiniVolume& v, MemoryDrive&) { MiniVolume::slot(v.root_slot(5), "ZERO       ", kDir, 0); }},
        DamageRow{"subdirectory_first_cluster_1",
                  [](MiniVolume& v, MemoryDrive&) { MiniVolume::slot(v.root_slot(5), "ONE        ", kDir, 1); }},
        DamageRow{"subdirectory_beyond_max_clu",
                  [](MiniVolume& v, MemoryDrive&) { MiniVolume::slot(v.root_slot(5), "FAR        ", kDir, 202); }},
        DamageRow{"root_sector_unreadable",
                  [](MiniVolume& v, MemoryDrive& d) { d.fail_read.insert(v.root_start); }},
        DamageRow{"subdirectory_cluster_unreadable",
                  [](MiniVolume& v, MemoryDrive& d) { d.fail_read.insert(v.data_start + 12 - 2); }}),
    [](const ::testing::TestParamInfo<DamageRow>& i) { return std::string(i.param.name); });

TEST(DirLoad, DeepTreeLoadsWithoutExhaustingTheStack) {
    // 150 nested directories, each the only entry of its parent.
    MiniGeometry g = small_geometry();
    g.clusters = 400;
    g.sectors_per_fat = 3;
    MiniVolume v(g);
    v.format_fat();
    MiniVolume::slot(v.root_slot(0), "D          ", kDir, 2);
    for (uint16_t c = 2; c < 152; ++c) {
        make_dir(v, c, c == 2 ? 0 : static_cast<uint16_t>(c - 1));
        if (c + 1 < 152) MiniVolume::slot(v.dir_slot(c, 2), "D          ", kDir, static_cast<uint16_t>(c + 1));
        v.chain({c});
    }
    DiskRun run(v.bytes);
    ASSERT_EQ(load(run), 0);
    // One entry in the root, three (".", ".." and D) in 149 directories and two in the deepest: 1
    // + 447 + 2 = 450. The blocks are the root's and 150 more.
    EXPECT_EQ(run.ctx.tbl.dir_count, 1 + 149 * 3 + 2);
    EXPECT_EQ(run.ctx.tbl.loaded_blocks.size(), 151u);
}

TEST(NextCluster, OnlyDataClusterLinksAreFollowed) {
    // The value at index c is the link of cluster c. The bound 100 is passed separately, so the
    // table can be shorter. 0xFFF comes back for whatever is not a link to clusters 2 to 100.
    std::vector<ClusterNo> fat{0xFF8, 0xFFF, 3, 100, 0, 0xFF7, 101, 7};
    EXPECT_EQ(next_cluster(2, 100, fat), 3);
    EXPECT_EQ(next_cluster(3, 100, fat), 100);    // the highest cluster is a link
    EXPECT_EQ(next_cluster(6, 100, fat), 0xFFF);  // beyond the highest
    EXPECT_EQ(next_cluster(4, 100, fat), 0xFFF);  // free
    EXPECT_EQ(next_cluster(5, 100, fat), 0xFFF);  // bad
    EXPECT_EQ(next_cluster(1, 100, fat), 0xFFF);  // not a data cluster
    // So a loop is for the walk to detect, as chain_loops_onto_itself demands.
    EXPECT_EQ(next_cluster(7, 100, fat), 7);      // a link to itself is still a link
}

}  // namespace
}  // namespace velk::test
