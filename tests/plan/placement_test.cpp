// Normal-mode plans on small volumes: what each chain is given, and the plan
// invariants after every successful plan, with and without the owner table.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "plan/plan.h"
#include "plan/plan_volume.h"

namespace velk {
namespace {

using test::PlanVolume;
using Dests = std::vector<uint16_t>;
using Nodes = std::map<std::string, int>;

// One normal-mode case, run both with and without the owner table. next_pos is where packing
// stopped, which can lie below a fixed file.
struct PlanCase {
    const char* what;
    std::function<Nodes(PlanVolume&)> setup;  // declares the volume and options
    std::map<std::string, Dests> expected;    // node name -> destinations
    uint16_t next_pos;
};
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.what; }

Dests range(uint16_t a, uint16_t b) {
    Dests d;
    for (uint32_t c = a; c <= b; ++c) d.push_back(static_cast<uint16_t>(c));
    return d;
}

const PlanCase kCases[] = {
    {"packed drive plans every cluster onto itself",
     [](PlanVolume& v) {
         Nodes n;
         n["A"] = v.file("A.TXT", {2, 3});
         n["SUB"] = v.dir("SUB", {4, 5});
         n["B"] = v.file("B.TXT", {6, 7, 8}, n["SUB"]);
         n["C"] = v.file("C.TXT", {9});
         return n;
     },
     {{"A", {2, 3}}, {"SUB", {4, 5}}, {"B", {6, 7, 8}}, {"C", {9}}}, 10},
    {"disk order gathers a fragmented file at its first piece",
     [](PlanVolume& v) {
         // The walk goes by cluster, not by head: cluster 2 is the second one of A, yet it brings
         // in the whole chain, which is laid out from its head 6 as 2, 3, 4. B and C follow in the
         // order their clusters are met.
         Nodes n;
         n["A"] = v.file("A.TXT", {6, 2, 9});
         n["B"] = v.file("B.TXT", {3, 4});
         n["C"] = v.file("C.TXT", {7, 8});
         return n;
     },
     {{"A", {2, 3, 4}}, {"B", {5, 6}}, {"C", {7, 8}}}, 9},
    {"bad cluster is stepped over",
     [](PlanVolume& v) {
         // Position 4 is passed over, so B gets 5 and 6 and packing stops at 7.
         Nodes n;
         n["A"] = v.file("A.TXT", {2, 3});
         v.bad(4);
         n["B"] = v.file("B.TXT", {6, 7});
         return n;
     },
     {{"A", {2, 3}}, {"B", {5, 6}}}, 7},
    {"bad cluster inside a planned chain",
     [](PlanVolume& v) {
         Nodes n;
         n["A"] = v.file("A.TXT", {9, 10, 11});
         v.bad(3);
         return n;
     },
     {{"A", {2, 4, 5}}}, 6},
    {"fixed file keeps 10 to 12 and packing goes on at 13",
     [](PlanVolume& v) {
         // A fills 2 to 8, which leaves one free cluster before the fixed file. B is not held back
         // until it fits in one piece: it takes 9 and goes on at 13, so the plan itself splits it.
         Nodes n;
         n["A"] = v.file("A.TXT", {20, 21, 22, 23, 24, 25, 26});
         n["F"] = v.file("FIX.SYS", {10, 11, 12});
         n["B"] = v.file("B.TXT", {30, 31, 32, 33});
         v.ctx.opt.opt_fix = 1;
         v.ctx.pat.fix_list = {"FIX.SYS"};
         return n;
     },
     {{"A", range(2, 8)}, {"F", {10, 11, 12}}, {"B", {9, 13, 14, 15}}}, 16},
    {"fragmented fixed file keeps every cluster",
     [](PlanVolume& v) {
         // Fixed clusters are kept one by one, in chain order. A packs around the one at 3, and
         // next_pos is 6 because the fixed cluster at 8 lies further up and does not move it.
         Nodes n;
         n["F"] = v.file("FIX.SYS", {8, 3});
         n["A"] = v.file("A.TXT", {2, 4, 5});
         v.ctx.opt.opt_fix = 1;
         v.ctx.pat.fix_list = {"*.SYS"};
         return n;
     },
     {{"F", {8, 3}}, {"A", {2, 4, 5}}}, 6},
    {"preceding files in table order, not pattern order",
     [](PlanVolume& v) {
         // The pattern list only selects. A comes before B as in the table, although B.TXT is the
         // first pattern, and C, which matches neither, follows after them.
         Nodes n;
         n["A"] = v.file("A.TXT", {6});
         n["B"] = v.file("B.TXT", {4, 5});
         n["C"] = v.file("C.TXT", {2, 3});
         v.ctx.opt.opt_pre = 1;
         v.ctx.pat.pre_list = {"B.TXT", "A.TXT"};
         return n;
     },
     {{"A", {2}}, {"B", {3, 4}}, {"C", {5, 6}}}, 7},
    {"directory attribute pattern places all directories first",
     [](PlanVolume& v) {
         // The pattern is an attribute mask with the directory bit. It also picks the nested D2,
         // so both directories stand before A, whose clusters come first on the disk.
         Nodes n;
         n["A"] = v.file("A.TXT", {2, 3});
         n["D1"] = v.dir("D1", {4});
         n["B"] = v.file("B.TXT", {5}, n["D1"]);
         n["D2"] = v.dir("D2", {6}, n["D1"]);
         v.ctx.opt.opt_pre = 1;
         v.ctx.pat.pre_list = {std::string("\\\x10")};
         return n;
     },
     {{"D1", {2}}, {"D2", {3}}, {"A", {4, 5}}, {"B", {6}}}, 7},
    {"fixed and preceding stays fixed",
     [](PlanVolume& v) {
         // The star selects F for the front as well, but fixing wins: F keeps 6 and 7, and only A
         // is packed.
         Nodes n;
         n["A"] = v.file("A.TXT", {2});
         n["F"] = v.file("FIX.SYS", {6, 7});
         v.ctx.opt.opt_fix = v.ctx.opt.opt_pre = 1;
         v.ctx.pat.fix_list = {"FIX.SYS"};
         v.ctx.pat.pre_list = {"*"};
         return n;
     },
     {{"A", {2}}, {"F", {6, 7}}}, 3},
    {"entry order follows the table",
     [](PlanVolume& v) {
         Nodes n;
         n["A"] = v.file("A.TXT", {8, 9});
         n["SUB"] = v.dir("SUB", {2});
         n["B"] = v.file("B.TXT", {3}, n["SUB"]);
         n["C"] = v.file("C.TXT", {4, 7});
         v.ctx.opt.opt_entry = 1;
         return n;
     },
     // Root first (A, SUB, C), then SUB's block (B).
     {{"A", {2, 3}}, {"SUB", {4}}, {"C", {5, 6}}, {"B", {7}}}, 8},
    {"file of size 0 naming a cluster is planned",
     [](PlanVolume& v) {
         // Whether an entry has a chain is decided by its first cluster and not by its size, so A
         // is planned like other files.
         Nodes n;
         n["A"] = v.file("A.TXT", {5}, PlanVolume::ROOT, 0);
         n["Z"] = v.file("Z.TXT", {9});
         return n;
     },
     {{"A", {2}}, {"Z", {3}}}, 4},
    {"volume label is never walked",
     [](PlanVolume& v) {
         // The label names cluster 7 just as A does. Were it walked, two entries would lay claim
         // to the same chain.
         Nodes n;
         v.label("VOLUME", 7);
         n["A"] = v.file("A.TXT", {7});
         return n;
     },
     {{"A", {2}}}, 3},
    {"empty drive hands out nothing",
     [](PlanVolume& v) {
         Nodes n;
         n["E"] = v.file("EMPTY.TXT", {}, PlanVolume::ROOT, 0);
         return n;
     },
     {{"E", {}}}, 2},
};

class NormalPlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(NormalPlan, GivesEachChainItsPlace) {
    const PlanCase& c = GetParam();
    for (bool owner : {true, false}) {
        SCOPED_TRACE(owner ? "with owner table" : "without owner table");
        PlanVolume v(200, owner);
        // setup may also set options and pattern lists in the context, so it has to run before the
        // plan.
        const Nodes n = c.setup(v);
        v.build();
        ASSERT_EQ(check_and_plan(v.ctx), 0) << v.fp.console.out_text;
        EXPECT_EQ(v.fp.console.out_text, "");
        for (const auto& [name, dests] : c.expected) EXPECT_EQ(v.dests(n.at(name)), dests) << name;
        EXPECT_EQ(v.ctx.tbl.next_pos, c.next_pos);
        test::expect_plan_invariants(v.ctx, false);
        // The movable and class lists belong to the high-speed plan; a normal plan leaves them
        // empty.
        EXPECT_EQ(v.ctx.tbl.mvtop, LIST_END);
        EXPECT_EQ(v.ctx.tbl.top[0], LIST_END);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, NormalPlan, ::testing::ValuesIn(kCases), test::RowName());

// The first pass links each directory's "." entry and its subdirectories'
// ".." entries, in table order, for the entry fix-up.
TEST(NormalPlan, ReferenceChainsNameDotAndChildDotDots) {
    PlanVolume v(100);
    const int sub = v.dir("SUB", {4});
    const int in1 = v.dir("IN1", {5}, sub);
    const int in2 = v.dir("IN2", {6}, sub);
    v.file("A.TXT", {7}, in1);
    v.build();
    ASSERT_EQ(check_and_plan(v.ctx), 0);
    const Tables& t = v.ctx.tbl;
    const uint16_t s = v.entry(sub);
    EXPECT_EQ(t.link_tbl[s], v.dot(sub));
    // The dotdot entry directly follows the dot entry of its directory, hence the + 1. The chain
    // runs SUB, its dot, the dotdot of IN1, the dotdot of IN2, and 0 ends it.
    EXPECT_EQ(t.link_tbl[v.dot(sub)], v.dot(in1) + 1);  // IN1's ".."
    EXPECT_EQ(t.link_tbl[v.dot(in1) + 1], v.dot(in2) + 1);
    EXPECT_EQ(t.link_tbl[v.dot(in2) + 1], 0);
    // IN1 has no subdirectories, so its chain stops after its own dot entry.
    EXPECT_EQ(t.link_tbl[v.entry(in1)], v.dot(in1));
    EXPECT_EQ(t.link_tbl[v.dot(in1)], 0);
}

// A value of 1 in a data cluster is not counted as used, so the disk-order
// step is 0: no division, no mark, and the lost cluster is still refused.
TEST(NormalPlan, ZeroClusterStepPrintsNoMark) {
    PlanVolume v(100);
    v.set_fat(30, 1);
    v.build();
    ASSERT_EQ(v.ctx.tbl.used_clusters, 0);
    // No entry leads to cluster 30, so the plan is refused although no used clusters were counted.
    EXPECT_EQ(check_and_plan(v.ctx), -1);
    EXPECT_EQ(v.fp.console.out_text, "\nIrregal FAT chain.\n");
    EXPECT_EQ(v.fp.console.err_text, "O\n");  // the mark after the first pass only
}

// One volume size and entry count for the progress bar. entry_order applies to the normal run
// only, since the high-speed run clears that option.
struct BarCase {
    const char* what;
    uint16_t max_clu;
    int files;
    bool entry_order;
};
void PrintTo(const BarCase& c, std::ostream* os) { *os << c.what; }

// The file counts run from none to 200, so the bar has to come out full when there are fewer
// entries than marks as well as when there are many more.
const BarCase kBars[] = {
    {"FAT12 no entries", 100, 0, false},
    {"FAT12 one entry", 100, 1, false},
    {"FAT12 nine entries", 100, 9, false},
    {"FAT12 ten entries", 100, 10, false},
    {"FAT12 entry order many entries", 300, 50, true},
    {"FAT16 few entries", 5000, 3, false},
    {"FAT16 entry order", 5000, 38, true},
    {"FAT16 many entries", 5000, 200, false},
};

class ProgressBar : public ::testing::TestWithParam<BarCase> {};

TEST_P(ProgressBar, SuccessLeavesExactlyBarWidthMarks) {
    const BarCase& c = GetParam();
    for (bool high_speed : {false, true}) {
        PlanVolume v(c.max_clu);
        v.ctx.opt.opt_entry = c.entry_order && !high_speed;
        v.ctx.opt.opt_high_speed = high_speed;
        // Each round takes three clusters: F0 gets 2 and 4 with G0 at 3 between them, then F1 gets
        // 5 and 7 with G1 at 6. The longest run of 200 rounds ends at cluster 601, well within
        // 5000.
        for (int k = 0; k < c.files; ++k) {
            // Files of one and two clusters, interleaved, so chains fragment.
            const auto base = static_cast<uint16_t>(2 + 3 * k);
            v.file("F" + std::to_string(k) + ".TXT", {base, static_cast<uint16_t>(base + 2)});
            v.file("G" + std::to_string(k) + ".TXT", {static_cast<uint16_t>(base + 1)});
        }
        v.build();
        const int rc = high_speed ? high_speed_plan(v.ctx) : check_and_plan(v.ctx);
        ASSERT_EQ(rc, 0) << v.fp.console.out_text;
        // The marks go to the error stream, apart from the messages. Comparing the whole text
        // catches a missing mark, one too many and a second line end.
        EXPECT_EQ(v.fp.console.err_text, std::string(v.ctx.tbl.bar_width, 'O') + "\n")
            << (high_speed ? "high speed" : "normal");
        test::expect_plan_invariants(v.ctx, high_speed);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ProgressBar, ::testing::ValuesIn(kBars), test::RowName());

}  // namespace
}  // namespace velk
