/*
 * Runs relocate_all on small simulated volumes and checks what it leaves behind: cluster content,
 * the tables, directory entries, the log of disk requests and the console text. A test adds files
 * as a current chain plus a planned destination for each cluster, calls finish(), then sets
 * options, waiting keys or failing sectors, and only then starts the move. Most results go through
 * expect_consistent, which compares the drive with the content recorded at loading, and
 * expect_plan_consumed, which checks that no planned move is left over. Tests that lose content on
 * purpose, or move nothing on the drive, check single tables and clusters instead.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <set>

#include "relocate/relocate.h"
#include "support/small_volume.h"

namespace velk::test {
namespace {

using Op = FaultyDos::Op;

// Every file's chain, as fat_img and its entry now give it, holds the loaded
// content in order; back_tbl agrees; clusters outside the chains are free or
// in `bad`; returns the chains for further checks.
std::vector<std::vector<uint16_t>> expect_consistent(SmallVolume& v, const std::set<uint16_t>& bad = {}) {
    // The tables are read from the live context, so a call in the middle of a test describes
    // whatever state the last relocate_all left, including an aborted one.
    const Tables& t = v.ctx.tbl;
    std::vector<std::vector<uint16_t>> chains;
    std::set<uint16_t> used;
    // `loaded` is the chain from before the move and v.loaded is indexed by those old cluster
    // numbers. After {11, 12, 13} moved to {10, 11, 12}, cluster 10 must therefore read as
    // v.loaded[11].
    for (auto& [entry, loaded] : v.files) {
        auto now = v.chain_of(entry);
        EXPECT_EQ(now.size(), loaded.size()) << "entry " << entry;
        // Both bounds are needed: a chain that came out too long or too short is reported above,
        // and the loop must then not index past the shorter of the two.
        for (size_t k = 0; k < now.size() && k < loaded.size(); ++k) {
            EXPECT_EQ(v.read_cluster(now[k]), v.loaded[loaded[k]])
                << "entry " << entry << " cluster " << k << " at " << now[k];
            // back_tbl points to the predecessor, and a chain's first cluster, having none,
            // carries end_mark. For {10, 11, 12} that gives end_mark, 10 and 11.
            EXPECT_EQ(t.back_tbl[now[k]], k == 0 ? t.end_mark : now[k - 1]) << "back_tbl at " << now[k];
            EXPECT_FALSE(bad.count(now[k])) << "bad cluster " << now[k] << " in a chain";
            used.insert(now[k]);
        }
        if (!now.empty()) {
            EXPECT_EQ(t.fat_img[now.back()], t.end_mark);
        }
        chains.push_back(now);
    }
    // Data clusters are numbered from 2 and Max_Clu is itself a valid cluster. Whatever no file
    // claimed must be 0 in the FAT, so a source cluster that was left allocated after its content
    // moved shows up here.
    for (uint32_t c = 2; c <= v.ctx.dpb.Max_Clu; ++c) {
        if (used.count(c)) continue;
        EXPECT_EQ(t.fat_img[c], bad.count(c) ? t.bad_mark : 0) << "cluster " << c;
    }
    return chains;
}

// A finished move clears its dest_tbl entry, and a cluster that stays in place ends with 0 as
// well, so a complete run leaves only zeros. After an abort this check does not apply: the moves
// not yet made keep their destinations.
void expect_plan_consumed(SmallVolume& v) {
    for (uint32_t c = 0; c <= v.ctx.dpb.Max_Clu; ++c) EXPECT_EQ(v.ctx.tbl.dest_tbl[c], 0) << c;
}

// An empty destination list means that the file stays where it is. Clusters in place still count
// towards the percentage, which is rounded down: one of three is 33, two are 66. The closing 100 %
// line is printed once more, ending in a newline instead of a carriage return.
TEST(Relocate, EveryClusterInPlaceMovesNothing) {
    SmallVolume v(8);
    v.add_file({"A       TXT", {2, 3}, {}});
    v.add_file({"B       TXT", {4}, {}});
    v.finish(false);
    relocate_all(v.ctx);
    EXPECT_TRUE(v.dos.log.empty());
    EXPECT_EQ(v.fp.console.out_text, "move  0 clusters / not move 3 clusters\n");
    EXPECT_EQ(v.fp.console.err_text, " 0 % done\r 33 % done\r 66 % done\r 100 % done\r 100 % done\n");
    EXPECT_EQ(v.fp.signals.ignored, 1);
    expect_consistent(v);
    expect_plan_consumed(v);
}

// Neither cluster may be written before both were read, since each is the other's destination. The
// log shows it: 3 is read first because it is about to be overwritten, then 2, then the content of
// 2 goes to 3 and that of 3 to 2.
TEST(Relocate, TwoClusterSwapUsesBothBuffers) {
    SmallVolume v(4);
    v.add_file({"A       TXT", {2}, {3}});
    v.add_file({"B       TXT", {3}, {2}});
    v.finish(false);
    relocate_all(v.ctx);
    const uint32_t s2 = v.cluster_sector(2), s3 = v.cluster_sector(3);
    EXPECT_EQ(v.dos.log, (std::vector<Op>{{'r', s3}, {'r', s2}, {'w', s3}, {'w', s2}}));
    auto chains = expect_consistent(v);
    EXPECT_EQ(chains, (std::vector<std::vector<uint16_t>>{{3}, {2}}));
    EXPECT_EQ(v.fp.console.out_text, "move  2 clusters / not move 0 clusters\n");
    expect_plan_consumed(v);
}

// Only cluster 10 is free at the start, so the order of the log matters: 11 goes to 10 and thereby
// frees 11 for the content of 12, which in turn frees 12 for 13. Written in the opposite order, 13
// to 12 would destroy content not read yet.
TEST(Relocate, ShiftIntoFreeSpaceLeavesTheLastClusterFree) {
    SmallVolume v(14);
    v.add_file({"A       TXT", {11, 12, 13}, {10, 11, 12}});
    v.finish(false);
    relocate_all(v.ctx);
    auto s = [&](uint16_t c) { return v.cluster_sector(c); };
    EXPECT_EQ(v.dos.log, (std::vector<Op>{{'r', s(11)}, {'w', s(10)}, {'r', s(12)}, {'w', s(11)},
                                          {'r', s(13)}, {'w', s(12)}}));
    auto chains = expect_consistent(v);
    EXPECT_EQ(chains[0], (std::vector<uint16_t>{10, 11, 12}));
    EXPECT_EQ(v.ctx.tbl.fat_img[13], 0);
    EXPECT_EQ(entry_first_cluster(v.entry(0)), 10);
}

// The plan holds two closed loops that cut across the files: 2 -> 3 -> 4 -> 2 touches all three,
// and 5 -> 6 -> 5 joins A and C. Links between clusters must be right even when a neighbour in the
// chain moves in the other loop.
TEST(Relocate, CycleOfThreeReadsEachClusterOnce) {
    SmallVolume v(6);
    v.add_file({"A       TXT", {2, 5}, {3, 6}});
    v.add_file({"B       TXT", {3}, {4}});
    v.add_file({"C       TXT", {4, 6}, {2, 5}});
    v.finish(false);
    relocate_all(v.ctx);
    std::map<uint32_t, int> reads, writes;
    // Counting per sector leaves the order open and only demands that no cluster is read or
    // written twice.
    for (auto& op : v.dos.log) (op.kind == 'w' ? writes : reads)[op.sector]++;
    for (uint16_t c : {2, 3, 4, 5, 6}) {
        EXPECT_EQ(reads[v.cluster_sector(c)], 1) << c;
        EXPECT_EQ(writes[v.cluster_sector(c)], 1) << c;
    }
    auto chains = expect_consistent(v);
    EXPECT_EQ(chains, (std::vector<std::vector<uint16_t>>{{3, 6}, {4}, {2, 5}}));
    expect_plan_consumed(v);
}

// SUB (head 5, then 7) holds KID (head 6); both move; FILE behind them moves too.
struct DirCase {
    const char* name;
    // Passed to finish(). Both settings must lead to the same chains and entries.
    bool owner;
};
// GoogleTest prints a parameter through this operator when a case fails; without it the struct
// would appear as raw bytes.
std::ostream& operator<<(std::ostream& os, const DirCase& c) { return os << c.name; }
class RelocateDirectory : public ::testing::TestWithParam<DirCase> {};

// A directory's first cluster is stored in more than its own entry: its "." repeats it, and so
// does the ".." of each subdirectory. When SUB goes from 5 to 2, its "." and KID's ".." must
// follow. FILE's head then moves from 9 to 5, so a reference left at 5 would point into a file.
TEST_P(RelocateDirectory, HeadMoveRedirectsDotAndChildDotDot) {
    SmallVolume v(10);
    uint16_t sub = v.add_file({"SUB        ", {5, 7}, {2, 3}, 0x10});
    uint16_t file = v.add_file({"FILE    TXT", {9, 8}, {5, 6}});
    uint16_t sub_dot = v.add_entry(SmallVolume::make_entry(".          ", 0x10, 5, 0));
    // In a ".." entry 0 stands for the root directory, which has no cluster number, so this one
    // must still be 0 after the move.
    uint16_t sub_up = v.add_entry(SmallVolume::make_entry("..         ", 0x10, 0, 0));
    uint16_t kid = v.add_file({"KID        ", {6}, {4}, 0x10});
    uint16_t kid_dot = v.add_entry(SmallVolume::make_entry(".          ", 0x10, 6, 0));
    uint16_t kid_up = v.add_entry(SmallVolume::make_entry("..         ", 0x10, 5, 0));
    v.finish(GetParam().owner);
    auto& link = v.ctx.tbl.link_tbl;
    // Links run from a directory's entry to its "." and on to the ".." of its child, here sub,
    // sub_dot, kid_up. KID has no subdirectory, so its list ends at kid_dot.
    link[sub] = sub_dot;
    link[sub_dot] = kid_up;
    link[kid] = kid_dot;
    const DirEntry kid_before = v.entry(kid);

    relocate_all(v.ctx);

    auto chains = expect_consistent(v);
    EXPECT_EQ(chains[0], (std::vector<uint16_t>{2, 3}));
    EXPECT_EQ(chains[1], (std::vector<uint16_t>{5, 6}));
    EXPECT_EQ(chains[2], (std::vector<uint16_t>{4}));
    EXPECT_EQ(entry_first_cluster(v.entry(sub_dot)), 2);
    EXPECT_EQ(entry_first_cluster(v.entry(kid_up)), 2);
    EXPECT_EQ(entry_first_cluster(v.entry(sub_up)), 0);
    EXPECT_EQ(entry_first_cluster(v.entry(kid_dot)), 4);
    // Comparing whole entries proves that the move changed the first cluster and left name,
    // attributes and the remaining fields alone.
    DirEntry kid_want = kid_before;
    set_entry_first_cluster(kid_want, 4);
    EXPECT_EQ(v.entry(kid), kid_want);
    (void)file;
}

INSTANTIATE_TEST_SUITE_P(Cases, RelocateDirectory,
                         ::testing::Values(DirCase{"search", false}, DirCase{"owner_table", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Three single-cluster paths: 3 -> 2, 5 -> 4, 7 -> 6, with keys waiting.
struct KeyCase {
    const char* name;
    std::string keys;
    const char* questions;  // what follows the first path's percentage line
    bool aborted;
};
std::ostream& operator<<(std::ostream& os, const KeyCase& c) { return os << c.name; }
class RelocateKeys : public ::testing::TestWithParam<KeyCase> {};

// Keys are looked at between paths. Esc opens the question, which is repeated until it gets a
// usable answer: Q asks again, N goes on, Y stops. Answers are echoed in upper case whichever way
// they were typed, and missing input counts as no. The first look comes after one path of three,
// hence the 33 % line ahead of the question.
TEST_P(RelocateKeys, EscAsksAndOnlyYesStops) {
    const KeyCase& kc = GetParam();
    SmallVolume v(8);
    v.add_file({"A       TXT", {3}, {2}});
    v.add_file({"B       TXT", {5}, {4}});
    v.add_file({"C       TXT", {7}, {6}});
    v.finish(false);
    v.fp.keyboard.type(kc.keys);
    relocate_all(v.ctx);
    const std::string head = std::string(" 0 % done\r 33 % done\r") + kc.questions;
    if (kc.aborted) {
        // Nothing follows the answer: a stopped run prints neither further percentages nor the
        // closing 100 % line.
        EXPECT_EQ(v.fp.console.err_text, head);
        EXPECT_EQ(v.fp.console.out_text, "move  1 clusters / not move 0 clusters\n");
        // The tables describe the drive: A moved, B and C where they were.
        auto chains = expect_consistent(v);
        EXPECT_EQ(chains, (std::vector<std::vector<uint16_t>>{{2}, {5}, {7}}));
        // Unmade moves stay in the plan, so dest_tbl still sends 5 to 4 and 7 to 6.
        EXPECT_EQ(v.ctx.tbl.dest_tbl[5], 4);
        EXPECT_EQ(v.ctx.tbl.dest_tbl[7], 6);
    } else {
        EXPECT_EQ(v.fp.console.err_text, head + " 66 % done\r 100 % done\r 100 % done\n");
        EXPECT_EQ(v.fp.console.out_text, "move  3 clusters / not move 0 clusters\n");
        auto chains = expect_consistent(v);
        EXPECT_EQ(chains, (std::vector<std::vector<uint16_t>>{{2}, {4}, {6}}));
    }
    EXPECT_TRUE(v.fp.keyboard.keys.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RelocateKeys,
    ::testing::Values(
        KeyCase{"esc_q_n_goes_on", "\x1bqn", "\n\aAbort ? y/n Q\nAbort ? y/n N\n", false},
        KeyCase{"esc_y_stops", "\x1by", "\n\aAbort ? y/n Y\n", true},
        KeyCase{"esc_lower_case_y_stops", "\x1b" "Y", "\n\aAbort ? y/n Y\n", true},
        KeyCase{"end_of_input_counts_as_no", "\x1b", "\n\aAbort ? y/n \n", false},
        KeyCase{"other_key_is_dropped", "x", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Ctrl-C as a key, and the host's stop requests: answered where Esc is
// looked for, as Esc and "y" are, with a note naming the request.
struct StopCase {
    const char* name;
    std::string keys;
    int stop_at;  // the host's request from this path's look on; 0: none
    const char* after_first_path;
};

// A stop request needs no confirmation, unlike Esc. If it arrives while the question is open, the
// question's line is merely closed with a newline before the note appears.
TEST(Relocate, StopRequestsEndTheMoveAsEscAndYesDo) {
    const std::string note = "velk: %s: the move stopped where the volume is consistent; what was not moved yet "
                             "stays where it was\n";
    // Replaces the "%s" in the note: "velk: " is six characters long, so the placeholder sits at
    // positions 6 and 7 and the rest starts at 8.
    auto said = [&](const char* who) { return note.substr(0, 6) + who + note.substr(8); };
    const StopCase cases[] = {
        {"ctrl_c_key", "\x03", 0, "\n"},
        {"esc_then_ctrl_c_key", "\x1b\x03", 0, "\n\aAbort ? y/n \n"},
        {"sigterm", "", 1, "\n"},
        {"sigterm_wins_over_a_waiting_key", "x", 1, "\n"},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        SmallVolume v(8);
        v.add_file({"A       TXT", {3}, {2}});
        v.add_file({"B       TXT", {5}, {4}});
        v.add_file({"C       TXT", {7}, {6}});
        v.finish(false);
        v.fp.keyboard.type(c.keys);
        v.fp.signals.stop_at = c.stop_at;
        relocate_all(v.ctx);
        const char* who = c.stop_at != 0 ? "SIGTERM" : "Ctrl-C";
        EXPECT_EQ(v.fp.console.err_text, std::string(" 0 % done\r 33 % done\r") + c.after_first_path + said(who));
        EXPECT_EQ(v.fp.console.out_text, "move  1 clusters / not move 0 clusters\n");
        EXPECT_TRUE(v.ctx.xfer.aborted);
        EXPECT_EQ(v.ctx.xfer.paths_followed, 1u);
        auto chains = expect_consistent(v);
        EXPECT_EQ(chains, (std::vector<std::vector<uint16_t>>{{2}, {5}, {7}}));
    }
}

// One look takes one key unless that key is Esc. The look after path one uses up 'a', so Esc and
// its answer wait for the look after path two: A and B have moved by then, C remains at 7.
TEST(Relocate, EscThenYesAfterALaterPath) {
    SmallVolume v(8);
    v.add_file({"A       TXT", {3}, {2}});
    v.add_file({"B       TXT", {5}, {4}});
    v.add_file({"C       TXT", {7}, {6}});
    v.finish(false);
    v.fp.keyboard.type("a\x1by");  // 'a' is dropped after path one, Esc read after path two
    relocate_all(v.ctx);
    EXPECT_EQ(v.fp.console.out_text, "move  2 clusters / not move 0 clusters\n");
    EXPECT_EQ(v.fp.console.err_text.find("100 %"), std::string::npos);
    auto chains = expect_consistent(v);
    EXPECT_EQ(chains, (std::vector<std::vector<uint16_t>>{{2}, {4}, {7}}));
}

// One long file shifted down by one: a hundred one-cluster paths.
SmallVolume& long_shift(SmallVolume& v) {
    std::vector<uint16_t> chain, dest;
    for (uint16_t c = 3; c <= 102; ++c) {
        chain.push_back(c);
        dest.push_back(static_cast<uint16_t>(c - 1));
    }
    v.add_file({"LONG    DAT", chain, dest});
    v.finish(false);
    return v;
}

struct SafetyCase {
    const char* name;
    bool demo;
    int16_t step;
    int checkpoints;
};
std::ostream& operator<<(std::ostream& os, const SafetyCase& c) { return os << c.name; }
class RelocateSafety : public ::testing::TestWithParam<SafetyCase> {};

// With step 10 checkpoints fall at 10, 20 and so on up to 90, nine in total, as none is taken at
// 100. Step 0 takes one after each path except the last, which gives 99. A demo run takes none,
// whatever the step.
TEST_P(RelocateSafety, CheckpointsFollowTheStep) {
    const SafetyCase& sc = GetParam();
    SmallVolume v(110);
    long_shift(v);
    v.ctx.opt.opt_safety = 1;
    v.ctx.opt.safety_step = sc.step;
    v.ctx.opt.opt_demo = sc.demo;
    relocate_all(v.ctx);
    // Each checkpoint stores FAT copy 1, whose first sector is Res_Sec.
    EXPECT_EQ(v.drive().writes[v.ctx.dpb.Res_Sec], sc.checkpoints);
    EXPECT_EQ(v.fp.console.err_text.find("Warning"), std::string::npos) << v.fp.console.err_text;
    if (sc.demo) {
        // A demo sends no request at all, so the content is still in its old place and
        // expect_consistent could not hold; only the tables can be checked.
        EXPECT_TRUE(v.dos.log.empty());
        // The tables still follow the plan.
        EXPECT_EQ(v.chain_of(0).front(), 2);
    } else {
        expect_consistent(v);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RelocateSafety,
                         ::testing::Values(SafetyCase{"every_ten_percent_never_at_100", false, 10, 9},
                                           SafetyCase{"every_path_but_the_last", false, 0, 99},
                                           SafetyCase{"demo_takes_none", true, 10, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A FAT stored ahead of the data could name clusters whose new content has not reached the drive.
// The test finds the first write to Res_Sec, then the last write before it, and requires a flush
// between the two.
TEST(Relocate, CheckpointFlushesDataBeforeTheFat) {
    SmallVolume v(110);
    long_shift(v);
    v.ctx.opt.opt_safety = 1;
    v.ctx.opt.safety_step = 50;
    relocate_all(v.ctx);
    // One checkpoint at 50 %: the moved data is flushed right before the FAT.
    ASSERT_EQ(v.drive().writes[v.ctx.dpb.Res_Sec], 1);
    const auto& log = v.dos.log;
    size_t fat = 0;
    while (fat < log.size() && !(log[fat].kind == 'w' && log[fat].sector == v.ctx.dpb.Res_Sec)) ++fat;
    ASSERT_GT(fat, 0u);
    size_t last_data = 0;
    for (size_t k = 0; k < fat; ++k)
        if (log[k].kind == 'w') last_data = k;
    bool flushed = false;
    for (size_t k = last_data; k < fat; ++k) flushed = flushed || log[k].kind == 'f';
    EXPECT_TRUE(flushed);
}

// A write that fails inside a moving chain: the content goes to a free
// cluster behind the packed area, the failed cluster becomes bad.
struct ReplaceCase {
    const char* name;
    std::vector<uint16_t> chain, dest;
    // The destination whose writes fail. The content meant for it must turn up in `replacement`,
    // and `result` is the file's chain afterwards.
    uint16_t failing;
    uint16_t replacement;
    std::vector<uint16_t> result;
};
std::ostream& operator<<(std::ostream& os, const ReplaceCase& c) { return os << c.name; }
class RelocateReplace : public ::testing::TestWithParam<ReplaceCase> {};

// The warning must name both clusters, the failed one must be marked bad in the FAT and belong to
// no chain, and the neighbours' links must lead to the replacement. The plan still has to end
// empty, so a replaced move counts as done.
TEST_P(RelocateReplace, NoByteIsLost) {
    const ReplaceCase& rc = GetParam();
    SmallVolume v(16);
    v.add_file({"A       TXT", rc.chain, rc.dest});
    v.finish(false);
    v.drive().fail_write.insert(v.cluster_sector(rc.failing));
    relocate_all(v.ctx);
    EXPECT_NE(v.fp.console.err_text.find("Warning : Can't write Cluster no." +
                                         std::to_string(rc.failing) + "\nMove data, cluster no. " +
                                         std::to_string(rc.failing) + " -> " +
                                         std::to_string(rc.replacement) + "\n"),
              std::string::npos)
        << v.fp.console.err_text;
    auto chains = expect_consistent(v, {rc.failing});
    EXPECT_EQ(chains[0], rc.result);
    expect_plan_consumed(v);
}

// In shift_tail the content of 13 is already in memory when 12 fails, so 13 itself is free and
// takes it back. In swap_tail_carried_predecessor the content of 2 is meant for 3 and ends in 4,
// while that of 3 lands in 2, giving the chain {2, 4}. The cycle cases do the same with 5, the
// first cluster behind 2 to 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelocateReplace,
    ::testing::Values(
        // next_pos is 13; 13 still holds content when 10 and 11 fail.
        ReplaceCase{"shift_head", {11, 12, 13}, {10, 11, 12}, 10, 14, {14, 11, 12}},
        ReplaceCase{"shift_middle", {11, 12, 13}, {10, 11, 12}, 11, 14, {10, 14, 12}},
        ReplaceCase{"shift_tail", {11, 12, 13}, {10, 11, 12}, 12, 13, {10, 11, 13}},
        // The neighbour read out of the failed cluster is carried on in u/w.
        ReplaceCase{"swap_tail_carried_predecessor", {3, 2}, {2, 3}, 3, 4, {2, 4}},
        ReplaceCase{"swap_head_carried_successor", {2, 3}, {3, 2}, 3, 4, {4, 2}},
        ReplaceCase{"cycle_head_carried_successor", {2, 3, 4}, {3, 4, 2}, 3, 5, {5, 4, 2}},
        ReplaceCase{"cycle_middle_carried_successor", {4, 2, 3}, {2, 3, 4}, 3, 5, {2, 5, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

// B keeps 4, cluster 2 refuses the write, and 3, free once its content was read, refuses it too.
// The content is then reported missing under its planned number, and the chain still names 2 with
// a proper end mark, so the tables stay well formed.
TEST(Relocate, NoFreeClusterAtAllGivesMissingData) {
    SmallVolume v(3);
    v.add_file({"A       TXT", {3}, {2}});
    v.add_file({"B       TXT", {4}, {}});
    v.finish(false);
    v.drive().fail_write.insert(v.cluster_sector(2));
    v.drive().fail_write.insert(v.cluster_sector(3));
    relocate_all(v.ctx);
    EXPECT_NE(v.fp.console.err_text.find("Missing data , cluster no. 2\n"), std::string::npos)
        << v.fp.console.err_text;
    EXPECT_EQ(v.chain_of(0), (std::vector<uint16_t>{2}));
    EXPECT_EQ(v.ctx.tbl.fat_img[2], v.ctx.tbl.end_mark);
}

// A failed read does not stop the move: cluster 4 still counts as moved and the chain becomes {2,
// 3}. Only its content is gone, cluster 2 reading as 512 bytes of 0xE5, while 5 arrives in 3
// intact.
TEST(Relocate, UnreadableClusterStillLandsAndTheRunGoesOn) {
    SmallVolume v(6);
    v.add_file({"A       TXT", {4, 5}, {2, 3}});
    v.finish(false);
    v.drive().fail_read.insert(v.cluster_sector(4));
    relocate_all(v.ctx);
    EXPECT_NE(v.fp.console.err_text.find("Warning : Can't read  Cluster no. 4\n"
                                         "Missing data , cluster no. 2\n"),
              std::string::npos);
    EXPECT_EQ(v.read_cluster(2), std::vector<uint8_t>(512, 0xE5));
    EXPECT_EQ(v.read_cluster(3), v.loaded[5]);
    EXPECT_EQ(v.chain_of(0), (std::vector<uint16_t>{2, 3}));
    EXPECT_EQ(v.fp.console.out_text, "move  2 clusters / not move 0 clusters\n");
}

}  // namespace
}  // namespace velk::test
