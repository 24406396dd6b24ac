/*
 * Checks which directory entries take a new first cluster when the chain they name moves, and that
 * the others stay as they were. The parameterized cases set a head's destination in dest_tbl, call
 * fix_entries on a small hand-built tree and compare every entry with a copy taken before, with
 * the owner table and without it. Random volumes then hold the first-cluster index against the
 * plain search, through point_chain_entries, which is given the destination as an argument. A last
 * run in demo mode expects the entry changed and no drive operation logged.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <memory>
#include <random>
#include <string>

#include "relocate/relocate.h"
#include "support/small_volume.h"

namespace velk::test {
namespace {

// Root: FILE (head 5), SUB (dir, head 6), OTHER (head 9).
// SUB's block: "." (6), ".." (0), KID (dir, head 7), NOTE (head 8).
// KID's block: "." (7), ".." (6).
struct Tree {
    SmallVolume v{12};
    uint16_t file, sub, other, sub_dot, sub_dotdot, kid, note, kid_dot, kid_dotdot;

    explicit Tree(bool owner) {
        file = v.add_entry(SmallVolume::make_entry("FILE    TXT", 0x20, 5, 100));
        sub = v.add_entry(SmallVolume::make_entry("SUB        ", 0x10, 6, 0));
        other = v.add_entry(SmallVolume::make_entry("OTHER   TXT", 0x21, 9, 10));
        sub_dot = v.add_entry(SmallVolume::make_entry(".          ", 0x10, 6, 0));
        sub_dotdot = v.add_entry(SmallVolume::make_entry("..         ", 0x10, 0, 0));
        kid = v.add_entry(SmallVolume::make_entry("KID        ", 0x10, 7, 0));
        note = v.add_entry(SmallVolume::make_entry("NOTE    TXT", 0x20, 8, 1));
        kid_dot = v.add_entry(SmallVolume::make_entry(".          ", 0x10, 7, 0));
        kid_dotdot = v.add_entry(SmallVolume::make_entry("..         ", 0x10, 6, 0));
        v.owner = {{5, file}, {6, sub}, {7, kid}, {8, note}, {9, other}};
        v.finish(owner);
        // Reference chains as the analysis builds them.
        auto& link = v.ctx.tbl.link_tbl;
        // Head 6 is named by three entries, so SUB leads to its own "." and on to KID's ".."; head
        // 7 is named by two. A 0 ends a chain. SUB's ".." holds cluster 0, the root, and so
        // belongs to neither.
        link[sub] = sub_dot;
        link[sub_dot] = kid_dotdot;
        link[kid_dotdot] = 0;
        link[kid] = kid_dot;
        link[kid_dot] = 0;
    }
};

struct FixCase {
    const char* name;
    bool owner;
    uint16_t head, to;
    // Pointers to members, because the entry numbers exist only once a Tree has been built.
    std::vector<uint16_t Tree::*> changed;
};
std::ostream& operator<<(std::ostream& os, const FixCase& c) { return os << c.name; }

class FixEntries : public ::testing::TestWithParam<FixCase> {};

TEST_P(FixEntries, RewritesOnlyTheEntriesNamingTheChain) {
    const FixCase& fc = GetParam();
    Tree tree(fc.owner);
    SmallVolume& v = tree.v;
    std::vector<DirEntry> before;
    for (uint16_t i = 0; i < v.ctx.tbl.dir_count; ++i) before.push_back(v.entry(i));
    v.ctx.tbl.dest_tbl[fc.head] = fc.to;

    fix_entries(v.ctx, fc.head);

    std::set<uint16_t> changed;
    for (auto m : fc.changed) changed.insert(tree.*m);
    // Whole entries are compared, so a damaged name, size or attribute fails the case just as a
    // wrong cluster does.
    for (uint16_t i = 0; i < v.ctx.tbl.dir_count; ++i) {
        DirEntry want = before[i];
        if (changed.count(i)) set_entry_first_cluster(want, fc.to);
        EXPECT_EQ(v.entry(i), want) << "entry " << i;
    }
    // Later searches still compare with the loaded number: were FILE's element to become 9 after a
    // move from 5 to 9, a later fix of head 9 would take FILE along with OTHER.
    EXPECT_EQ(v.ctx.tbl.first_tbl[tree.file], 5) << "first_tbl keeps the loaded numbers";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FixEntries,
    ::testing::Values(
        FixCase{"file_head_search", false, 5, 0x0A03, {&Tree::file}},
        FixCase{"file_head_owner", true, 5, 0x0A03, {&Tree::file}},
        FixCase{"subdir_head_search", false, 6, 3, {&Tree::sub, &Tree::sub_dot, &Tree::kid_dotdot}},
        FixCase{"subdir_head_owner", true, 6, 3, {&Tree::sub, &Tree::sub_dot, &Tree::kid_dotdot}},
        FixCase{"leaf_dir_owner", true, 7, 2, {&Tree::kid, &Tree::kid_dot}},
        FixCase{"readonly_file_owner", true, 9, 4, {&Tree::other}}),
    [](const auto& info) { return std::string(info.param.name); });

// Without the owner table every entry whose first_tbl element is the head
// follows it; the first-cluster index must touch the same entries, in the
// same order, as the search of first_tbl. Many entries name the same
// clusters here, as "." and ".." entries do.
TEST(FixEntries, IndexTouchesTheEntriesTheSearchTouches) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        auto make = [&](bool indexed) {
            auto v = std::make_unique<SmallVolume>(40);
            std::mt19937 rng(seed);
            // Dropping the leading 1 keeps the zeros: k = 7 gives "00007" and the name "F00007
            // DAT", the full 11 characters of a directory name.
            for (int k = 0; k < 300; ++k)
                v->add_entry(SmallVolume::make_entry("F" + std::to_string(100000 + k).substr(1) + "  DAT", 0x20,
                                                     static_cast<uint16_t>(rng() % 24), 1));
            v->finish(false);
            v->ctx.first_index.enabled = indexed;
            return v;
        };
        auto linear = make(false);
        auto indexed = make(true);
        std::mt19937 moves(seed * 7);
        for (int k = 0; k < 40; ++k) {
            // Entries name clusters 0 to 23 but heads run to 25, so 24 and 25 match nothing. Forty
            // draws from 26 heads must repeat some, and a repeated head has to find its entries
            // although an earlier move rewrote them.
            const auto h = static_cast<uint16_t>(moves() % 26);
            const auto n = static_cast<uint16_t>(2 + moves() % 40);
            point_chain_entries(linear->ctx, h, n);
            point_chain_entries(indexed->ctx, h, n);
        }
        for (uint16_t i = 0; i < linear->ctx.tbl.dir_count; ++i)
            ASSERT_EQ(indexed->entry(i), linear->entry(i)) << "seed " << seed << ", entry " << i;
    }
}

TEST(FixEntries, RunsInDemoModeToo) {
    Tree tree(false);
    tree.v.ctx.opt.opt_demo = 1;
    tree.v.ctx.tbl.dest_tbl[5] = 2;
    fix_entries(tree.v.ctx, 5);
    EXPECT_EQ(entry_first_cluster(tree.v.entry(tree.file)), 2);
    EXPECT_TRUE(tree.v.dos.log.empty());
}

}  // namespace
}  // namespace velk::test
