// Without the owner table a chain's owner is the first entry in table order
// that owns a chain and names its head. The first-cluster index must give
// exactly the answers of the search of first_tbl.
#include <gtest/gtest.h>

#include <random>

#include "plan/analysis.h"
#include "support/fake_platform.h"

namespace velk {
namespace {

struct OwnerTables {
    test::FakePlatform fp;
    RunContext ctx{fp.platform};

    // `count` entries naming clusters below `clusters`, often the same ones,
    // about a third of them MARK_SKIP.
    OwnerTables(uint32_t seed, uint16_t count, uint16_t clusters) {
        std::mt19937 rng(seed);
        Tables& t = ctx.tbl;
        t.dir_count = count;
        t.first_tbl.resize(count);
        t.mark_tbl.resize(count);
        for (uint16_t i = 0; i < count; ++i) {
            t.first_tbl[i] = static_cast<uint16_t>(rng() % clusters);
            t.mark_tbl[i] = static_cast<uint8_t>((rng() % 3 == 0 ? MARK_SKIP : 0) | (rng() % 2 ? MARK_PLACED : 0));
        }
    }
};

struct Answer {
    bool found;
    EntryNo owner;
    bool operator==(const Answer&) const = default;
};

Answer ask(RunContext& ctx, ClusterNo h, bool indexed) {
    ctx.first_index.enabled = indexed;
    Answer a{false, 0xBEEF};
    a.found = find_owner(ctx, h, a.owner);
    return a;
}

TEST(OwnerSearch, IndexAnswersAsTheSearchForEveryCluster) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        OwnerTables v(seed, static_cast<uint16_t>(50 + seed * 97), static_cast<uint16_t>(20 + seed * 31));
        for (uint32_t h = 0; h < 20 + seed * 31 + 2; ++h) {
            const Answer linear = ask(v.ctx, static_cast<uint16_t>(h), false);
            const Answer indexed = ask(v.ctx, static_cast<uint16_t>(h), true);
            ASSERT_EQ(indexed, linear) << "seed " << seed << ", cluster " << h;
        }
    }
}

TEST(OwnerSearch, PassesOverSkippedEntriesAndSeesTheSkipBitLive) {
    OwnerTables v(1, 4, 2);
    Tables& t = v.ctx.tbl;
    t.first_tbl = {5, 5, 5, 6};
    t.mark_tbl = {MARK_SKIP, 0, 0, MARK_SKIP};
    EXPECT_EQ(ask(v.ctx, 5, true), (Answer{true, 1}));
    EXPECT_FALSE(ask(v.ctx, 6, true).found) << "only a skipped entry names 6";
    EXPECT_FALSE(ask(v.ctx, 7, true).found);
    // mark_tbl is read as it is now, not as it was when the index was made.
    t.mark_tbl[1] = MARK_SKIP;
    EXPECT_EQ(ask(v.ctx, 5, true), (Answer{true, 2}));
}

TEST(OwnerSearch, TheOwnerTableWinsWhenPresent) {
    OwnerTables v(1, 2, 2);
    Tables& t = v.ctx.tbl;
    t.first_tbl = {5, 5};
    t.mark_tbl = {0, 0};
    t.owner_present = 1;
    t.owner_tbl.assign(8, 0);
    t.owner_tbl[5] = 1;
    EXPECT_EQ(ask(v.ctx, 5, true), (Answer{true, 1}));
}

}  // namespace
}  // namespace velk
