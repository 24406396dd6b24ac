// The high-speed plan: its lists and the sweep's choices on small volumes.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "plan/class_lists.h"
#include "plan/plan.h"
#include "plan/plan_volume.h"

namespace velk {
namespace {

using test::PlanVolume;
using Dests = std::vector<uint16_t>;
using Nodes = std::map<std::string, int>;

// Both ends are included, so range(2, 6) gives five clusters. The counter is wider than
// ClusterNo-sized values so that b = 65535 would still end the loop instead of wrapping to 0.
Dests range(uint16_t a, uint16_t b) {
    Dests d;
    for (uint32_t c = a; c <= b; ++c) d.push_back(static_cast<uint16_t>(c));
    return d;
}

// Follows link_tbl from head to LIST_END. The size test lets at most one entry more than the table
// holds through, so a list linked into a ring ends as a failed comparison and not as an endless
// loop.
std::vector<uint16_t> list_from(const Tables& t, EntryNo head) {
    std::vector<uint16_t> l;
    for (EntryNo x = head; x != LIST_END && l.size() <= t.link_tbl.size(); x = t.link_tbl[x]) l.push_back(x);
    return l;
}

TEST(ClassLists, ClassBoundaries) {
    struct Row { uint16_t n; int cls; };
    // The rows stand on both sides of the class limits: lengths double from class to class up to
    // 255 in class 7, then 256 to 65534 share class 8, and 65535 has class 9 to itself.
    for (Row r : {Row{1, 0}, Row{2, 1}, Row{3, 1}, Row{4, 2}, Row{7, 2}, Row{8, 3}, Row{255, 7},
                  Row{256, 8}, Row{65534, 8}, Row{65535, 9}})
        EXPECT_EQ(class_of(r.n), r.cls) << "length " << r.n;
}

// Entries e with lengths and contiguity, inserted in entry order.
struct Member { uint16_t len; bool contig; };
// Fills only the per-entry tables the inserts work with and leaves the list heads as a new Tables
// has them. Links start at 0, which is a valid entry number here and no list end, so an insert has
// to write LIST_END itself for list_from to stop.
Tables tables_for(const std::vector<Member>& members) {
    Tables t;
    t.size_tbl.resize(members.size());
    t.mark_tbl.resize(members.size());
    t.link_tbl.assign(members.size(), 0);
    for (size_t e = 0; e < members.size(); ++e) {
        t.size_tbl[e] = members[e].len;
        t.mark_tbl[e] = members[e].contig ? MARK_CONTIG : 0;
    }
    return t;
}

// One list-building case. The members become entries 0, 1, 2 and so on, and order gives the entry
// numbers expected from the head onwards.
struct ListCase {
    const char* what;
    std::vector<Member> members;
    bool movable;
    int list;  // class list to read (ignored for mvtop)
    std::vector<uint16_t> order;
};
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.what; }

// Lengths 4 to 7 share class 2, so most rows read that list. In the third row entry 0 leads with
// length 7; entries 1 and 2 both have length 5, and the fragmented entry 2 goes in ahead of the
// contiguous entry 1, which gives 0, 2, 1. In the class 1 row, lengths 3 and 2 are listed and the
// entry of length 1 belongs to class 0.
const ListCase kLists[] = {
    {"longer first", {{4, true}, {6, false}, {5, true}}, false, 2, {1, 2, 0}},
    {"fragmented head beats contiguous head of equal length", {{5, true}, {5, false}}, false, 2, {1, 0}},
    {"fragmented inserted before contiguous inside the list", {{7, true}, {5, true}, {5, false}}, false, 2,
     {0, 2, 1}},
    {"equal contiguous in table order", {{5, true}, {5, true}, {5, true}}, false, 2, {0, 1, 2}},
    {"equal fragmented in table order", {{5, false}, {5, false}, {5, true}, {5, false}}, false, 2,
     {0, 1, 3, 2}},
    {"class list holds only its class", {{1, true}, {3, true}, {2, false}}, false, 1, {1, 2}},
    {"mvtop longer first", {{3, true}, {9, false}, {5, true}}, true, 0, {1, 2, 0}},
    {"mvtop equal lengths in table order, contiguity ignored", {{4, true}, {4, false}, {4, true}}, true, 0,
     {0, 1, 2}},
};

class ListOrder : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListOrder, KeepsTheTieBreaks) {
    const ListCase& c = GetParam();
    Tables t = tables_for(c.members);
    // Entries go in by ascending number, so table order and order of insertion are the same thing
    // here; the rows do not tell the two apart.
    for (size_t e = 0; e < c.members.size(); ++e) {
        if (c.movable)
            mvtop_insert(t, c.members[e].len, static_cast<uint16_t>(e));
        else
            class_insert(t, c.members[e].len, static_cast<uint16_t>(e));
    }
    const EntryNo head = c.movable ? t.mvtop : t.top[static_cast<size_t>(c.list)];
    EXPECT_EQ(list_from(t, head), c.order);
}

INSTANTIATE_TEST_SUITE_P(Table, ListOrder, ::testing::ValuesIn(kLists), test::RowName());

TEST(ClassLists, JoinChainsClassesFromTheHighest) {
    // Entries: 0 len 1, 1 len 300, 2 len 5, 3 len 2, 4 len 6.
    Tables t = tables_for({{1, true}, {300, true}, {5, true}, {2, true}, {6, false}});
    // The lengths 1, 300, 5, 2 and 6 fall into classes 0, 8, 2, 1 and 2. Joining has to come after
    // the last insert, because it ties the finished lists together.
    for (uint16_t e = 0; e < 5; ++e) class_insert(t, t.size_tbl[e], e);
    join_classes(t);
    EXPECT_EQ(list_from(t, t.top[0]), (std::vector<uint16_t>{0}));
    // Each list now runs on into the next lower class: entry 3 of class 1 is followed by entry 0
    // of class 0. A search that starts at the class of a gap therefore meets the shorter chains
    // too without changing lists.
    EXPECT_EQ(list_from(t, t.top[1]), (std::vector<uint16_t>{3, 0}));
    EXPECT_EQ(list_from(t, t.top[2]), (std::vector<uint16_t>{4, 2, 3, 0}));
    // Classes 3 to 7 have no members, so their heads point at the nearest filled class below. A
    // gap of 20 clusters, class 4, would start at entry 4 of length 6.
    for (size_t k = 3; k < 8; ++k) EXPECT_EQ(t.top[k], t.top[2]) << "empty class " << k;
    EXPECT_EQ(list_from(t, t.top[8]), (std::vector<uint16_t>{1, 4, 2, 3, 0}));
    // No entry has length 65535, and the top class stays empty after the join; unlike classes 3 to
    // 7 it does not borrow a head from below.
    EXPECT_EQ(t.top[9], LIST_END);
}

// One sweep case. expected may leave out nodes whose place is not checked by name, and next_pos is
// the position where the sweep stops after the last placement.
struct SweepCase {
    const char* what;
    uint16_t max_clu;
    std::function<Nodes(PlanVolume&)> setup;
    std::map<std::string, Dests> expected;
    uint16_t next_pos;
};
void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.what; }

const SweepCase kSweeps[] = {
    {"packed drive moves nothing", 100,
     [](PlanVolume& v) {
         Nodes n;
         n["A"] = v.file("A.TXT", {2, 3});
         n["SUB"] = v.dir("SUB", {4});
         n["B"] = v.file("B.TXT", {5, 6, 7}, n["SUB"]);
         return n;
     },
     {{"A", {2, 3}}, {"SUB", {4}}, {"B", {5, 6, 7}}}, 8},
    {"fragmented file at the sweep position keeps its head", 100,
     [](PlanVolume& v) {
         // The head of A is at the sweep position 2, so A is gathered at 2 to 4 and runs over B's
         // head at 3. B is still unplaced then and gets 5 and 6.
         Nodes n;
         n["A"] = v.file("A.TXT", {2, 5, 6});
         n["B"] = v.file("B.TXT", {3, 4});
         return n;
     },
     {{"A", {2, 3, 4}}, {"B", {5, 6}}}, 7},
    {"gap of 5 takes the fragmented 5", 100,
     [](PlanVolume& v) {
         // 21 clusters are used and none lies above 22, so no chain is movable. Gap 2-6 ends at
         // H's head 7 and takes F5, which as a fragmented chain comes before C5 of equal length.
         // F5's old head at 8 no longer counts, so the next gap is 8-11 and takes T3. That leaves
         // 11, where nothing of length 1 remains, and E7, whose head 12 ends the gap, covers 11 to
         // 17.
         Nodes n;
         n["E7"] = v.file("E7.DAT", {12, 2, 3, 4, 5, 6, 13});
         n["H"] = v.file("H.DAT", {7});
         n["F5"] = v.file("F5.DAT", {8, 9, 10, 11, 19});
         n["C5"] = v.file("C5.DAT", {14, 15, 16, 17, 18});
         n["T3"] = v.file("T3.DAT", {20, 21, 22});
         return n;
     },
     {{"F5", range(2, 6)}, {"H", {7}}, {"T3", {8, 9, 10}}, {"E7", range(11, 17)}, {"C5", range(18, 22)}},
     23},
    {"gap of 5 takes a movable 3 first, then the gap of 2 moves the chain down", 100,
     [](PlanVolume& v) {
         // 27 clusters are used, so the limit is 28 and M3 at 40 to 42 is movable. It is tried
         // before the class lists and takes 2 to 4, although F5 and C5 would fill the gap exactly.
         // No chain fits the two clusters left at 5 and 6, so H moves down from 7 to 5. The chains
         // after H are held only by next_pos: 2 + 27 = 29.
         Nodes n;
         n["E7"] = v.file("E7.DAT", {14, 2, 3, 4, 5, 6, 15});
         n["H"] = v.file("H.DAT", {7, 8, 9, 10});
         n["F5"] = v.file("F5.DAT", {11, 12, 13, 16, 17});
         n["C5"] = v.file("C5.DAT", {18, 19, 20, 21, 22});
         n["T3"] = v.file("T3.DAT", {23, 24, 25});
         n["M3"] = v.file("M3.DAT", {40, 41, 42});
         return n;
     },
     {{"M3", {2, 3, 4}}, {"H", {5, 6, 7, 8}}}, 29},
    {"two equal movable entries, lower entry first", 100,
     [](PlanVolume& v) {
         // With 5 clusters used the limit is 6, so A at 9 is movable as well. The movable list is
         // sorted by length, which puts A with its single cluster behind M1 and M2 although A
         // comes first in the table.
         Nodes n;
         n["A"] = v.file("A.DAT", {9});
         n["M1"] = v.file("M1.DAT", {50, 51});
         n["M2"] = v.file("M2.DAT", {60, 61});
         return n;
     },
     {{"M1", {2, 3}}, {"M2", {4, 5}}, {"A", {6}}}, 7},
    {"equal lengths in a gap: fragmented before contiguous", 100,
     [](PlanVolume& v) {
         // Once F has left 7, that cluster is a gap of 1 before X's head at 8. X drops into it,
         // and E takes the rest from 8.
         Nodes n;
         n["E"] = v.file("E.DAT", {10, 2, 3});
         n["H"] = v.file("H.DAT", {4});
         n["C"] = v.file("C.DAT", {5, 6});
         n["F"] = v.file("F.DAT", {7, 9});
         n["X"] = v.file("X.DAT", {8});
         return n;
     },
     // All inside (used + 1 = 10): the gap 2-3 takes F before C.
     {{"F", {2, 3}}, {"H", {4}}, {"C", {5, 6}}, {"X", {7}}, {"E", {8, 9, 10}}}, 11},
    {"gap of 1 overrun by the chain whose head ended it", 100,
     [](PlanVolume& v) {
         // Cluster 2 belongs to B but is not its head, so it counts as a gap, ended by A's head at
         // 3. No chain has length 1, so A covers 2 to 4; the same happens again at 5 before B's
         // head 6.
         Nodes n;
         n["A"] = v.file("A.DAT", {3, 4, 5});
         n["B"] = v.file("B.DAT", {6, 2});
         return n;
     },
     {{"A", {2, 3, 4}}, {"B", {5, 6}}}, 7},
    {"gap of 1 overrun by a chain whose head lies below", 100,
     [](PlanVolume& v) {
         Nodes n;
         n["A"] = v.file("A.DAT", {2, 5, 7});
         n["B"] = v.file("B.DAT", {3, 8});
         n["C"] = v.file("C.DAT", {4, 9});
         n["D"] = v.file("D.DAT", {6, 10});
         return n;
     },
     // A keeps 2 and takes 3, 4; the gap of 1 at 5 ends at D's head 6 and
     // nothing of length 1 is left, so B (lowest head, 3) covers 5 and 6;
     // D is planned later from the lists.
     {{"A", {2, 3, 4}}, {"B", {5, 6}}, {"C", {7, 8}}, {"D", {9, 10}}}, 11},
    {"bad cluster inside a placement", 100,
     [](PlanVolume& v) {
         Nodes n;
         n["A"] = v.file("A.DAT", {2, 3});
         v.bad(4);
         n["B"] = v.file("B.DAT", {5, 6, 7});
         n["C"] = v.file("C.DAT", {8, 9});
         return n;
     },
     // At 4 the sweep passes the bad cluster; B's head 5 keeps its place.
     {{"A", {2, 3}}, {"B", {5, 6, 7}}, {"C", {8, 9}}}, 10},
    {"bad cluster stepped over by a moving chain", 100,
     [](PlanVolume& v) {
         // A goes from 2 to 4 over the bad cluster and then takes 5, the old head of B, which
         // pushes B to 6. The bad cluster uses up a position: four clusters are placed, yet
         // next_pos is 7.
         Nodes n;
         n["A"] = v.file("A.DAT", {2, 9, 10});
         v.bad(3);
         n["B"] = v.file("B.DAT", {5});
         return n;
     },
     {{"A", {2, 4, 5}}, {"B", {6}}}, 7},
    {"bad cluster at the sweep start", 100,
     [](PlanVolume& v) {
         Nodes n;
         v.bad(2);
         n["A"] = v.file("A.DAT", {5, 6});
         return n;
     },
     {{"A", {3, 4}}}, 5},
    {"empty drive", 100,
     [](PlanVolume& v) {
         // Neither the label nor the file of size 0 has a chain, so next_pos stays at 2, the first
         // data cluster.
         Nodes n;
         v.label("VOLUME");
         n["E"] = v.file("E.DAT", {}, PlanVolume::ROOT, 0);
         return n;
     },
     {{"E", {}}}, 2},
    {"chains of 255 and 256 clusters", 600,
     [](PlanVolume& v) {
         // The lengths sit on both sides of the limit between class 7 (255) and class 8 (256). 511
         // clusters are used, so BIG, which ends at 555, lies beyond the limit of 512 and is
         // movable; MID already starts at 2 and stays.
         Nodes n;
         Dests big;
         for (uint16_t c = 300; c < 556; ++c) big.push_back(c);
         n["BIG"] = v.file("BIG.DAT", big);
         Dests mid;
         for (uint16_t c = 2; c < 257; ++c) mid.push_back(c);
         n["MID"] = v.file("MID.DAT", mid);
         return n;
     },
     {{"MID", range(2, 256)}, {"BIG", range(257, 512)}}, 513},
};

class HighSpeedSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(HighSpeedSweep, FillsGapsAsPlanned) {
    const SweepCase& c = GetParam();
    // Filled by the pass with the owner table and compared in the pass without it, so true has to
    // come first in the loop below.
    std::vector<ClusterNo> dests_with_owner;
    for (bool owner : {true, false}) {
        SCOPED_TRACE(owner ? "with owner table" : "without owner table");
        // The plan writes into the tables of its context, so each pass declares and builds the
        // volume anew.
        PlanVolume v(c.max_clu, owner);
        v.ctx.opt.opt_high_speed = 1;
        const Nodes n = c.setup(v);
        v.build();
        ASSERT_EQ(high_speed_plan(v.ctx), 0) << v.fp.console.out_text;
        EXPECT_EQ(v.fp.console.out_text, "");
        for (const auto& [name, dests] : c.expected) EXPECT_EQ(v.dests(n.at(name)), dests) << name;
        EXPECT_EQ(v.ctx.tbl.next_pos, c.next_pos);
        test::expect_plan_invariants(v.ctx, true);
        if (owner)
            dests_with_owner = v.ctx.tbl.dest_tbl;
        else
            EXPECT_EQ(v.ctx.tbl.dest_tbl, dests_with_owner) << "both owner settings plan alike";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HighSpeedSweep, ::testing::ValuesIn(kSweeps), test::RowName());

// The check pass measures chains and files them: size_tbl, MARK_CONTIG,
// MARK_DIR, the movable test against used_clusters + 1; after the plan the
// heads stay as joined and directories carry their reference chains.
TEST(HighSpeedPlan, RecordsLengthsFlagsListsAndReferenceChains) {
    PlanVolume v(100);
    v.ctx.opt.opt_high_speed = 1;
    const int a = v.file("A.DAT", {2, 3, 4});    // contiguous, inside
    const int b = v.file("B.DAT", {5, 7});       // fragmented, inside
    const int sub = v.dir("SUB", {6});           // directory
    const int m = v.file("M.DAT", {8, 30}, sub); // movable: 30 > used + 1 = 9
    v.build();
    // 3 + 2 + 1 + 2 clusters; this sum sets the movable limit of 9 that M.DAT's cluster 30
    // exceeds.
    ASSERT_EQ(v.ctx.tbl.used_clusters, 8);
    ASSERT_EQ(high_speed_plan(v.ctx), 0) << v.fp.console.out_text;
    const Tables& t = v.ctx.tbl;
    EXPECT_EQ(t.size_tbl[v.entry(a)], 3);
    EXPECT_EQ(t.size_tbl[v.entry(b)], 2);
    EXPECT_EQ(t.size_tbl[v.entry(m)], 2);
    // The dot entry names SUB's cluster but owns no chain, so it is neither measured nor placed,
    // and its mark below is MARK_SKIP alone.
    EXPECT_EQ(t.size_tbl[v.dot(sub)], 0);
    EXPECT_EQ(t.mark_tbl[v.entry(a)], MARK_CONTIG | MARK_PLACED);
    EXPECT_EQ(t.mark_tbl[v.entry(b)], MARK_PLACED);
    EXPECT_EQ(t.mark_tbl[v.entry(sub)], MARK_DIR | MARK_CONTIG | MARK_PLACED);
    EXPECT_EQ(t.mark_tbl[v.dot(sub)], MARK_SKIP);
    // Placing a chain does not take it off its list: M has its destinations by now and still heads
    // the movable list.
    EXPECT_EQ(t.mvtop, v.entry(m));
    // Class 1 holds A (3) then B (2); class 0 holds SUB; joined from top[1].
    EXPECT_EQ(t.top[0], v.entry(sub));
    EXPECT_EQ(t.top[1], v.entry(a));
    EXPECT_EQ(t.top[8], v.entry(a));
    EXPECT_EQ(t.link_tbl[v.entry(a)], v.entry(b));     // list link kept
    // link_tbl has two uses. For a file it keeps the list link, while for a directory it ends up
    // holding the reference chain, which ends with 0 and not with LIST_END.
    EXPECT_EQ(t.link_tbl[v.entry(sub)], v.dot(sub));   // reference chain
    EXPECT_EQ(t.link_tbl[v.dot(sub)], 0);
    EXPECT_EQ(t.first_tbl[v.dot(sub) + 1], 0);         // ".." of a root child
    test::expect_plan_invariants(v.ctx, true);
}

}  // namespace
}  // namespace velk
