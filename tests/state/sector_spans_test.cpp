// Sector spans: what is added joins the spans it touches, what is removed
// cuts them, and the set holds exactly the sectors added and not removed.
#include <gtest/gtest.h>

#include <set>

#include "state/sector_spans.h"

namespace velk {
namespace {

struct Step {
    bool add;
    uint32_t first, count;
};

TEST(SectorSpans, HoldsExactlyTheSectorsAddedAndNotRemoved) {
    const Step steps[] = {{true, 10, 5},  {true, 15, 5},  {true, 30, 2}, {true, 25, 1}, {false, 12, 2},
                          {true, 11, 1},  {false, 0, 11}, {true, 0, 3},  {false, 31, 100}, {true, 24, 3},
                          {false, 19, 1}, {true, 40, 0},  {false, 2, 0}};
    SectorSpans spans;
    std::set<uint32_t> want;
    for (const Step& s : steps) {
        if (s.add) spans.add(s.first, s.count);
        else spans.remove(s.first, s.count);
        for (uint32_t k = s.first; k < s.first + s.count; ++k) {
            if (s.add) want.insert(k);
            else want.erase(k);
        }
        for (uint32_t k = 0; k < 140; ++k) ASSERT_EQ(spans.contains(k), want.count(k) == 1) << k;
        ASSERT_EQ(spans.size(), want.size());
    }
    spans.clear();
    EXPECT_TRUE(spans.empty());
    EXPECT_FALSE(spans.contains(10));
}

TEST(SectorSpans, ReachesTheLastSectorNumber) {
    SectorSpans spans;
    spans.add(0xFFFFFFF0u, 0x10);
    EXPECT_TRUE(spans.contains(0xFFFFFFFFu));
    EXPECT_EQ(spans.size(), 16u);
    spans.remove(0xFFFFFFF8u, 8);
    EXPECT_TRUE(spans.contains(0xFFFFFFF7u));
    EXPECT_FALSE(spans.contains(0xFFFFFFF8u));
    EXPECT_EQ(spans.size(), 8u);
}

}  // namespace
}  // namespace velk
