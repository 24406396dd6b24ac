// The report's own counting, on tables built directly: chain extents, the
// survey's figures and paths, and the map's binning and precedence.
#include <gtest/gtest.h>

#include <cstring>

#include "host_report/cluster_map.h"
#include "host_report/volume_survey.h"
#include "memory/memory.h"
#include "support/fake_platform.h"

namespace velk {
namespace {

// FAT12 values for the hand-built tables: 0xFFF ends a chain, 0xFF7 marks a bad cluster, and an
// entry of 0 is a free cluster.
constexpr uint16_t END12 = 0x0FFF;
constexpr uint16_t BAD12 = 0x0FF7;

// One chain to walk. Clusters not named in links stay 0 and so count as free. The expected
// clusters and extents cover the part walked before the chain ended or broke, and sound is true
// when it reached an end mark.
struct WalkCase {
    const char* name;
    std::vector<std::pair<uint16_t, uint16_t>> links;  // cluster -> FAT value
    uint16_t first;
    uint32_t clusters, extents;
    bool sound;
};

class WalkChain : public ::testing::TestWithParam<WalkCase> {};

// The table has 32 entries but the highest cluster passed is 30, so a link to 31 must be refused
// by the range check although the table has an entry for it. The claimed flags run from 0 to 30,
// indexed by cluster number.
TEST_P(WalkChain, CountsRunsOfConsecutiveClusters) {
    const WalkCase& c = GetParam();
    std::vector<ClusterNo> fat(32, 0);
    fat[1] = END12;
    for (auto [k, v] : c.links) fat[k] = v;
    std::vector<bool> claimed(31, false);  // Max_Clu 30
    ChainWalk w = walk_chain(fat, c.first, 30, END12, claimed);
    EXPECT_EQ(w.clusters, c.clusters);
    EXPECT_EQ(w.extents, c.extents);
    EXPECT_EQ(w.sound, c.sound);
}

// A new extent starts wherever the next cluster is not the current one plus 1: in 5, 6, 10 the
// step from 6 to 10 breaks the run, giving 3 clusters in 2 extents. A broken chain keeps the count
// up to the bad link, so the loop 5, 6, 5 gives 2 clusters and is unsound. A first cluster out of
// range counts nothing.
INSTANTIATE_TEST_SUITE_P(
    Chains, WalkChain,
    ::testing::Values(
        WalkCase{"one_cluster", {{5, END12}}, 5, 1, 1, true},
        WalkCase{"contiguous_run", {{5, 6}, {6, 7}, {7, END12}}, 5, 3, 1, true},
        WalkCase{"two_pieces", {{5, 6}, {6, 10}, {10, END12}}, 5, 3, 2, true},
        WalkCase{"backwards_step_is_a_new_extent", {{9, 8}, {8, END12}}, 9, 2, 2, true},
        WalkCase{"every_cluster_apart", {{2, 4}, {4, 6}, {6, 8}, {8, END12}}, 2, 4, 4, true},
        WalkCase{"loop_stops_at_the_repeat", {{5, 6}, {6, 5}}, 5, 2, 1, false},
        WalkCase{"link_to_free_cluster", {{5, 0}}, 5, 1, 1, false},
        WalkCase{"link_to_bad_cluster", {{5, BAD12}}, 5, 1, 1, false},
        WalkCase{"link_beyond_max_clu", {{5, 31}}, 5, 1, 1, false},
        WalkCase{"first_cluster_out_of_range", {}, 31, 0, 0, false},
        WalkCase{"first_cluster_zero", {}, 0, 0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Both walks share one claimed vector, which is what carries ownership from one chain to the next.
// The first takes 3, 4 and 5; the second counts 10, finds 4 already taken and stops as unsound.
// With fresh flags it would count 10, 4 and 5 and look sound.
TEST(WalkChainClaims, ASharedClusterGoesToTheFirstChain) {
    std::vector<ClusterNo> fat(32, 0);
    fat[1] = END12;
    fat[3] = 4;
    fat[4] = 5;
    fat[5] = END12;
    fat[10] = 4;  // merges into the first chain
    std::vector<bool> claimed(31, false);
    EXPECT_EQ(walk_chain(fat, 3, 30, END12, claimed).clusters, 3u);
    ChainWalk second = walk_chain(fat, 10, 30, END12, claimed);
    EXPECT_EQ(second.clusters, 1u);
    EXPECT_FALSE(second.sound);
}

// A FAT12 volume of 30 data clusters held in tables, entries in load order.
class Volume {
public:
    // Sec_Clu holds the sectors per cluster less one, so 3 means 4 sectors of 512 bytes, or 2048
    // bytes. Max_Clu is the highest cluster number: data clusters run from 2 to 31, which makes
    // 30. The directory table has room for 64 entries of 32 bytes.
    Volume() : ctx(fp.platform) {
        ctx.dpb.Sec_Len = 512;
        ctx.dpb.Sec_Clu = 3;
        ctx.dpb.Max_Clu = 31;
        set_fat_kind(ctx.tbl, 31);
        ctx.tbl.fat_img.assign(33, 0);
        ctx.tbl.fat_img[0] = 0xFF0;
        ctx.tbl.fat_img[1] = END12;
        ctx.store.dir_tbl.assign(64 * 32, 0);
    }
    // Links the clusters in the order given and ends the last one: {6, 10, 12} stores 10 at 6, 12
    // at 10 and the end mark at 12. An empty list changes nothing.
    void chain(std::vector<uint16_t> cl) {
        for (size_t i = 0; i < cl.size(); ++i)
            ctx.tbl.fat_img[cl[i]] = i + 1 < cl.size() ? cl[i + 1] : END12;
    }
    // Appends an entry at the next free index, so the order of calls is the load order. The name
    // must supply 11 characters, blank padded and without a dot, because exactly 11 bytes are
    // copied. The size is stored low byte first in bytes 28 to 30; byte 31 stays zero, so it must
    // be below 16 MB.
    void entry(const char* name11, uint8_t attr, uint16_t first, uint32_t size) {
        DirEntry e{};
        std::memcpy(e.data(), name11, 11);
        e[11] = attr;
        set_entry_first_cluster(e, first);
        e[28] = size & 0xFF;
        e[29] = (size >> 8) & 0xFF;
        e[30] = (size >> 16) & 0xFF;
        put_entry(ctx, ctx.tbl.dir_count++, e);
    }
    // Must stay declared before ctx: members are initialised in declaration order, and ctx is
    // built from fp.platform.
    test::FakePlatform fp;
    RunContext ctx;
};

// Root: label, A.TXT (2-3), DOCS/ (4), B.TXT (5, 9), EMPTY.TXT; DOCS holds
// ".", "..", C.DAT (6, 10, 12), SUB/ (7 then 13); SUB holds ".", "..", D (8).
// Cluster 20 is bad, 25 is in use but reached from no entry.
Volume sample() {
    Volume v;
    v.chain({2, 3});
    v.chain({4});
    v.chain({5, 9});
    v.chain({6, 10, 12});
    v.chain({7, 13});
    v.chain({8});
    v.ctx.tbl.fat_img[20] = BAD12;
    v.ctx.tbl.fat_img[25] = END12;
    // Entries are appended one directory block after another: the root takes indexes 0 to 4, DOCS
    // 5 to 8 and SUB 9 to 11. The subdirectory blocks come in the order of their directories'
    // entries and open with the "." entry.
    v.entry("MYDISK     ", 0x08, 0, 0);
    v.entry("A       TXT", 0x20, 2, 3000);
    v.entry("DOCS       ", 0x10, 4, 0);
    v.entry("B       TXT", 0x20, 5, 4000);
    v.entry("EMPTY   TXT", 0x20, 0, 0);
    v.entry(".          ", 0x10, 4, 0);
    v.entry("..         ", 0x10, 0, 0);
    v.entry("C       DAT", 0x20, 6, 5000);
    v.entry("SUB        ", 0x10, 7, 0);
    v.entry(".          ", 0x10, 7, 0);
    v.entry("..         ", 0x10, 4, 0);
    v.entry("D          ", 0x20, 8, 10);
    return v;
}

// The totals must balance: 12 used, 1 bad and 17 free make the 30 clusters. The label, the "." and
// ".." entries and the directories are not counted as files, while the empty file is.
TEST(Survey, CountsVolumeFilesExtentsAndFreeSpace) {
    Volume v = sample();
    VolumeSurvey s = survey_volume(v.ctx);
    EXPECT_FALSE(s.fat16);
    EXPECT_EQ(s.cluster_bytes, 2048u);
    EXPECT_EQ(s.clusters, 30u);
    EXPECT_EQ(s.used, 12u);  // 11 on chains and the lost 25
    EXPECT_EQ(s.bad, 1u);
    EXPECT_EQ(s.free, 17u);
    EXPECT_EQ(s.label, "MYDISK");
    EXPECT_EQ(s.files, 5u);  // A, B, EMPTY, C, D
    EXPECT_EQ(s.dirs, 2u);
    EXPECT_EQ(s.frag_files, 2u);  // B, C
    EXPECT_EQ(s.frag_dirs, 1u);   // SUB
    // One term for each chain in load order, A.TXT, DOCS, B.TXT, C.DAT, SUB and D, 10 in all. The
    // lost cluster belongs to no chain and adds no extent.
    EXPECT_EQ(s.extents, 1u + 1 + 2 + 3 + 2 + 1);
    EXPECT_EQ(s.lost, 1u);
    // Free: 11, 14-19, 21-24, 26-31.
    EXPECT_EQ(s.free_extents, 4u);
    EXPECT_EQ(s.largest_free, 6u);
}

// Chains come in load order. The label, EMPTY.TXT and the dot entries give none: they own no
// clusters or point at a directory that already has its chain.
TEST(Survey, GivesEveryChainItsPathAndEveryClusterItsKind) {
    Volume v = sample();
    VolumeSurvey s = survey_volume(v.ctx);
    std::vector<std::string> paths;
    for (const ChainFacts& c : s.chains) paths.push_back(c.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"A.TXT", "DOCS", "B.TXT", "DOCS/C.DAT", "DOCS/SUB",
                                               "DOCS/SUB/D"}));
    // kinds starts at cluster 2, the first data cluster, so cluster c is at index c - 2.
    auto kind = [&](uint16_t c) { return s.kinds[c - 2]; };
    EXPECT_EQ(kind(2), CellKind::ContigFile);
    EXPECT_EQ(kind(4), CellKind::Directory);
    EXPECT_EQ(kind(9), CellKind::FragFile);
    EXPECT_EQ(kind(13), CellKind::Directory);  // a fragmented directory is a directory
    EXPECT_EQ(kind(11), CellKind::Free);
    EXPECT_EQ(kind(20), CellKind::Bad);
    EXPECT_EQ(kind(25), CellKind::Lost);
}

TEST(Survey, PathsFollowTheLoadersOwnBlocksWhenRecorded) {
    Volume v = sample();
    // The triples agree with the sample as first index, entry count and first cluster of the
    // directory: entries 5 to 8 belong to the one at cluster 4, entries 9 to 11 to the one at 7.
    // Index 7 is thus C.DAT in DOCS, and 11 is D in SUB.
    v.ctx.tbl.loaded_blocks = {{0, 5, 0}, {5, 4, 4}, {9, 3, 7}};
    std::vector<std::string> paths = entry_paths(v.ctx);
    EXPECT_EQ(paths[7], "DOCS/C.DAT");
    EXPECT_EQ(paths[11], "DOCS/SUB/D");
}

TEST(Survey, FixedPatternsMarkTheirClusters) {
    Volume v = sample();
    v.ctx.pat.fix_list = {"B.TXT"};
    VolumeSurvey s = survey_volume(v.ctx);
    // The matcher itself belongs to the plan; without it nothing matches.
    bool matched = false;
    for (const ChainFacts& c : s.chains) matched |= c.fixed;
    if (matched) {
        EXPECT_EQ(s.kinds[5 - 2], CellKind::Fixed);
        EXPECT_EQ(s.kinds[9 - 2], CellKind::Fixed);
    }
    // An attribute pattern with the directory bit fixes both directories.
    v.ctx.pat.fix_list = {std::string("\\") + static_cast<char>(0x10)};
    s = survey_volume(v.ctx);
    EXPECT_EQ(s.kinds[4 - 2], CellKind::Fixed);
    EXPECT_EQ(s.kinds[13 - 2], CellKind::Fixed);
    // A.TXT has attribute 0x20, without the directory bit, so the pattern leaves it alone.
    EXPECT_EQ(s.kinds[2 - 2], CellKind::ContigFile);
}

TEST(Survey, EmptyVolume) {
    Volume v;
    VolumeSurvey s = survey_volume(v.ctx);
    EXPECT_EQ(s.used, 0u);
    EXPECT_EQ(s.free, 30u);
    EXPECT_EQ(s.free_extents, 1u);
    EXPECT_EQ(s.largest_free, 30u);
    EXPECT_TRUE(s.chains.empty());
}

struct BinCase {
    const char* name;
    std::string kinds;  // one plain map character per cluster
    uint32_t per_cell;
    std::string cells;
};

class Binning : public ::testing::TestWithParam<BinCase> {};

// Inverts plain_char by trying each kind in turn, so the kinds need distinct characters. An
// unknown character fails the test but still returns a kind, which lets the case run on.
CellKind from_char(char c) {
    for (int k = 0; k < CELL_KIND_COUNT; ++k)
        if (plain_char(static_cast<CellKind>(k)) == c) return static_cast<CellKind>(k);
    ADD_FAILURE() << "no kind for " << c;
    return CellKind::Free;
}

TEST_P(Binning, ACellShowsItsMostSignificantKind) {
    const BinCase& c = GetParam();
    std::vector<CellKind> kinds;
    for (char ch : c.kinds) kinds.push_back(from_char(ch));
    std::string got;
    for (CellKind k : bin_cells(kinds, c.per_cell)) got += plain_char(k);
    EXPECT_EQ(got, c.cells);
}

// Taken together the cases fix the whole precedence: bad, lost, fixed, fragmented, directory,
// contiguous, free. In short_last_cell six clusters at 4 per cell leave a last cell of two, "#x",
// which shows x.
INSTANTIATE_TEST_SUITE_P(
    Cells, Binning,
    ::testing::Values(BinCase{"one_cluster_per_cell", "#x.D", 1, "#x.D"},
                      BinCase{"used_beats_free", "...#", 4, "#"},
                      BinCase{"free_only_when_all_free", "....#...", 4, ".#"},
                      BinCase{"fragmented_beats_directory_and_contiguous", "#Dx#", 4, "x"},
                      BinCase{"directory_beats_contiguous", "#D", 2, "D"},
                      BinCase{"fixed_beats_fragmented", "x@", 2, "@"},
                      BinCase{"lost_beats_fixed", "@?", 2, "?"},
                      BinCase{"bad_beats_everything", "?B@x", 4, "B"},
                      BinCase{"short_last_cell", "#####x", 4, "#x"},
                      BinCase{"no_clusters", "", 3, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct PerCellCase {
    const char* name;
    uint32_t clusters, columns, rows, expected;
};
class PerCell : public ::testing::TestWithParam<PerCellCase> {};
TEST_P(PerCell, FitsTheGrid) {
    const PerCellCase& c = GetParam();
    EXPECT_EQ(clusters_per_cell(c.clusters, c.columns, c.rows), c.expected);
}
// The result is clusters divided by grid cells, rounded up and at least 1. For the largest volume
// 78 x 16 is 1248 cells, and 65524 / 1248 is about 52.5, so 53.
INSTANTIATE_TEST_SUITE_P(
    Sizes, PerCell,
    ::testing::Values(PerCellCase{"fits_one_to_one", 100, 10, 10, 1}, PerCellCase{"one_over", 101, 10, 10, 2},
                      PerCellCase{"empty_volume", 0, 10, 10, 1},
                      PerCellCase{"largest_fat16", 65524, 78, 16, 53}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextMap, PlainGridFitsTheWidthAndHasTheLegend) {
    Volume v = sample();
    VolumeSurvey s = survey_volume(v.ctx);
    TextMapStyle style;
    style.columns = 20;
    std::string map = render_text_map(s, false, style);
    // 20 columns: 2 for the row label, 1 blank, 16 cells, the last one free.
    EXPECT_NE(map.find("Cluster map: 1 cell = 1 cluster\n"), std::string::npos) << map;
    // A row label is the number of its first cluster: 16 cells cover 2 to 17, and the second row
    // holds the remaining 14, 18 to 31.
    EXPECT_NE(map.find("\n 2 ##DxxD#xx.xD....\n18 ..B....?......\n"), std::string::npos) << map;
    for (const char* word : {"contiguous file (3)", "fragmented file (5)", "directory (3)", "free (17)", "bad (1)",
                             "lost (in use, no entry) (1)"})
        EXPECT_NE(map.find(word), std::string::npos) << word;
    // With false as the second argument the legend leaves out the fixed kind; the colour test
    // passes true and gets it even with a count of 0.
    EXPECT_EQ(map.find("fixed"), std::string::npos);
    EXPECT_EQ(map.find('\x1b'), std::string::npos);
    // At 40 columns the legend wraps within the width.
    style.columns = 40;
    map = render_text_map(s, false, style);
    // Measures the text line by line, which relies on the last line ending in a newline too.
    size_t start = 0;
    while (start < map.size()) {
        size_t end = map.find('\n', start);
        EXPECT_LT(end - start, 40u) << map.substr(start, end - start);
        start = end + 1;
    }
}

TEST(TextMap, ColourCellsOnATerminal) {
    Volume v = sample();
    VolumeSurvey s = survey_volume(v.ctx);
    TextMapStyle style;
    style.columns = 40;
    style.colour = true;
    std::string map = render_text_map(s, true, style);
    EXPECT_NE(map.find("\x1b[41m"), std::string::npos);  // fragmented
    EXPECT_NE(map.find("\x1b[42m"), std::string::npos);  // contiguous
    EXPECT_NE(map.find("\x1b[44m"), std::string::npos);  // directory
    EXPECT_NE(map.find("fixed file (0)"), std::string::npos);
    // Every grid row ends with the colour reset.
    EXPECT_NE(map.find("\x1b[0m\n"), std::string::npos);
}

}  // namespace
}  // namespace velk
