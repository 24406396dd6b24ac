// FitFinder must name the member that walking the list names: the first
// unplaced one, from the start given, that fits the gap.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "plan/fit_finder.h"

namespace velk {
namespace {

bool walk(const Tables& t, EntryNo start, uint32_t g, EntryNo& e) {
    for (EntryNo x = start; x != LIST_END; x = t.link_tbl[x]) {
        if (!(t.mark_tbl[x] & MARK_PLACED) && t.size_tbl[x] <= g) {
            e = x;
            return true;
        }
    }
    return false;
}

// A list of n entries in a random entry order; sizes from the longest down
// when `ordered`, else at random.
Tables list_of(std::mt19937& rng, uint16_t n, bool ordered, EntryNo& head) {
    Tables t;
    t.dir_count = static_cast<uint16_t>(n + 5);  // entries outside the list too
    t.size_tbl.assign(t.dir_count, 1);
    t.mark_tbl.assign(t.dir_count, 0);
    t.link_tbl.assign(t.dir_count, 0);
    std::vector<uint16_t> order(n);
    for (uint16_t k = 0; k < n; ++k) order[k] = static_cast<uint16_t>(k + 5);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<uint16_t> sizes(n);
    for (auto& s : sizes) s = static_cast<uint16_t>(1 + rng() % 12);
    if (ordered) std::sort(sizes.rbegin(), sizes.rend());
    head = n ? order[0] : LIST_END;
    for (uint16_t k = 0; k < n; ++k) {
        t.size_tbl[order[k]] = sizes[k];
        t.link_tbl[order[k]] = k + 1 < n ? order[k + 1] : LIST_END;
    }
    return t;
}

struct FitCase {
    const char* what;
    uint16_t members;
    bool ordered;
};
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.what; }

class FitFinderAnswers : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitFinderAnswers, AsTheWalkWhilePlacementsGrow) {
    const FitCase& c = GetParam();
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        std::mt19937 rng(seed);
        EntryNo head = 0;
        Tables t = list_of(rng, c.members, c.ordered, head);
        std::vector<EntryNo> members;
        for (EntryNo x = head; x != LIST_END; x = t.link_tbl[x]) members.push_back(x);
        FitFinder finder(t, head);
        for (int step = 0; step < 3 * c.members + 3; ++step) {
            // Starts at the head, at any member, or at the list's end.
            const EntryNo start = members.empty() || rng() % 3 == 0 ? head : members[rng() % members.size()];
            const auto g = static_cast<uint16_t>(rng() % 14);
            EntryNo want = 0xBEEF, got = 0xBEEF;
            const bool w = walk(t, start, g, want);
            const bool f = finder.first_fitting(t, start, g, got);
            ASSERT_EQ(f, w) << "seed " << seed << ", step " << step;
            ASSERT_EQ(got, want) << "seed " << seed << ", step " << step;
            // The sweep places what it is given, and now and then others.
            if (w) t.mark_tbl[want] |= MARK_PLACED;
            if (!members.empty() && rng() % 4 == 0) t.mark_tbl[members[rng() % members.size()]] |= MARK_PLACED;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, FitFinderAnswers,
    ::testing::Values(FitCase{"empty", 0, true}, FitCase{"one member", 1, true}, FitCase{"ordered", 200, true},
                      FitCase{"not ordered", 200, false}),
    [](const auto& info) {
        std::string s;
        for (const char* p = info.param.what; *p; ++p) s += *p == ' ' ? '_' : *p;
        return s;
    });

TEST(FitFinder, StartOutsideTheListIsWalked) {
    std::mt19937 rng(3);
    EntryNo head = 0;
    Tables t = list_of(rng, 10, true, head);
    FitFinder finder(t, head);
    // Entry 0 is in no list the finder copied; from it the walk reaches the list.
    t.link_tbl[0] = head;
    t.size_tbl[0] = 99;
    EntryNo want = 0, got = 0;
    ASSERT_TRUE(walk(t, 0, 13, want));
    ASSERT_TRUE(finder.first_fitting(t, 0, 13, got));
    EXPECT_EQ(got, want);
    EXPECT_FALSE(finder.first_fitting(t, LIST_END, 13, got));
}

}  // namespace
}  // namespace velk
