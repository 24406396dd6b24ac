/*
 * Runs memory_plan_and_load over small FAT volumes built in memory and checks its stage lines,
 * messages, result and the tables it leaves. A test builds a volume, wraps it in a PlanRun that
 * fixes the conventional memory in 16-byte paragraphs, sets options or faults, and then calls
 * plan(). The memory limits are counted to the paragraph, so a change in the size of a table or in
 * the order of allocation shows up as a different line or a different failure. The expected texts
 * follow the order of the steps.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>

#include "driver/driver.h"
#include "support/disk_run.h"
#include "support/mini_volume.h"

namespace velk::test {
namespace {

constexpr uint8_t kDir = 0x10;
constexpr uint8_t kFile = 0x20;

// The FAT size is worked out for 12-bit entries, three bytes for two clusters, with clusters 0 and
// 1 included. For 100 clusters that is 153 bytes and one sector. An exact multiple of 512 gets one
// sector to spare. A FAT16 volume needs more, and its caller must set the size itself.
MiniGeometry geometry(uint32_t clusters = 100, uint8_t spc = 1) {
    MiniGeometry g;
    g.clusters = clusters;
    g.sectors_per_cluster = spc;
    g.root_entries = 64;
    g.sectors_per_fat = static_cast<uint16_t>(((clusters + 2) * 3 / 2 + 512) / 512);
    return g;
}

// A root with `files` files and one subdirectory holding two more.
MiniVolume volume_with(int files, MiniGeometry g = geometry()) {
    // Fills the first root slots with files that have start cluster 0, so they take up entries but
    // no clusters. The padded name is 11 characters long for a one-digit k.
    MiniVolume v(g);
    v.format_fat();
    for (int k = 0; k < files; ++k)
        MiniVolume::slot(v.root_slot(k), "F" + std::to_string(k) + "         ", kFile, 0);
    return v;
}

// Gives six entries in all: two files and SUB in the root, then the two dot entries and X.TXT in
// cluster 5. The dot entry names its own cluster, and the double dot uses 0 for the root.
MiniVolume volume_with_subdir() {
    MiniVolume v = volume_with(2);
    MiniVolume::slot(v.root_slot(2), "SUB        ", kDir, 5);
    MiniVolume::slot(v.dir_slot(5, 0), ".          ", kDir, 5);
    MiniVolume::slot(v.dir_slot(5, 1), "..         ", kDir, 0);
    MiniVolume::slot(v.dir_slot(5, 2), "X       TXT", kFile, 0);
    // Ends the chain at cluster 5, which the loaded FAT image then shows as 0x0FFF.
    v.chain({5});
    return v;
}

// A run whose conventional memory is exactly `paragraphs`.
struct PlanRun {
    // The default is 640 KB, 40960 paragraphs. The allocator is replaced before plan() is called,
    // and a test may replace it again up to that point.
    explicit PlanRun(const MiniVolume& v, uint32_t paragraphs = 640 * 64) : run(v.bytes) {
        run.fp.conv = ParagraphAllocator(paragraphs);
    }
    int plan() { return memory_plan_and_load(run.ctx); }
    const std::string& out() { return run.fp.console.out_text; }
    const std::string& err() { return run.fp.console.err_text; }
    Options& opt() { return run.ctx.opt; }
    DiskRun run;
};

TEST(MemoryPlan, ReportsEveryStepInOrder) {
    // The 40921 paragraphs left are 654736 bytes, which hold 20460 entries of 32 bytes. The two
    // cluster buffers are not taken off this total. Six entries use 192 bytes, each per-entry
    // table rounds up to one paragraph, and the owner table takes 13 paragraphs, 208 bytes.
    PlanRun p(volume_with_subdir());
    ASSERT_EQ(p.plan(), 0) << p.err();
    // Max_Clu 101: 204 bytes per table, 13 paragraphs; 40960 - 39 left.
    EXPECT_EQ(p.out(),
              "Get DPB.\n"
              "Allocate memory for buffer. [512 bytes * 2]\n"
              "Allocate memory for FAT. [204 bytes * 3]\n"
              "Allocate memory. [654736 bytes]\n"
              "Max [20460] directory entries.\n"
              "Get File Allocation Table.\n"
              "Get all Directories.\n"
              "Use memory for Dir. [192 bytes]\n"
              "Use memory  [16,16,16 bytes]\n"
              "Use memory  [208 bytes]\n");
    EXPECT_EQ(p.err(), "");
    Tables& t = p.run.ctx.tbl;
    EXPECT_EQ(t.dir_count, 6);
    EXPECT_EQ(t.owner_present, 1);
    // Clusters 0 to 101 need 102 words, and the image must hold at least one more.
    EXPECT_GE(t.fat_img.size(), 103u);
    EXPECT_EQ(t.mark_tbl.size(), 6u);
    EXPECT_EQ(t.fat_img[5], 0x0FFF);
    EXPECT_TRUE(p.run.drive().writes.empty());
}

// Each option leaves its own trace: info prints the two drive values, verify adds a third buffer,
// and high speed adds a size table with a line before the other three. Sec_Clu is one less than
// the sectors per cluster, so 4 prints as 3.
TEST(MemoryPlan, InfoVerifyHighSpeedAndClusterSize) {
    PlanRun p(volume_with(3, geometry(100, 4)));
    p.opt().opt_info = 1;
    p.opt().opt_verify = 1;
    p.opt().opt_high_speed = 1;
    ASSERT_EQ(p.plan(), 0) << p.err();
    EXPECT_NE(p.out().find("Get DPB.\nSec_Len  512\nSec_Clu  3\n"), std::string::npos) << p.out();
    EXPECT_NE(p.out().find("Allocate memory for buffer. [2048 bytes * 3]\n"), std::string::npos);
    EXPECT_NE(p.out().find("Use memory for Dir. [96 bytes]\nUse memory  [16 bytes]\n"
                           "Use memory  [16,16,16 bytes]\n"),
              std::string::npos)
        << p.out();
    EXPECT_EQ(p.run.ctx.tbl.size_tbl.size(), 3u);
    EXPECT_EQ(p.run.ctx.xfer.verify_buf.size(), 2048u);
}

TEST(MemoryPlan, SixtyFourKilobyteClustersAreServed) {
    // 128 sectors of 512 bytes make 65536, a size that would become 0 in 16 bits. Such a cluster
    // holds 2048 entries, so slot 2047 is the last one. The slots between the dot entries and
    // LAST.TXT are not filled, and the count of five shows that the load goes on past them.
    MiniVolume v = volume_with(1, geometry(20, 128));
    MiniVolume::slot(v.root_slot(1), "SUB        ", kDir, 3);
    MiniVolume::slot(v.dir_slot(3, 0), ".          ", kDir, 3);
    MiniVolume::slot(v.dir_slot(3, 1), "..         ", kDir, 0);
    MiniVolume::slot(v.dir_slot(3, 2047), "LAST    TXT", kFile, 0);  // the cluster's last slot
    v.chain({3});
    PlanRun p(v);
    ASSERT_EQ(p.plan(), 0) << p.err();
    EXPECT_EQ(p.run.ctx.xfer.cluster_bytes, 65536u);
    EXPECT_NE(p.out().find("Allocate memory for buffer. [65536 bytes * 2]\n"), std::string::npos);
    EXPECT_EQ(p.run.ctx.tbl.dir_count, 5);
}

// Every failure: its message, its result, and whether the failure exit ran
// (with -B it writes the dump files).
struct FailRow {
    const char* name;
    std::function<void(PlanRun&)> setup;
    const char* err;
    // This text must be found in the output, with no later line of the Get, Use memory or Allocate
    // kind after it.
    const char* last_out;  // the stage line printed last
    bool failure_exit;
};
class MemoryPlanFailure : public ::testing::TestWithParam<FailRow> {};

// Table size for Max_Clu 101 is 13 paragraphs.
constexpr uint32_t kTable = 13;

TEST_P(MemoryPlanFailure, StopsWithItsMessage) {
    // Nine entries take 288 bytes, 18 paragraphs, and the limits in the rows are built on that
    // number.
    PlanRun p(volume_with(9));
    // Dumping is on for each row, so whether dump/DPB.DAT exists tells if the failure exit ran.
    p.opt().opt_dump = 1;
    p.opt().dump_dir = "dump/";
    // Runs after the common settings and before the plan, so a row can swap the allocator, damage
    // the volume or make the drive fail.
    GetParam().setup(p);
    EXPECT_EQ(p.plan(), -1);
    EXPECT_EQ(p.err(), GetParam().err);
    // The stage line printed last; only the dump's closing line may follow.
    const std::string& out = p.out();
    const size_t at = out.rfind(GetParam().last_out);
    ASSERT_NE(at, std::string::npos) << out;
    const std::string rest = out.substr(at + std::strlen(GetParam().last_out));
    EXPECT_EQ(rest.find("Get "), std::string::npos) << out;
    EXPECT_EQ(rest.find("Use memory"), std::string::npos) << out;
    EXPECT_EQ(rest.find("Allocate"), std::string::npos) << out;
    EXPECT_EQ(p.run.fp.files.files.count("dump/DPB.DAT"), GetParam().failure_exit ? 1u : 0u);
    EXPECT_TRUE(p.run.drive().writes.empty());
}

// Rows follow the order of the steps. Failures up to the allocation of the three tables return
// without the failure exit, and those from the FAT read on go through it. The entry count must
// stay below dir_max: 18 paragraphs give 9 and nine files are refused, while 20 give 10, so the
// files fit and the two paragraphs left are too few for the five the other tables need.
INSTANTIATE_TEST_SUITE_P(
    Failures, MemoryPlanFailure,
    ::testing::Values(
        FailRow{"unmapped_drive", [](PlanRun& p) { p.opt().drive_no = 3; },
                "Error : Can't read Device Parameter Block. \n", "Get DPB.\n", false},
        FailRow{"not_a_fat_volume", [](PlanRun& p) { p.run.bytes()[13] = 3; },
                "Error : Can't read Device Parameter Block. \n", "Get DPB.\n", false},
        FailRow{"volume_in_use", [](PlanRun& p) { p.run.fp.dos.busy = true; },
                "Error : Drive C: is in use by another program. \n", "Get DPB.\n", false},
        FailRow{"no_room_for_the_third_table",
                [](PlanRun& p) { p.run.fp.conv = ParagraphAllocator(3 * kTable - 1); },
                "Error : Out of memory. \n", "Allocate memory for buffer. [512 bytes * 2]\n", false},
        FailRow{"fat_unreadable", [](PlanRun& p) { p.run.drive().fail_read.insert(1); },
                "Error : Can't get FAT.\n", "Get File Allocation Table.\n", true},
        FailRow{"more_entries_than_the_store_holds",
                // 18 paragraphs: dir_max 9, and the ninth entry reaches it.
                [](PlanRun& p) { p.run.fp.conv = ParagraphAllocator(3 * kTable + 18); },
                "Error : Can't get Dir or too many Files & Dir. \n", "Get all Directories.\n", true},
        FailRow{"per_entry_tables_do_not_fit",
                [](PlanRun& p) { p.run.fp.conv = ParagraphAllocator(3 * kTable + 20); },
                "Error : Out of memory. \n", "Use memory for Dir. [288 bytes]\n", true},
        // 23 paragraphs: 18 for the entries, 2 for the size table, and the
        // 3 left cannot hold the other 5; the size table's paragraphs are
        // not counted twice.
        FailRow{"size_table_leaves_too_little",
                [](PlanRun& p) {
                    p.opt().opt_high_speed = 1;
                    p.run.fp.conv = ParagraphAllocator(3 * kTable + 23);
                },
                "Error : Out of memory. \n", "Use memory  [32 bytes]\n", true}),
    [](const ::testing::TestParamInfo<FailRow>& i) { return std::string(i.param.name); });

// The owner table needs strictly more paragraphs than one per-cluster table.
struct OwnerRow {
    const char* name;
    // Paragraphs left beyond the 13 that one per-cluster table takes.
    uint32_t spare;
    uint16_t present;
};
class OwnerTable : public ::testing::TestWithParam<OwnerRow> {};

// The total is 75 paragraphs plus the spare. With none to spare, exactly 13 remain when the owner
// table is due, and it is left out while the plan still succeeds. With one more it is made, and
// its line is printed.
TEST_P(OwnerTable, OnlyWithRoomToSpare) {
    // 9 entries: 18 paragraphs of entries, 1 + 2 + 2 of per-entry tables.
    PlanRun p(volume_with(9), 3 * kTable + 18 + 5 + kTable + GetParam().spare);
    ASSERT_EQ(p.plan(), 0) << p.err();
    EXPECT_EQ(p.run.ctx.tbl.owner_present, GetParam().present);
    const bool line = p.out().find("Use memory  [208 bytes]\n") != std::string::npos;
    EXPECT_EQ(line, GetParam().present == 1);
}

INSTANTIATE_TEST_SUITE_P(Room, OwnerTable,
                         ::testing::Values(OwnerRow{"exactly_one_table", 0, 0},
                                           OwnerRow{"one_paragraph_more", 1, 1}),
                         [](const ::testing::TestParamInfo<OwnerRow>& i) {
                             return std::string(i.param.name);
                         });

struct KindRow {
    const char* name;
    uint32_t clusters;
    // Sectors per FAT for the kind expected: 4087 entries of 12 bits need 12 sectors, 4088 entries
    // of 16 bits need 16.
    uint16_t spf;
    uint16_t bar_width, end_mark, bad_mark;
};
class PlanFatKind : public ::testing::TestWithParam<KindRow> {};

// Max_Clu is the cluster count plus one, so 4085 and 4086 clusters fall on either side of the
// change from FAT12 to FAT16.
TEST_P(PlanFatKind, ConstantsFollowMaxClu) {
    MiniGeometry g = geometry(GetParam().clusters);
    // Replaces the 12-bit size from geometry(), which would give only 12 sectors for the FAT16
    // row. It must be set before the volume is built from g.
    g.sectors_per_fat = GetParam().spf;
    MiniVolume v(g);
    v.format_fat();
    PlanRun p(v);
    ASSERT_EQ(p.plan(), 0) << p.err();
    EXPECT_EQ(p.run.ctx.tbl.bar_width, GetParam().bar_width);
    EXPECT_EQ(p.run.ctx.tbl.end_mark, GetParam().end_mark);
    EXPECT_EQ(p.run.ctx.tbl.bad_mark, GetParam().bad_mark);
}

INSTANTIATE_TEST_SUITE_P(Boundary, PlanFatKind,
                         ::testing::Values(KindRow{"max_clu_4086", 4085, 12, 20, 0x0FFF, 0x0FF7},
                                           KindRow{"max_clu_4087", 4086, 16, 40, 0xFFFF, 0xFFF7}),
                         [](const ::testing::TestParamInfo<KindRow>& i) {
                             return std::string(i.param.name);
                         });

// The start-up decides the mode once; the load opens the drive in it.
TEST(MemoryPlan, DemoRunOpensTheDriveReadOnly) {
    for (auto [arg, read_only] : {std::pair{"-d", true}, std::pair{"-a", false}}) {
        PlanRun p(volume_with(1));
        // The start-up has to come before plan(), because the mode it takes from the arguments
        // decides how the load opens the drive.
        ASSERT_EQ(run_startup(p.run.ctx, {"velk", arg, "C:"}), 0) << arg;
        ASSERT_EQ(p.plan(), 0) << p.err();
        EXPECT_EQ(p.run.fp.dos.read_only, read_only) << arg;
        EXPECT_EQ(p.run.ctx.read_only, read_only) << arg;
        // Holds for both modes: even a run that may write has written nothing by the end of the
        // load.
        EXPECT_TRUE(p.run.drive().writes.empty()) << arg;
    }
}

}  // namespace
}  // namespace velk::test
