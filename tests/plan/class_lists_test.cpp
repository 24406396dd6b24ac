// ListBuilder must leave the lists exactly as class_insert and mvtop_insert
// leave them, after every single insertion.
#include <gtest/gtest.h>

#include <random>

#include "plan/class_lists.h"

namespace velk {
namespace {

// Both members start as copies of one table, so a later difference can only come from the
// insertions themselves.
struct Lists {
    Tables by_walk, by_builder;
};

// n entries with lengths drawn from `lengths`, a third of them fragmented.
Lists lists_for(uint32_t seed, uint16_t n, const std::vector<uint16_t>& lengths) {
    // The standard fixes the output of mt19937, and the draws are reduced with a plain %, so a
    // failing seed rebuilds the same tables.
    std::mt19937 rng(seed);
    Tables t;
    t.dir_count = n;
    t.size_tbl.resize(n);
    t.mark_tbl.resize(n);
    t.link_tbl.assign(n, 0);
    for (uint16_t e = 0; e < n; ++e) {
        t.size_tbl[e] = lengths[rng() % lengths.size()];
        t.mark_tbl[e] = rng() % 3 ? MARK_CONTIG : 0;
    }
    return {t, t};
}

// A failed ASSERT returns from this helper only, so the calling loop goes on; `where` tells which
// insertion the first failure belongs to.
void expect_same(const Tables& a, const Tables& b, const std::string& where) {
    ASSERT_EQ(a.link_tbl, b.link_tbl) << where;
    ASSERT_EQ(a.top, b.top) << where;
    ASSERT_EQ(a.mvtop, b.mvtop) << where;
}

struct BuildCase {
    const char* what;
    std::vector<uint16_t> lengths;
};
void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.what; }

class ListBuilderOrder : public ::testing::TestWithParam<BuildCase> {};

TEST_P(ListBuilderOrder, MatchesTheWalkingInsertAfterEveryStep) {
    for (uint32_t seed = 1; seed <= 5; ++seed) {
        Lists l = lists_for(seed, 400, GetParam().lengths);
        ListBuilder builder(l.by_builder);
        // One draw picks the list for both sides, so the two always get the same kind of
        // insertion. It is seeded apart from the tables: seed 1 uses 1 for lengths and 101 here.
        std::mt19937 rng(seed + 100);
        for (uint16_t e = 0; e < 400; ++e) {
            const uint16_t n = l.by_walk.size_tbl[e];
            if (rng() % 4 == 0) {
                mvtop_insert(l.by_walk, n, e);
                builder.mvtop_insert(l.by_builder, n, e);
            } else {
                class_insert(l.by_walk, n, e);
                builder.class_insert(l.by_builder, n, e);
            }
            // Comparing after each entry names the first insertion where the lists part; a check
            // at the end would only show that they did.
            expect_same(l.by_walk, l.by_builder, "seed " + std::to_string(seed) + ", entry " + std::to_string(e));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, ListBuilderOrder,
    ::testing::Values(BuildCase{"all one cluster", {1}},
                      BuildCase{"few lengths many ties", {1, 2, 3, 5, 5, 9}},
                      BuildCase{"every class", {1, 2, 3, 4, 7, 8, 15, 16, 31, 63, 64, 127, 255, 256, 1000, 65534, 65535}}),
    [](const auto& info) {
        // gtest accepts no spaces in a test name, so "every class" becomes "every_class".
        std::string s;
        for (const char* p = info.param.what; *p; ++p) s += *p == ' ' ? '_' : *p;
        return s;
    });

// Entries 0 to 99 are walked in before the builder exists, so its constructor has to take up their
// lists from the tables.
TEST(ListBuilder, CarriesOnListsThatAlreadyExist) {
    Lists l = lists_for(9, 200, {1, 2, 3, 4, 6, 6, 6});
    auto insert_walking = [](Tables& t, uint16_t e) {
        if (e % 3 == 0)
            mvtop_insert(t, t.size_tbl[e], e);
        else
            class_insert(t, t.size_tbl[e], e);
    };
    for (uint16_t e = 0; e < 100; ++e) insert_walking(l.by_walk, e);
    // The copy must come after the walked insertions and before the builder is constructed, or the
    // builder would start from lists without those hundred entries.
    l.by_builder = l.by_walk;
    ListBuilder builder(l.by_builder);
    for (uint16_t e = 100; e < 200; ++e) {
        insert_walking(l.by_walk, e);
        // This has to stay the same rule as in insert_walking, or the two sides would receive
        // different insertions.
        if (e % 3 == 0)
            builder.mvtop_insert(l.by_builder, l.by_builder.size_tbl[e], e);
        else
            builder.class_insert(l.by_builder, l.by_builder.size_tbl[e], e);
    }
    expect_same(l.by_walk, l.by_builder, "after carrying on");
}

}  // namespace
}  // namespace velk
