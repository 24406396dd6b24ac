// The region schedule on its own. Whatever the paths and the budget, every
// place is written once with the content loaded where its move starts, no
// place is written before the content loaded there has been read, no content
// is read twice, and the contents in memory never exceed the budget. The
// moves are built as the relocation builds them: whole paths walked over a
// plan, cut into batches that may start and end inside a path.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "relocate/region_schedule.h"

namespace velk::test {
namespace {

// By cluster: where its content goes; 0: nowhere.
using DestTable = std::vector<uint16_t>;

// A move as the relocation walks it (see TransferBatch::add_path).
struct PathStep {
    uint16_t x, to, to_dest;
    bool path_start;
};

// Every path of the plan, from ascending start clusters; each path consumes
// its entries, so a later path that reaches a cluster already moved ends there.
std::vector<PathStep> walk_paths(DestTable dest) {
    std::vector<PathStep> steps;
    for (size_t i = 2; i < dest.size(); ++i) {
        if (dest[i] == 0) continue;
        if (dest[i] == i) {
            dest[i] = 0;
            continue;
        }
        for (auto x = static_cast<uint16_t>(i);;) {
            const uint16_t to = dest[x];
            dest[x] = 0;
            const uint16_t to_dest = dest[to];
            steps.push_back({x, to, to_dest, x == i});
            if (to_dest == 0) break;
            x = to;
        }
    }
    return steps;
}

// The moves of a region batch over steps [first, last), as it hands them to
// the schedule: the last place's own content is carried out when its path
// goes on, and the first move's content is carried in when the batch starts
// inside a path.
struct RegionBatch {
    std::vector<RegionMove> moves;
    std::vector<uint32_t> carried_in;
};

RegionBatch region_batch(const std::vector<PathStep>& steps, size_t first, size_t last) {
    RegionBatch b;
    for (size_t k = first; k < last; ++k) b.moves.push_back({steps[k].x, steps[k].to});
    if (steps[last - 1].to_dest != 0) b.moves.push_back({steps[last - 1].to, 0});
    if (!steps[first].path_start) b.carried_in.push_back(0);
    return b;
}

// Carries the schedule out over a drive whose clusters hold their own
// numbers, and checks every rule of the schedule on the way. A carried-in
// content's place was written by the batch before: it holds nothing of use.
::testing::AssertionResult obeys_the_rules(const RegionBatch& b, const std::vector<RegionPhase>& phases,
                                           uint32_t budget, uint16_t max_cluster) {
    constexpr uint16_t SPOILT = 0xFFFF;
    const std::vector<RegionMove>& m = b.moves;
    const size_t n = m.size();
    std::vector<uint16_t> drive(static_cast<size_t>(max_cluster) + 1);
    std::iota(drive.begin(), drive.end(), uint16_t{0});
    std::vector<int32_t> loaded_at(drive.size(), -1);  // by place: the move whose content lies there
    for (size_t k = 0; k < n; ++k) loaded_at[m[k].from] = static_cast<int32_t>(k);
    std::vector<uint16_t> memory(n, SPOILT);
    std::vector<uint8_t> in_memory(n, 0), was_read(n, 0), written(n, 0), carried(n, 0);
    for (uint32_t k : b.carried_in) {
        carried[k] = was_read[k] = in_memory[k] = 1;
        memory[k] = m[k].from;
        drive[m[k].from] = SPOILT;
    }
    auto fail = [](size_t p) { return ::testing::AssertionFailure() << "phase " << p << ": "; };
    auto ascending = [&](const std::vector<uint32_t>& list, bool by_to) {
        for (size_t i = 0; i < list.size(); ++i) {
            if (list[i] >= n) return false;
            if (i > 0 && (by_to ? m[list[i - 1]].to >= m[list[i]].to : m[list[i - 1]].from >= m[list[i]].from))
                return false;
        }
        return true;
    };

    for (size_t p = 0; p < phases.size(); ++p) {
        const RegionPhase& ph = phases[p];
        if (!ascending(ph.reads, false)) return fail(p) << "reads not by ascending source";
        if (!ascending(ph.writes, true)) return fail(p) << "writes not by ascending place";
        if (!ascending(ph.held, false)) return fail(p) << "held not by ascending source";
        // Without a write a phase is no progress: the plan would never end.
        if (ph.writes.empty()) return fail(p) << "writes nothing";
        const auto held_before = static_cast<size_t>(std::count(in_memory.begin(), in_memory.end(), 1));
        if (held_before + ph.reads.size() > budget)
            return fail(p) << held_before << " held and " << ph.reads.size() << " read, over " << budget;
        for (uint32_t k : ph.reads) {
            if (carried[k]) return fail(p) << "reads carried-in move " << k;
            if (was_read[k]) return fail(p) << "reads move " << k << " again";
            was_read[k] = in_memory[k] = 1;
            memory[k] = drive[m[k].from];
        }
        for (uint32_t k : ph.writes) {
            const uint16_t to = m[k].to;
            if (to == 0) return fail(p) << "writes carried-out move " << k;
            if (written[k]) return fail(p) << "writes place " << to << " again";
            if (!in_memory[k]) return fail(p) << "writes place " << to << " without its content";
            const int32_t there = loaded_at[to];
            if (there >= 0 && !was_read[static_cast<size_t>(there)])
                return fail(p) << "writes place " << to << " before reading what was loaded there";
            drive[to] = memory[k];
            written[k] = 1;
            in_memory[k] = 0;
        }
        std::vector<uint32_t> expected_held;
        for (size_t k = 0; k < n; ++k)
            if (in_memory[k]) expected_held.push_back(static_cast<uint32_t>(k));
        std::sort(expected_held.begin(), expected_held.end(),
                  [&](uint32_t a, uint32_t c) { return m[a].from < m[c].from; });
        if (ph.held != expected_held) return fail(p) << "held is not what is in memory";
    }
    for (size_t k = 0; k < n; ++k) {
        if (m[k].to != 0 && !written[k]) return ::testing::AssertionFailure() << "place " << m[k].to << " unwritten";
        if (m[k].to != 0 && drive[m[k].to] != m[k].from)
            return ::testing::AssertionFailure() << "place " << m[k].to << " holds " << drive[m[k].to] << ", not "
                                                 << m[k].from;
        // The content carried out is the one loaded at its place, still held.
        if (m[k].to == 0 && (!in_memory[k] || memory[k] != m[k].from))
            return ::testing::AssertionFailure() << "content of " << m[k].from << " not carried out";
    }
    return ::testing::AssertionSuccess();
}

// Runs of neighbouring clusters in an ascending list: the requests it makes.
size_t runs(const std::vector<uint16_t>& clusters) {
    size_t r = 0;
    for (size_t i = 0; i < clusters.size(); ++i)
        if (i == 0 || clusters[i] != clusters[i - 1] + 1) ++r;
    return r;
}

// Plans: clusters first..last moving `by` places.
DestTable shift(uint16_t max_cluster, uint16_t first, uint16_t last, int by) {
    DestTable d(static_cast<size_t>(max_cluster) + 1, 0);
    for (uint16_t c = first; c <= last; ++c) d[c] = static_cast<uint16_t>(c + by);
    return d;
}
// Clusters first.. first+n-1, each content one place on, the last to the first.
DestTable cycle(uint16_t first, uint16_t n) {
    DestTable d(static_cast<size_t>(first) + n, 0);
    for (uint16_t k = 0; k < n; ++k) d[first + k] = static_cast<uint16_t>(first + (k + 1) % n);
    return d;
}
// Clusters 2..last in reverse order.
DestTable reversal(uint16_t last) {
    DestTable d(static_cast<size_t>(last) + 1, 0);
    for (uint16_t c = 2; c <= last; ++c) d[c] = static_cast<uint16_t>(last + 2 - c);
    return d;
}
// One path that goes far up and back down again and again: 2 -> 2+n -> 3 ->
// 3+n -> ... Each low place's content is read when its place is overwritten
// and waits for the sweep to reach the high end, n places on.
DestTable zigzag(uint16_t n) {
    DestTable d(static_cast<size_t>(2 * n) + 2, 0);
    for (uint16_t k = 0; k < n; ++k) {
        d[2 + k] = static_cast<uint16_t>(2 + n + k);
        if (k + 1 < n) d[2 + n + k] = static_cast<uint16_t>(3 + k);
    }
    return d;
}
// Contents 3..last move one place down, and 2's goes to the far end: it is
// read at the first write and held to the last.
DestTable far_end(uint16_t last) {
    DestTable d = shift(last, 3, last, -1);
    d[2] = last;
    return d;
}

struct ScheduleCase {
    const char* name;
    DestTable plan;
    uint32_t budget;
    // The batch: steps [first, last) of the walk; last 0: to the end.
    size_t first = 0, last = 0;
};
std::ostream& operator<<(std::ostream& os, const ScheduleCase& c) { return os << c.name; }

class RegionSchedule : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(RegionSchedule, KeepsEveryRule) {
    const ScheduleCase& c = GetParam();
    const std::vector<PathStep> steps = walk_paths(c.plan);
    const size_t last = c.last ? c.last : steps.size();
    ASSERT_LT(c.first, last);
    ASSERT_LE(last, steps.size());
    const RegionBatch b = region_batch(steps, c.first, last);
    const auto max_cluster = static_cast<uint16_t>(c.plan.size() - 1);
    for (const DrainAt drain_at : {DrainAt::half, DrainAt::seven_eighths}) {
        const std::vector<RegionPhase> phases = plan_region_phases(b.moves, b.carried_in, c.budget, max_cluster, drain_at);
        EXPECT_TRUE(obeys_the_rules(b, phases, std::max<uint32_t>(4, c.budget), max_cluster))
            << (drain_at == DrainAt::half ? "half" : "seven eighths");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegionSchedule,
    ::testing::Values(ScheduleCase{"single_shift", shift(3, 3, 3, -1), 4},
                      ScheduleCase{"cycle_of_two", cycle(2, 2), 4},
                      ScheduleCase{"cycle_of_many", cycle(2, 50), 4},
                      ScheduleCase{"cycle_of_many_generous", cycle(2, 50), 64},
                      ScheduleCase{"shift_up_along_one_path", shift(60, 2, 59, 1), 4},
                      ScheduleCase{"shift_down_in_many_paths", shift(60, 3, 60, -1), 5},
                      ScheduleCase{"one_content_waits_for_the_far_end", far_end(60), 4},
                      ScheduleCase{"zigzag_drains_at_four", zigzag(30), 4},
                      ScheduleCase{"zigzag_drains_at_five", zigzag(30), 5},
                      ScheduleCase{"zigzag_drains_at_eight", zigzag(30), 8},
                      ScheduleCase{"reversal", reversal(41), 4},
                      ScheduleCase{"reversal_generous", reversal(41), 64},
                      ScheduleCase{"carried_in_and_out_of_a_shift", shift(60, 2, 59, 1), 4, 10, 30},
                      ScheduleCase{"carried_in_and_out_of_a_zigzag", zigzag(30), 6, 7, 41},
                      ScheduleCase{"carried_in_and_out_of_a_cycle", cycle(2, 30), 4, 1, 20},
                      ScheduleCase{"carried_in_closes_a_cycle", cycle(2, 30), 4, 12, 0},
                      ScheduleCase{"carried_in_and_out_one_move", zigzag(10), 4, 5, 6},
                      ScheduleCase{"carried_in_cycle_of_two", cycle(2, 2), 4, 1, 0},
                      ScheduleCase{"budget_below_four_is_four", zigzag(20), 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegionSchedule, NeighboursBecomeLongRuns) {
    // Forty contents one place on, down (forty one-move paths) or up (one
    // path): with room for all of them, one phase reads them in one request
    // and writes them in another.
    for (int by : {-1, 1}) {
        const DestTable plan = by < 0 ? shift(42, 3, 42, -1) : shift(42, 2, 41, 1);
        const std::vector<PathStep> steps = walk_paths(plan);
        const RegionBatch b = region_batch(steps, 0, steps.size());
        const std::vector<RegionPhase> phases = plan_region_phases(b.moves, b.carried_in, 64, 42);
        ASSERT_TRUE(obeys_the_rules(b, phases, 64, 42)) << by;
        ASSERT_EQ(phases.size(), 1u) << by;
        std::vector<uint16_t> reads, writes;
        for (uint32_t k : phases[0].reads) reads.push_back(b.moves[k].from);
        for (uint32_t k : phases[0].writes) writes.push_back(b.moves[k].to);
        EXPECT_EQ(runs(reads), 1u) << by;
        EXPECT_EQ(runs(writes), 1u) << by;
        EXPECT_EQ(writes.size(), 40u) << by;
    }
    // With room for eight, the phases still write long runs, one a phase.
    const DestTable plan = shift(42, 3, 42, -1);
    const std::vector<PathStep> steps = walk_paths(plan);
    const RegionBatch b = region_batch(steps, 0, steps.size());
    const std::vector<RegionPhase> phases = plan_region_phases(b.moves, b.carried_in, 8, 42);
    ASSERT_TRUE(obeys_the_rules(b, phases, 8, 42));
    EXPECT_LE(phases.size(), 6u);
    for (const RegionPhase& ph : phases) {
        std::vector<uint16_t> writes;
        for (uint32_t k : ph.writes) writes.push_back(b.moves[k].to);
        EXPECT_EQ(runs(writes), 1u);
    }
}

// A packing that puts the directories first: every `every`-th cluster of
// 2..max_cluster from `from` on is a directory's and goes to the front in
// turn, the others keep their order behind them, so that every file before
// the directories' old places moves forward by their count.
DestTable directories_in_front(uint16_t max_cluster, uint16_t from, uint16_t every) {
    std::vector<uint16_t> dirs, files;
    for (uint16_t c = 2; c <= max_cluster; ++c)
        (c >= from && (c - from) % every == 0 ? dirs : files).push_back(c);
    DestTable d(static_cast<size_t>(max_cluster) + 1, 0);
    uint16_t place = 2;
    for (uint16_t c : dirs) d[c] = place++;
    for (uint16_t c : files) d[c] = place++;
    return d;
}

TEST(RegionSchedule, DrainingLateKeepsAForwardShiftInLongRuns) {
    // 46 directories go in front of every file: the sweep holds 46 contents
    // for most of the batch, more than half of a budget of 64. Draining at
    // half writes held contents early all over the batch; draining at seven
    // eighths writes each phase in one run.
    const DestTable plan = directories_in_front(1500, 600, 20);
    const std::vector<PathStep> steps = walk_paths(plan);
    const RegionBatch b = region_batch(steps, 0, steps.size());
    size_t write_runs[2] = {0, 0}, phase_count[2] = {0, 0};
    for (const DrainAt drain_at : {DrainAt::half, DrainAt::seven_eighths}) {
        const std::vector<RegionPhase> phases = plan_region_phases(b.moves, b.carried_in, 64, 1500, drain_at);
        ASSERT_TRUE(obeys_the_rules(b, phases, 64, 1500));
        const int i = drain_at == DrainAt::half ? 0 : 1;
        phase_count[i] = phases.size();
        for (const RegionPhase& ph : phases) {
            std::vector<uint16_t> writes;
            for (uint32_t k : ph.writes) writes.push_back(static_cast<uint16_t>(b.moves[k].to));
            write_runs[i] += runs(writes);
        }
    }
    EXPECT_EQ(write_runs[1], phase_count[1]);
    EXPECT_GT(write_runs[0], 4 * write_runs[1]);
}

// A plan over clusters 2..max: a random permutation of them, each cluster
// keeping its destination with probability `moved`, so that some places are
// free (a path ends there) and some contents stay.
DestTable random_plan(std::mt19937& rng, uint16_t max_cluster, double moved) {
    std::vector<uint16_t> perm(max_cluster - 1u);
    std::iota(perm.begin(), perm.end(), uint16_t{2});
    std::shuffle(perm.begin(), perm.end(), rng);
    std::bernoulli_distribution keep(moved);
    DestTable d(static_cast<size_t>(max_cluster) + 1, 0);
    for (uint16_t c = 2; c <= max_cluster; ++c)
        if (keep(rng)) d[c] = perm[c - 2u];
    return d;
}

// A plan that packs: the contents of a random set of clusters go, in a
// random order, to the lowest places, most of them near where they were.
DestTable packing_plan(std::mt19937& rng, uint16_t max_cluster) {
    std::vector<uint16_t> used;
    std::bernoulli_distribution in_use(0.6);
    for (uint16_t c = 2; c <= max_cluster; ++c)
        if (in_use(rng)) used.push_back(c);
    std::vector<uint16_t> order = used;
    // Neighbouring runs swapped about, as files are reordered.
    for (size_t i = 0; i + 1 < order.size(); i += 1 + rng() % 6)
        std::swap(order[i], order[std::min(order.size() - 1, i + rng() % 12)]);
    DestTable d(static_cast<size_t>(max_cluster) + 1, 0);
    for (size_t k = 0; k < order.size(); ++k) d[order[k]] = static_cast<uint16_t>(2 + k);
    return d;
}

TEST(RegionSchedule, KeepsEveryRuleOverRandomPlans) {
    int batches = 0, carried_in = 0, carried_out = 0;
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        std::mt19937 rng(seed);
        const auto max_cluster = static_cast<uint16_t>(8 + rng() % 400);
        const DestTable plan = seed % 3 == 0 ? packing_plan(rng, max_cluster)
                                             : random_plan(rng, max_cluster, seed % 3 == 1 ? 1.0 : 0.5);
        const std::vector<PathStep> steps = walk_paths(plan);
        if (steps.empty()) continue;
        // Batches of random length, cut anywhere, inside paths too; every
        // other volume is one batch.
        for (size_t first = 0; first < steps.size();) {
            const size_t len = seed % 2 ? steps.size() : 1 + rng() % (steps.size() / 2 + 1);
            const size_t last = std::min(steps.size(), first + len);
            const uint32_t budget = 4 + rng() % 61;
            const RegionBatch b = region_batch(steps, first, last);
            const DrainAt drain_at = seed % 4 < 2 ? DrainAt::half : DrainAt::seven_eighths;
            const std::vector<RegionPhase> phases =
                plan_region_phases(b.moves, b.carried_in, budget, max_cluster, drain_at);
            ASSERT_TRUE(obeys_the_rules(b, phases, budget, max_cluster))
                << "seed " << seed << ", steps " << first << ".." << last << ", budget " << budget
                << (drain_at == DrainAt::half ? ", drain at half" : ", drain at seven eighths");
            ++batches;
            carried_in += !b.carried_in.empty();
            carried_out += b.moves.back().to == 0;
            first = last;
        }
    }
    // The volumes cover what they are meant to.
    EXPECT_GT(batches, 1000);
    EXPECT_GT(carried_in, 200);
    EXPECT_GT(carried_out, 200);
}

}  // namespace
}  // namespace velk::test
