// The host's first-cluster index: every entry naming a cluster, in entry
// order, and rebuilt whenever what it copies has changed.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "state/first_cluster_index.h"

namespace velk {
namespace {

std::vector<EntryNo> namers(const FirstClusterIndex& index, ClusterNo c) {
    std::vector<EntryNo> out;
    for (EntryNo e = index.first(c); e != FirstClusterIndex::END && out.size() < 0x10000; e = index.next(e))
        out.push_back(e);
    return out;
}

TEST(FirstClusterIndex, ListsEveryNamerInEntryOrder) {
    const std::vector<ClusterNo> first{7, 0, 7, 0xFFFF, 3, 7, 0, 3};
    FirstClusterIndex index;
    index.ensure(first, static_cast<uint16_t>(first.size()));
    const std::map<ClusterNo, std::vector<EntryNo>> want{
        {7, {0, 2, 5}}, {0, {1, 6}}, {3, {4, 7}}, {0xFFFF, {3}}, {2, {}}, {8, {}}};
    for (const auto& [c, entries] : want) EXPECT_EQ(namers(index, c), entries) << "cluster " << c;
}

TEST(FirstClusterIndex, NamesNothingBeyondTheCountOrTheTable) {
    const std::vector<ClusterNo> first{5, 5, 5};
    FirstClusterIndex index;
    index.ensure(first, 2);
    EXPECT_EQ(namers(index, 5), (std::vector<EntryNo>{0, 1}));
    // A count above the table's length (a hand-made table) stops at its end.
    index.ensure(first, 9);
    EXPECT_EQ(namers(index, 5), (std::vector<EntryNo>{0, 1, 2}));
}

TEST(FirstClusterIndex, RebuildsWhenForgottenOrTheCountChanges) {
    std::vector<ClusterNo> first{4, 6};
    FirstClusterIndex index;
    index.ensure(first, 2);
    first[0] = 6;
    index.ensure(first, 2);
    EXPECT_EQ(namers(index, 6), (std::vector<EntryNo>{1})) << "kept until told: a copy, not a view";
    index.forget();
    index.ensure(first, 2);
    EXPECT_EQ(namers(index, 6), (std::vector<EntryNo>{0, 1}));
    first.push_back(6);
    index.ensure(first, 3);
    EXPECT_EQ(namers(index, 6), (std::vector<EntryNo>{0, 1, 2})) << "a new entry count rebuilds by itself";
}

TEST(FirstClusterIndex, HoldsTheLargestTable) {
    // 65535 entries: entry numbers run to 0xFFFE, one below the list end.
    std::vector<ClusterNo> first(0xFFFF);
    for (uint32_t i = 0; i < first.size(); ++i) first[i] = i % 3 == 0 ? 9 : i;
    FirstClusterIndex index;
    index.ensure(first, 0xFFFF);
    const std::vector<EntryNo> nines = namers(index, 9);
    ASSERT_EQ(nines.size(), 21845u);  // every third entry, entry 9 among them
    EXPECT_EQ(nines.front(), 0);
    EXPECT_EQ(nines.back(), 0xFFFC);
    EXPECT_EQ(namers(index, 0xFFFE), (std::vector<EntryNo>{0xFFFE}));
}

TEST(FirstClusterIndex, CoversTheDriveAndNothingBeyond) {
    // 32-bit cluster numbers up to the drive's highest are listed; one above
    // it (an entry's hostile field) names nothing and sizes nothing.
    const std::vector<ClusterNo> first{0x12345, 5, 0x0FFFFFFF, 0x12345, 0x10000};
    FirstClusterIndex index;
    index.ensure(first, 5, 0x20000);
    EXPECT_EQ(namers(index, 0x12345), (std::vector<EntryNo>{0, 3}));
    EXPECT_EQ(namers(index, 0x10000), (std::vector<EntryNo>{4}));
    EXPECT_EQ(namers(index, 5), (std::vector<EntryNo>{1}));
    EXPECT_EQ(namers(index, 0x0FFFFFFF), (std::vector<EntryNo>{}));
    index.forget();
    index.ensure(first, 5);  // a 16-bit drive's lists
    EXPECT_EQ(namers(index, 0x12345), (std::vector<EntryNo>{}));
    EXPECT_EQ(namers(index, 5), (std::vector<EntryNo>{1}));
}

}  // namespace
}  // namespace velk
