// Every analysis message on a small crafted volume, in both modes, each
// leaving the tables as far as the analysis got.
#include <gtest/gtest.h>

#include <functional>

#include "plan/plan.h"
#include "plan/plan_volume.h"

namespace velk {
namespace {

using test::PlanVolume;

// disk leaves both option flags off, entry sets opt_entry, and high_speed takes another planning
// function altogether.
enum class Mode { disk, entry, high_speed };

struct MessageCase {
    const char* what;
    Mode mode;
    // Highest cluster number of the volume. The rows with 100 use FAT12 values such as 0FFF, those
    // with 5000 use 16-bit ones such as FFF8.
    uint16_t max_clu;
    // Rows call set_fat before build, but change directory entries and fat_img after it, since the
    // dot entries and the loaded tables are there to edit only then.
    std::function<void(PlanVolume&)> setup;  // builds and damages
    std::string message;
    std::function<void(PlanVolume&)> check;  // tables as far as they got
};
// GoogleTest finds this by argument lookup and prints the row's description instead of the raw
// bytes of the struct.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.what; }

// Sets both flags on each call, so the mode never depends on what the volume's options held
// before.
int run(PlanVolume& v, Mode mode) {
    v.ctx.opt.opt_entry = mode == Mode::entry;
    v.ctx.opt.opt_high_speed = mode == Mode::high_speed;
    return mode == Mode::high_speed ? high_speed_plan(v.ctx) : check_and_plan(v.ctx);
}

// Two plain files and a directory with a file, all contiguous.
struct Basic {
    int a, b, sub, c;
};
// Fills clusters 2 to 8 without a gap, which leaves 9 as the first free one. As the files already
// lie in order, a plan maps each cluster to itself, and a dest_tbl entry of 0 means not planned.
Basic basic(PlanVolume& v) {
    Basic n{};
    n.a = v.file("A.TXT", {2, 3, 4});
    n.b = v.file("B.TXT", {5, 6});
    n.sub = v.dir("SUB", {7});
    n.c = v.file("C.TXT", {8}, n.sub);
    return n;
}

// The FAT12 end mark. In back_tbl it marks the first cluster of a chain, where the other clusters
// hold their predecessor.
const uint16_t END12 = 0x0FFF;

// The irregular-FAT message names a cluster and its FAT value in hex. A link from 4 to the free
// cluster 20 is followed, and the 0 found there gives 0014 = 0000. A link from 3 to 101 lies
// beyond max_clu 100 and is stopped at its source, giving 0003 = 0065. A duplicate names the
// cluster reached a second time: with 6 linked to 3, that is A.TXT's cluster 3.
const MessageCase kCases[] = {
    {"bad FAT ID", Mode::disk, 5000,
     [](PlanVolume& v) { basic(v); v.build(); v.ctx.tbl.fat_img[1] = 0x7FFF; },
     "\nBad FAT ID.\n",
     [](PlanVolume& v) {
         // The FAT ID is tested ahead of the entries, so no entry is marked and no chain is
         // walked.
         for (uint16_t i = 0; i < v.ctx.tbl.dir_count; ++i) EXPECT_EQ(v.ctx.tbl.mark_tbl[i], 0);
         EXPECT_EQ(v.ctx.tbl.back_tbl[2], 0);
     }},
    {"duplicate as first cluster of a second entry", Mode::disk, 100,
     [](PlanVolume& v) { Basic n = basic(v); v.build(); v.set_first(v.entry(n.b), 2); },
     "\nDuplicate 2\n",
     [](PlanVolume& v) {
         // A.TXT was walked to its end before B.TXT, now also starting at 2, was refused.
         EXPECT_EQ(v.ctx.tbl.back_tbl[4], 3);
         // The first cluster is recorded before the duplicate is noticed.
         EXPECT_EQ(v.ctx.tbl.first_tbl[1], 2);
         // B.TXT's former chain at 5 is no longer reached from any entry.
         EXPECT_EQ(v.ctx.tbl.back_tbl[5], 0);
     }},
    {"duplicate by merging chains", Mode::disk, 100,
     [](PlanVolume& v) { basic(v); v.set_fat(6, 3); v.build(); },
     "\nDuplicate 3\n",
     [](PlanVolume& v) { EXPECT_EQ(v.ctx.tbl.back_tbl[6], 5); }},
    {"duplicate by a loop names the closing cluster", Mode::disk, 100,
     [](PlanVolume& v) { basic(v); v.set_fat(4, 3); v.build(); },
     "\nDuplicate 3\n",
     [](PlanVolume& v) { EXPECT_EQ(v.ctx.tbl.back_tbl[4], 3); }},
    {"irregular link to a free cluster", Mode::disk, 100,
     [](PlanVolume& v) { basic(v); v.set_fat(4, 20); v.build(); },
     "\nIrregal FAT 0014 = 0000\n",
     [](PlanVolume& v) { EXPECT_EQ(v.ctx.tbl.back_tbl[20], 4); }},
    {"irregular link to a bad cluster", Mode::disk, 100,
     [](PlanVolume& v) { basic(v); v.set_fat(4, 0x0FF7); v.build(); },
     "\nIrregal FAT 0004 = 0FF7\n", [](PlanVolume& v) { EXPECT_EQ(v.ctx.tbl.back_tbl[4], 3); }},
    {"irregular link out of range", Mode::disk, 100,
     [](PlanVolume& v) { basic(v); v.set_fat(3, 101); v.build(); },
     "\nIrregal FAT 0003 = 0065\n", [](PlanVolume& v) { EXPECT_EQ(v.ctx.tbl.back_tbl[4], 0); }},
    {"chain ending in FFF8 on FAT16", Mode::disk, 5000,
     [](PlanVolume& v) { basic(v); v.set_fat(4, 0xFFF8); v.build(); },
     "\nIrregal FAT 0004 = FFF8\n", [](PlanVolume& v) { EXPECT_EQ(v.ctx.tbl.back_tbl[4], 3); }},
    {"first cluster 0 walks into the media entry", Mode::disk, 100,
     [](PlanVolume& v) { v.file("A.TXT", {}, PlanVolume::ROOT, 100); v.build(); },
     "\nIrregal FAT 0000 = 0FF0\n",
     [](PlanVolume& v) { EXPECT_EQ(v.ctx.tbl.back_tbl[0], 0); }},
    {"first cluster 0 whose media entry names a cluster", Mode::disk, 100,
     [](PlanVolume& v) { basic(v); v.file("Z.TXT", {}, PlanVolume::ROOT, 100); v.set_fat(0, 5); v.build(); },
     "\nIrregal FAT 0000 = 0005\n",
     [](PlanVolume& v) {
         // Z.TXT starts at cluster 0, whose FAT entry now names 5. The walk is refused at 0
         // itself, so the link to 5 is not followed.
         EXPECT_EQ(v.ctx.tbl.back_tbl[0], 0);
         EXPECT_EQ(v.ctx.tbl.back_tbl[5], END12);  // B.TXT's own head, not Z's
     }},
    {"first cluster 0 whose media entry is the end mark", Mode::disk, 100,
     [](PlanVolume& v) { v.file("Z.TXT", {}, PlanVolume::ROOT, 100); v.set_fat(0, 0x0FFF); v.build(); },
     "\nIrregal FAT 0000 = 0FFF\n", [](PlanVolume& v) { EXPECT_EQ(v.ctx.tbl.back_tbl[0], 0); }},
    {"first cluster 1", Mode::disk, 100,
     [](PlanVolume& v) { Basic n = basic(v); v.build(); v.set_first(v.entry(n.b), 1); },
     "\nIrregal FAT 0001 = 0FFF\n", [](PlanVolume& v) { EXPECT_EQ(v.ctx.tbl.back_tbl[1], 0); }},
    {"first cluster above Max_Clu", Mode::disk, 100,
     [](PlanVolume& v) { Basic n = basic(v); v.build(); v.set_first(v.entry(n.b), 0xF000); },
     "\nIrregal FAT F000 = 0000\n",
     [](PlanVolume& v) { EXPECT_EQ(v.ctx.tbl.first_tbl[1], 0xF000); }},
    {"lost cluster in disk order", Mode::disk, 100,
     [](PlanVolume& v) { basic(v); v.set_fat(50, 0x0FFF); v.build(); },
     "\nIrregal FAT chain.\n",
     [](PlanVolume& v) {
         EXPECT_EQ(v.ctx.tbl.dest_tbl[8], 8);  // planned up to the lost cluster
         // Cluster 50 is in use in the FAT but belongs to no entry, so it gets no destination.
         EXPECT_EQ(v.ctx.tbl.dest_tbl[50], 0);
     }},
    {"lost cluster in entry order", Mode::entry, 100,
     [](PlanVolume& v) { basic(v); v.set_fat(50, 0x0FFF); v.build(); },
     "\nMissing cluster exists.\n",
     [](PlanVolume& v) { EXPECT_EQ(v.ctx.tbl.dest_tbl[8], 8); }},
    {"lost cluster of value 1 in disk order", Mode::disk, 100,
     [](PlanVolume& v) { basic(v); v.set_fat(50, 1); v.build(); },
     "\nIrregal FAT chain.\n", [](PlanVolume&) {}},
    {"lost cluster of value 1 in entry order", Mode::entry, 100,
     [](PlanVolume& v) { basic(v); v.set_fat(50, 1); v.build(); },
     "\nMissing cluster exists.\n", [](PlanVolume& v) { EXPECT_EQ(v.ctx.tbl.next_pos, 9); }},
    {"lost cluster above Max_Clu in entry order", Mode::entry, 100,
     [](PlanVolume& v) { basic(v); v.set_fat(50, 0x0FF8); v.build(); },
     "\nMissing cluster exists.\n", [](PlanVolume&) {}},
    {"directory whose only dot reference is missing", Mode::disk, 100,
     [](PlanVolume& v) { Basic n = basic(v); v.build(); v.set_first(v.dot(n.sub), 40); },
     "\nSubdir is not found. \n",
     [](PlanVolume& v) {
         EXPECT_EQ(v.ctx.tbl.back_tbl[6], 5);  // files before it were walked
         // The dot reference is looked for before the directory's own chain is walked, so cluster
         // 7 has no predecessor entry yet.
         EXPECT_EQ(v.ctx.tbl.back_tbl[7], 0);
     }},
    {"dot naming another cluster passes the check, not the block test", Mode::disk, 100,
     [](PlanVolume& v) {
         Basic n = basic(v);
         // INNER's dotdot names its parent's cluster 7. That satisfies the search for a reference
         // to SUB even after SUB's own dot is turned to 40, and the error surfaces later, in the
         // test of the blocks.
         v.dir("INNER", {9}, n.sub);
         v.build();
         v.set_first(v.dot(n.sub), 40);
     },
     "\nIrregal directory entry exists.\n",
     [](PlanVolume& v) {
         EXPECT_EQ(v.ctx.tbl.back_tbl[9], END12);  // the whole first pass ran
         EXPECT_EQ(v.ctx.tbl.dest_tbl[2], 0);      // nothing planned
     }},
    {"block opening with dotdot", Mode::disk, 100,
     [](PlanVolume& v) {
         Basic n = basic(v);
         v.build();
         const uint16_t d = v.dot(n.sub);
         // Both entries are read before either is written; otherwise the first put would destroy
         // the one still to be copied. Cluster 7 is still named by a dot entry, so the order
         // within the block is what gets refused.
         DirEntry dot = v.get(d), dotdot = v.get(static_cast<uint16_t>(d + 1));
         v.put(d, dotdot);
         v.put(static_cast<uint16_t>(d + 1), dot);
     },
     "\nIrregal directory entry exists.\n", [](PlanVolume&) {}},
    {"dot entry where no block begins", Mode::disk, 100,
     [](PlanVolume& v) { Basic n = basic(v); v.build(); v.rename(v.entry(n.b), ".B      TXT"); },
     "\nIrregal directory entry exists.\n",
     [](PlanVolume& v) { EXPECT_EQ(v.ctx.tbl.back_tbl[5], 0); }},
    {"subdirectory block without dot entries", Mode::disk, 100,
     [](PlanVolume& v) {
         Basic n = basic(v);
         // With SUB's own dot entries disguised below, INNER's dotdot is what still names cluster
         // 7, so the first pass accepts SUB and the block test gets its turn.
         v.dir("INNER", {9}, n.sub);
         v.build();
         // Renamed and emptied, so the first pass skips them as owning nothing.
         for (uint16_t d : {v.dot(n.sub), static_cast<uint16_t>(v.dot(n.sub) + 1)}) {
             v.rename(d, d == v.dot(n.sub) ? "X" : "Y");
             v.set_first(d, 0);
         }
     },
     "\nIrregal directory entry exists.\n", [](PlanVolume&) {}},

    {"high speed: bad FAT ID", Mode::high_speed, 100,
     [](PlanVolume& v) { basic(v); v.build(); v.ctx.tbl.fat_img[1] = 0x0FF8; },
     "\nBad FAT ID.\n", [](PlanVolume& v) { EXPECT_EQ(v.ctx.tbl.first_tbl[0], 0); }},
    {"high speed: directory without dot reference", Mode::high_speed, 100,
     [](PlanVolume& v) { Basic n = basic(v); v.build(); v.set_first(v.dot(n.sub), 40); },
     "\nSubdir is not found. \n",
     [](PlanVolume& v) { EXPECT_EQ(v.ctx.tbl.size_tbl[1], 2); }},
    {"high speed: duplicate by merging chains", Mode::high_speed, 100,
     [](PlanVolume& v) { basic(v); v.set_fat(6, 3); v.build(); },
     "\nDuplicate 3\n", [](PlanVolume& v) { EXPECT_EQ(v.ctx.tbl.size_tbl[0], 3); }},
    {"high speed: link to a bad cluster", Mode::high_speed, 100,
     [](PlanVolume& v) { basic(v); v.set_fat(4, 0x0FF7); v.build(); },
     "\nIrregal FAT 0004 = 0FF7\n", [](PlanVolume&) {}},
    {"high speed: first cluster above Max_Clu", Mode::high_speed, 100,
     [](PlanVolume& v) { Basic n = basic(v); v.build(); v.set_first(v.entry(n.b), 0x0200); },
     "\nIrregal FAT 0200 = 0000\n", [](PlanVolume&) {}},
    {"high speed: first cluster 1", Mode::high_speed, 100,
     [](PlanVolume& v) { Basic n = basic(v); v.build(); v.set_first(v.entry(n.b), 1); },
     "\nIrregal FAT 0001 = 0FFF\n", [](PlanVolume&) {}},
    {"high speed: block opening with dotdot", Mode::high_speed, 100,
     [](PlanVolume& v) {
         Basic n = basic(v);
         v.build();
         const uint16_t d = v.dot(n.sub);
         // The same swap as in disk order, again with both copies taken first. High speed mode
         // reports it with the same message.
         DirEntry dot = v.get(d), dotdot = v.get(static_cast<uint16_t>(d + 1));
         v.put(d, dotdot);
         v.put(static_cast<uint16_t>(d + 1), dot);
     },
     "\nIrregal directory entry exists.\n",
     [](PlanVolume& v) { EXPECT_EQ(v.ctx.tbl.top[2], LIST_END); }},  // not joined yet
    {"high speed: lost cluster of value 1", Mode::high_speed, 100,
     [](PlanVolume& v) { basic(v); v.set_fat(9, 1); v.build(); },
     "\nMovable cluster is not found .\n",
     [](PlanVolume& v) {
         // Cluster 9 directly follows the files and holds the value 1. The plan stops before
         // giving any cluster a destination, unlike the next row.
         for (uint16_t c = 2; c <= 100; ++c) EXPECT_EQ(v.ctx.tbl.dest_tbl[c], 0) << c;
     }},
    {"high speed: lost cluster", Mode::high_speed, 100,
     [](PlanVolume& v) { basic(v); v.set_fat(50, 0x0FFF); v.build(); },
     "\nMovable cluster is not found .\n",
     [](PlanVolume& v) {
         // Here the lost cluster lies at 50, away from the files, so 2 to 8 are planned in place
         // before the search for a movable cluster fails.
         for (uint16_t c = 2; c <= 8; ++c) EXPECT_EQ(v.ctx.tbl.dest_tbl[c], c);
         EXPECT_EQ(v.ctx.tbl.dest_tbl[50], 0);
     }},
};

// Empty, but TEST_P needs a fixture class that carries the parameter type.
class AnalysisMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(AnalysisMessage, PrintsItsMessageAndStops) {
    const MessageCase& c = GetParam();
    // Each row runs twice on a fresh volume, with and without the owner table, and must give the
    // same message and tables both times.
    for (bool owner : {true, false}) {
        SCOPED_TRACE(owner ? "with owner table" : "without owner table");
        PlanVolume v(c.max_clu, owner);
        c.setup(v);
        // Drops whatever the preparation printed, because the whole output is compared below.
        v.fp.console.clear();
        EXPECT_EQ(run(v, c.mode), -1);
        EXPECT_EQ(v.fp.console.out_text, c.message);
        const std::string& err = v.fp.console.err_text;
        // Checked with ASSERT because back() on an empty string is undefined.
        ASSERT_FALSE(err.empty());
        EXPECT_EQ(err.back(), '\n');
        // The first character that is not a mark must be the last one: for OOO and a newline the
        // size is 4 and the index 3. A lone newline passes too, as 0 equals 0.
        EXPECT_EQ(err.find_first_not_of('O'), err.size() - 1) << "only marks before the newline";
        // A refused analysis must stop short of a full bar, so the marks have to number fewer than
        // bar_width.
        EXPECT_LT(err.size() - 1, v.ctx.tbl.bar_width);
        c.check(v);
    }
}

// Turns each row into a test of its own, so one failing message does not hide the rows after it.
INSTANTIATE_TEST_SUITE_P(Table, AnalysisMessage, ::testing::ValuesIn(kCases), test::RowName());

}  // namespace
}  // namespace velk
