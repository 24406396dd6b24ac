// The information listing, byte for byte, over a small volume held in the
// working tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/table_volume.h"

namespace velk::test {
namespace {

// The move heads as they print when no high-speed plan has filled them: mvtop and tops 0 to 8 are
// each -1. Top 9 has no line here, and the high-speed case sets it to 3 to show that it stays
// hidden.
const std::string kNoHeads =
    "mvtop   = -1\n"
    "top 0  = -1\n"
    "top 1  = -1\n"
    "top 2  = -1\n"
    "top 3  = -1\n"
    "top 4  = -1\n"
    "top 5  = -1\n"
    "top 6  = -1\n"
    "top 7  = -1\n"
    "top 8  = -1\n";

// Entry lines of the volume as a normal-mode analysis leaves it.
const std::string kNormalEntries =
    "0:FOO      TXT     2(   2) |    1    0\n"
    "1:SUB              4(   4) |    1    2\n"
    "2:.                4(   4) |    8    0\n"
    "3:..               0(   0) |    8    0\n"
    "4:BAR      DAT     6(   6) |    1    0\n";

// One line per cluster from 0 to Max_Clu, 9 here: number in hex and decimal, FAT word, then the
// back and destination tables in brackets. BAR.DAT shows how they connect: its entry starts at 6,
// FAT word 6 holds 8, and word 8 is the end mark 0FFF. Back word 6 is 0FFF because a chain starts
// there, and back word 8 is 0006. The destinations 5 and 6 close the gap at free cluster 5.
const std::vector<std::string> kNormalClusters = {
    " 0000(    0) : 0FF0 [0000 | 0000]\n",
    " 0001(    1) : 0FFF [0000 | 0000]\n",
    " 0002(    2) : 0003 [0FFF | 0002]\n",
    " 0003(    3) : 0FFF [0002 | 0003]\n",
    " 0004(    4) : 0FFF [0FFF | 0004]\n",
    " 0005(    5) : 0000 [0000 | 0000]\n",
    " 0006(    6) : 0008 [0FFF | 0005]\n",
    " 0007(    7) : 0FF7 [0000 | 0000]\n",
    " 0008(    8) : 0FFF [0006 | 0006]\n",
    " 0009(    9) : 0000 [0000 | 0000]\n",
};

// Joins the first count lines, or all of them when count is left out or larger than the list. The
// key cases pass a count to get the text of a listing that Esc cut short.
std::string join(const std::vector<std::string>& lines, size_t count = SIZE_MAX) {
    std::string s;
    for (size_t i = 0; i < lines.size() && i < count; ++i) s += lines[i];
    return s;
}

// One volume state and the full text expected for it. The setup runs on a freshly built
// TableVolume, so an empty setup gives the normal-mode tables, and each case changes only what it
// is about.
struct FormatCase {
    const char* name;
    std::function<void(TableVolume&)> setup;
    std::string expected;
};

class ListingFormat : public ::testing::TestWithParam<FormatCase> {};

// Compares the whole output with one string, so column widths, blanks and line order all count. A
// change to the print format must be carried into each expected text here.
TEST_P(ListingFormat, PrintsTheTablesExactly) {
    TableVolume v;
    GetParam().setup(v);
    // Both snapshots are copies taken after the setup and before the call, so the comparisons
    // below catch changes made by the listing and not those made by the case.
    const Tables before = v.ctx.tbl;
    const std::vector<uint8_t> store_before = v.ctx.store.dir_tbl;

    info_listing(v.ctx);

    EXPECT_EQ(v.fake.console.out_text, GetParam().expected);
    EXPECT_EQ(v.fake.console.err_text, "");
    // The listing only reads.
    EXPECT_EQ(v.ctx.tbl.fat_img, before.fat_img);
    EXPECT_EQ(v.ctx.tbl.back_tbl, before.back_tbl);
    EXPECT_EQ(v.ctx.tbl.dest_tbl, before.dest_tbl);
    EXPECT_EQ(v.ctx.tbl.owner_tbl, before.owner_tbl);
    EXPECT_EQ(v.ctx.tbl.mark_tbl, before.mark_tbl);
    EXPECT_EQ(v.ctx.tbl.link_tbl, before.link_tbl);
    EXPECT_EQ(v.ctx.tbl.size_tbl, before.size_tbl);
    EXPECT_EQ(v.ctx.store.dir_tbl, store_before);
}

INSTANTIATE_TEST_SUITE_P(
    Views, ListingFormat,
    ::testing::Values(
        FormatCase{"normal_mode_without_owner_table_ends_cluster_lines_after_dest",
                   [](TableVolume&) {}, kNoHeads + kNormalEntries + join(kNormalClusters)},
        FormatCase{"owner_table_adds_a_signed_column",
                   [](TableVolume& v) { v.add_owner_table(); },
                   kNoHeads + kNormalEntries +
                       " 0000(    0) : 0FF0 [0000 | 0000 |    0]\n"
                       " 0001(    1) : 0FFF [0000 | 0000 |    0]\n"
                       " 0002(    2) : 0003 [0FFF | 0002 |    0]\n"
                       " 0003(    3) : 0FFF [0002 | 0003 |    0]\n"
                       " 0004(    4) : 0FFF [0FFF | 0004 |    1]\n"
                       " 0005(    5) : 0000 [0000 | 0000 |    0]\n"
                       " 0006(    6) : 0008 [0FFF | 0005 |    4]\n"
                       " 0007(    7) : 0FF7 [0000 | 0000 |    0]\n"
                       " 0008(    8) : 0FFF [0006 | 0006 |    0]\n"
                       " 0009(    9) : 0000 [0000 | 0000 |    0]\n"},
        FormatCase{"high_speed_shows_heads_and_the_size_column_top9_hidden",
                   [](TableVolume& v) {
                       // With the option set, each entry line gains a size column in front of mark
                       // and link. Entry 0 prints 2, 3 and -1: size 2, mark MARK_PLACED with
                       // MARK_CONTIG, and link 0xFFFF.
                       v.ctx.opt.opt_high_speed = 1;
                       Tables& t = v.ctx.tbl;
                       t.mvtop = 4;
                       // Ten heads are set but nine are printed. The last value, 3, must not
                       // appear as a line of its own.
                       t.top = {1, 0, 0, 4, 4, 4, 4, 4, 4, 3};
                       t.size_tbl = {2, 1, 0, 0, 2};
                       // The printed marks are the sums of these flags: 3 for entry 0, 7 for entry
                       // 1, where MARK_DIR adds 4, 8 for the two skipped dot entries, and 1 for
                       // entry 4, which is placed but not contiguous.
                       t.mark_tbl = {MARK_PLACED | MARK_CONTIG, MARK_PLACED | MARK_CONTIG | MARK_DIR,
                                     MARK_SKIP, MARK_SKIP, MARK_PLACED};
                       // Link words print as signed 16-bit numbers, so 0xFFFF comes out as -1,
                       // while the 2 of entry 1 stays 2.
                       t.link_tbl = {0xFFFF, 2, 0, 0, 0xFFFF};
                   },
                   "mvtop   = 4\n"
                   "top 0  = 1\n"
                   "top 1  = 0\n"
                   "top 2  = 0\n"
                   "top 3  = 4\n"
                   "top 4  = 4\n"
                   "top 5  = 4\n"
                   "top 6  = 4\n"
                   "top 7  = 4\n"
                   "top 8  = 4\n"
                   "0:FOO      TXT     2(   2) |    2    3   -1\n"
                   "1:SUB              4(   4) |    1    7    2\n"
                   "2:.                4(   4) |    0    8    0\n"
                   "3:..               0(   0) |    0    8    0\n"
                   "4:BAR      DAT     6(   6) |    2    1   -1\n" +
                       join(kNormalClusters)},
        FormatCase{"signed_words_unsigned_mark_and_a_name_cut_at_a_zero_byte",
                   [](TableVolume& v) {
                       // Brings in the owner column, so that the word 0xFFFF set for cluster 9
                       // below can be seen to print as -1.
                       v.add_owner_table();
                       // The name field stops at its first zero byte, so the extension TXT is lost
                       // too, and the AB that is left is padded on the left to the 12 columns of a
                       // full name. Start cluster 0x8000 prints as -32768 in decimal but as 8000
                       // in hex. The decimal field is four wide and grows for longer numbers,
                       // which pushes the rest of this line to the right.
                       put_entry(v.ctx, 3, make_entry("AB\0\0\0\0\0\0TXT", 0x20, 0x8000, 1));
                       // 0xFFF7 is -9 as a signed word, and this still fits the four decimal
                       // columns, so the rest of the line keeps its place.
                       put_entry(v.ctx, 4, make_entry("BAR     DAT", 0x20, 0xFFF7, 700));
                       // The mark is an unsigned byte: 0x89 must print as 137. Read as a signed
                       // byte it would print as -119.
                       v.ctx.tbl.mark_tbl[4] = 0x89;
                       v.ctx.tbl.link_tbl[4] = 0x8000;
                       v.ctx.tbl.owner_tbl[9] = 0xFFFF;
                   },
                   kNoHeads +
                       "0:FOO      TXT     2(   2) |    1    0\n"
                       "1:SUB              4(   4) |    1    2\n"
                       "2:.                4(   4) |    8    0\n"
                       "3:          AB  -32768(8000) |    8    0\n"
                       "4:BAR      DAT    -9(FFF7) |  137 -32768\n"
                       " 0000(    0) : 0FF0 [0000 | 0000 |    0]\n"
                       " 0001(    1) : 0FFF [0000 | 0000 |    0]\n"
                       " 0002(    2) : 0003 [0FFF | 0002 |    0]\n"
                       " 0003(    3) : 0FFF [0002 | 0003 |    0]\n"
                       " 0004(    4) : 0FFF [0FFF | 0004 |    1]\n"
                       " 0005(    5) : 0000 [0000 | 0000 |    0]\n"
                       " 0006(    6) : 0008 [0FFF | 0005 |    4]\n"
                       " 0007(    7) : 0FF7 [0000 | 0000 |    0]\n"
                       " 0008(    8) : 0FFF [0006 | 0006 |    0]\n"
                       " 0009(    9) : 0000 [0000 | 0000 |   -1]\n"},
        FormatCase{"after_relocation_dest_is_zero_and_fat_is_the_new_one",
                   [](TableVolume& v) {
                       // BAR.DAT moved from 6, 8 to 5, 6.
                       Tables& t = v.ctx.tbl;
                       // The new chain is 5, 6, end, and word 8 is free again. The image has
                       // eleven words, one more than the ten clusters listed, and the extra word
                       // gets no line.
                       t.fat_img = {0x0FF0, 0x0FFF, 3, 0x0FFF, 0x0FFF, 6, 0x0FFF, 0x0FF7, 0, 0, 0};
                       // Back words follow the new chain: cluster 5 is now a chain start with
                       // 0FFF, cluster 6 points back to 5, and cluster 8 is cleared.
                       t.back_tbl = {0, 0, 0x0FFF, 2, 0x0FFF, 0x0FFF, 5, 0, 0, 0};
                       t.dest_tbl.assign(10, 0);
                       // Only the start cluster changes. The entry is taken out, altered and put
                       // back, so its name and other fields stay as they were and its line shows 5
                       // in place of 6.
                       DirEntry e = v.entry(4);
                       set_entry_first_cluster(e, 5);
                       put_entry(v.ctx, 4, e);
                   },
                   kNoHeads +
                       "0:FOO      TXT     2(   2) |    1    0\n"
                       "1:SUB              4(   4) |    1    2\n"
                       "2:.                4(   4) |    8    0\n"
                       "3:..               0(   0) |    8    0\n"
                       "4:BAR      DAT     5(   5) |    1    0\n"
                       " 0000(    0) : 0FF0 [0000 | 0000]\n"
                       " 0001(    1) : 0FFF [0000 | 0000]\n"
                       " 0002(    2) : 0003 [0FFF | 0000]\n"
                       " 0003(    3) : 0FFF [0002 | 0000]\n"
                       " 0004(    4) : 0FFF [0FFF | 0000]\n"
                       " 0005(    5) : 0006 [0FFF | 0000]\n"
                       " 0006(    6) : 0FFF [0005 | 0000]\n"
                       " 0007(    7) : 0FF7 [0000 | 0000]\n"
                       " 0008(    8) : 0000 [0000 | 0000]\n"
                       " 0009(    9) : 0000 [0000 | 0000]\n"},
        FormatCase{"failed_analysis_shows_the_tables_as_far_as_they_got",
                   [](TableVolume& v) {
                       // Stopped in the first pass at entry 2: entries 0 and 1
                       // walked, no plan yet.
                       Tables& t = v.ctx.tbl;
                       // Clusters 2, 3 and 4 belong to entries 0 and 1 and have their back words.
                       // Clusters 6 and 8 of BAR.DAT, which is entry 4, still hold 0 although
                       // their FAT words are already there.
                       t.back_tbl = {0, 0, 0x0FFF, 2, 0x0FFF, 0, 0, 0, 0, 0};
                       t.dest_tbl.assign(10, 0);
                       // Only entry 2 has its skip mark. Entry 3 would get one too, but it was not
                       // reached and prints 0.
                       t.mark_tbl = {0, 0, MARK_SKIP, 0, 0};
                       t.link_tbl = {0, 0, 0, 0, 0};
                   },
                   kNoHeads +
                       "0:FOO      TXT     2(   2) |    0    0\n"
                       "1:SUB              4(   4) |    0    0\n"
                       "2:.                4(   4) |    8    0\n"
                       "3:..               0(   0) |    0    0\n"
                       "4:BAR      DAT     6(   6) |    0    0\n"
                       " 0000(    0) : 0FF0 [0000 | 0000]\n"
                       " 0001(    1) : 0FFF [0000 | 0000]\n"
                       " 0002(    2) : 0003 [0FFF | 0000]\n"
                       " 0003(    3) : 0FFF [0002 | 0000]\n"
                       " 0004(    4) : 0FFF [0FFF | 0000]\n"
                       " 0005(    5) : 0000 [0000 | 0000]\n"
                       " 0006(    6) : 0008 [0000 | 0000]\n"
                       " 0007(    7) : 0FF7 [0000 | 0000]\n"
                       " 0008(    8) : 0FFF [0000 | 0000]\n"
                       " 0009(    9) : 0000 [0000 | 0000]\n"},
        FormatCase{"no_entries_still_lists_heads_and_clusters",
                   [](TableVolume& v) {
                       Tables& t = v.ctx.tbl;
                       // The count alone must keep the entry loop from running. The per-entry
                       // tables are emptied as well, so a listing that looked at entry 0 would
                       // read outside them.
                       t.dir_count = 0;
                       t.mark_tbl.clear();
                       t.link_tbl.clear();
                       t.first_tbl.clear();
                   },
                   kNoHeads + join(kNormalClusters)}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// Keys are looked at only after each cluster line: a key typed during the
// entry lines is seen after the first cluster line, Esc ends the listing at
// once, other keys are dropped. A script's keys are its answers to the
// prompts: only an Esc at the head of them is taken, nothing is dropped.
struct KeyCase {
    const char* name;
    std::string keys;
    // How many of the ten cluster lines come out before the listing ends. The heads and entry
    // lines are expected in full in each case.
    size_t cluster_lines;
    // What must still be queued after the listing, for the prompts that follow.
    std::string keys_left;
    // True for a person at a terminal, false for a script whose input holds its answers.
    bool terminal = true;
};

class ListingKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ListingKeys, EscEndsTheClusterPartOtherKeysAreDropped) {
    TableVolume v;
    v.fake.keyboard.terminal = GetParam().terminal;
    v.fake.keyboard.type(GetParam().keys);

    info_listing(v.ctx);

    EXPECT_EQ(v.fake.console.out_text,
              kNoHeads + kNormalEntries + join(kNormalClusters, GetParam().cluster_lines));
    std::string left;
    // The queue holds ints, and they are narrowed to chars here to compare with the expected
    // string.
    for (int k : v.fake.keyboard.keys) left += static_cast<char>(k);
    EXPECT_EQ(left, GetParam().keys_left);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ListingKeys,
    ::testing::Values(
        KeyCase{"no_key_lists_every_cluster", "", 10, ""},
        KeyCase{"esc_waiting_from_the_start_ends_after_the_first_cluster_line", "\x1b", 1, ""},
        KeyCase{"two_other_keys_are_dropped_then_esc_ends", "ab\x1b", 3, ""},
        KeyCase{"keys_after_esc_are_left_for_the_run", "\x1by", 1, "y"},
        KeyCase{"other_keys_only_are_all_dropped", "xyz", 10, ""},
        KeyCase{"esc_on_the_last_line_changes_nothing", "123456789\x1b", 10, ""},
        KeyCase{"script_answer_is_left_for_the_prompt", "y", 10, "y", false},
        KeyCase{"script_esc_at_the_head_ends_the_listing", "\x1by", 1, "y", false},
        KeyCase{"script_esc_behind_an_answer_is_left_too", "y\x1by", 10, "y\x1by", false}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// A FAT16 drive near the top of the cluster range: the loop reaches Max_Clu
// without wrapping, and five-digit cluster numbers fill the decimal column.
TEST(ListingLargeVolume, ListsEveryClusterUpToMaxClu) {
    TableVolume v;
    const uint16_t max_clu = 0xFFF6;
    v.ctx.dpb.Max_Clu = max_clu;
    // The kind follows the highest cluster number, so it has to be set again after Max_Clu
    // changes.
    set_fat_kind(v.ctx.tbl, max_clu);
    Tables& t = v.ctx.tbl;
    // Clusters 0 to Max_Clu are listed, both ends included, so each table needs 65527 words.
    t.fat_img.assign(max_clu + 1u, 0);
    t.back_tbl.assign(max_clu + 1u, 0);
    t.dest_tbl.assign(max_clu + 1u, 0);
    t.fat_img[0] = 0xFFF0;
    t.fat_img[1] = 0xFFFF;
    // The last cluster gets values that differ from the zeros around it, so its line can be told
    // from a line printed for a wrong index.
    t.fat_img[max_clu] = 0xFFFF;
    t.back_tbl[max_clu] = 0xFFFF;
    t.dest_tbl[max_clu] = 2;
    // Without entries the first cluster line follows the heads directly, which the first search
    // below relies on.
    t.dir_count = 0;

    info_listing(v.ctx);

    const std::string& out = v.fake.console.out_text;
    EXPECT_NE(out.find(kNoHeads + " 0000(    0) : FFF0 [0000 | 0000]\n"
                                  " 0001(    1) : FFFF [0000 | 0000]\n"),
              std::string::npos);
    // Hex 2710 is 10000, the first number to use all five decimal columns.
    EXPECT_NE(out.find(" 2710(10000) : 0000 [0000 | 0000]\n"), std::string::npos);
    const std::string last = " FFF6(65526) : FFFF [FFFF | 0002]\n";
    // The subtraction in the next line is unsigned. With output shorter than the last line it
    // would wrap, and substr would throw instead of giving a plain failure.
    ASSERT_GE(out.size(), last.size());
    EXPECT_EQ(out.substr(out.size() - last.size()), last);
    // Nothing but the heads and one line per cluster.
    EXPECT_EQ(out.size(), kNoHeads.size() + (max_clu + 1u) * last.size());
}

}  // namespace
}  // namespace velk::test
