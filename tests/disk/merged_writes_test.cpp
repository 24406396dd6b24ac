// The final write-back's joined requests against each request on its own:
// the same bytes on the drive, the same result and the same flushes, also
// when the drive refuses a sector inside a joined request; and fewer, longer
// requests where the sectors continue each other.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "disk/disk.h"
#include "disk/merged_writes.h"
#include "support/small_volume.h"

namespace velk::test {
namespace {

DirEntry named(const std::string& name, uint8_t attr, uint16_t first) {
    return SmallVolume::make_entry(name, attr, first, attr & 0x10 ? 0 : 1);
}

// Two sectors per cluster, one root sector right before cluster 2. Root:
// A.TXT, SUB (2 -> 3 -> 4, holding X.TXT), E (5), BK (8 -> 7: its chain runs
// backwards). One request each today: the root sector, 2, 3, 4, 5, 8, 7.
std::unique_ptr<SmallVolume> tree() {
    auto v = std::make_unique<SmallVolume>(12, 2);
    const std::vector<DirEntry> entries = {
        named("A       TXT", 0x20, 9), named("SUB        ", 0x10, 2), named("E          ", 0x10, 5),
        named("BK         ", 0x10, 8), named(".          ", 0x10, 2), named("..         ", 0x10, 0),
        named("X       TXT", 0x20, 10), named(".          ", 0x10, 5), named("..         ", 0x10, 0),
        named(".          ", 0x10, 8), named("..         ", 0x10, 0)};
    for (const DirEntry& e : entries) v->add_entry(e);
    auto& fat = v->ctx.tbl.fat_img;
    const uint16_t end = v->ctx.tbl.end_mark;
    fat[2] = 3;
    fat[3] = 4;
    fat[8] = 7;
    fat[4] = fat[5] = fat[7] = fat[9] = fat[10] = end;
    v->finish(false);
    for (uint16_t c = 2; c <= v->ctx.dpb.Max_Clu; ++c) std::memset(v->cluster_data(c), 0x66, v->cluster_bytes());
    return v;
}

// A FAT12 table of three sectors a copy, two copies, every entry set.
std::unique_ptr<SmallVolume> long_fat() {
    auto v = std::make_unique<SmallVolume>(700);
    auto& fat = v->ctx.tbl.fat_img;
    for (uint32_t c = 2; c <= v->ctx.dpb.Max_Clu; ++c) fat[c] = static_cast<uint16_t>((c * 37) & 0x0FFF);
    v->ctx.xfer.cluster_buf[0].assign(512, 0);
    return v;
}

enum class Pass { fat, dirs };

int write_back(SmallVolume& v, Pass pass, TableRequests requests) {
    return pass == Pass::fat ? store_fat(v.ctx, SmallVolume::DRIVE, true, requests)
                             : write_all_dirs(v.ctx, requests);
}

struct JoinCase {
    const char* name;
    Pass pass;
    // The sector the drive refuses, from the volume; none when it returns 0.
    uint32_t (*refused)(const SmallVolume& v);
    int result;
    size_t joined_writes;  // requests of the joined pass, when nothing is refused
};
std::ostream& operator<<(std::ostream& os, const JoinCase& c) { return os << c.name; }

uint32_t none(const SmallVolume&) { return 0; }
uint32_t fat1_second(const SmallVolume& v) { return v.ctx.dpb.Res_Sec + 1u; }
uint32_t fat2_first(const SmallVolume& v) { return v.ctx.dpb.Res_Sec + v.ctx.dpb.Sec_Fat; }
uint32_t root_sector(const SmallVolume& v) { return v.ctx.dpb.Sta_Dir; }
uint32_t sub_middle(const SmallVolume& v) { return v.cluster_sector(3) + 1; }
uint32_t backwards_head(const SmallVolume& v) { return v.cluster_sector(8); }

class JoinedWriteBack : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinedWriteBack, LeavesTheDriveAsEachRequestAlone) {
    const JoinCase& jc = GetParam();
    auto make = jc.pass == Pass::fat ? long_fat : tree;
    std::unique_ptr<SmallVolume> alone = make(), joined = make();
    for (SmallVolume* v : {alone.get(), joined.get()})
        if (const uint32_t s = jc.refused(*v)) v->drive().fail_write.insert(s);
    const int alone_result = write_back(*alone, jc.pass, TableRequests::alone);
    EXPECT_EQ(alone_result, jc.result);
    EXPECT_EQ(write_back(*joined, jc.pass, TableRequests::joined), alone_result);
    EXPECT_TRUE(joined->drive().bytes == alone->drive().bytes);
    EXPECT_EQ(joined->dos.resets, alone->dos.resets);
    ASSERT_NE(joined->drive().bytes, make()->drive().bytes) << "the pass wrote nothing";
    if (jc.refused(*joined) != 0) return;
    size_t writes = 0, sectors = 0, alone_sectors = 0;
    for (size_t k = 0; k < joined->dos.log.size(); ++k)
        if (joined->dos.log[k].kind == 'w') ++writes, sectors += joined->dos.counts[k];
    for (size_t k = 0; k < alone->dos.log.size(); ++k)
        if (alone->dos.log[k].kind == 'w') alone_sectors += alone->dos.counts[k];
    EXPECT_EQ(writes, jc.joined_writes);
    EXPECT_EQ(sectors, alone_sectors) << "every sector written once";
    // Written again, the drive holds all of it: nothing is sent.
    joined->dos.log.clear();
    ASSERT_EQ(write_back(*joined, jc.pass, TableRequests::joined), 0);
    for (const auto& op : joined->dos.log) EXPECT_NE(op.kind, 'w') << op.sector;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JoinedWriteBack,
    ::testing::Values(
        // The copies are written one after the other, and the table fills
        // its sectors: the second copy continues the first.
        JoinCase{"fat_copies_in_one_request", Pass::fat, none, 0, 1},
        JoinCase{"fat_refused_in_copy_one", Pass::fat, fat1_second, -1, 0},
        JoinCase{"fat_refused_in_copy_two", Pass::fat, fat2_first, 0, 0},
        // The root, SUB and E continue each other; 8 and 7 do not.
        JoinCase{"tree_joined_where_sectors_continue", Pass::dirs, none, 0, 3},
        JoinCase{"tree_refused_root", Pass::dirs, root_sector, -1, 0},
        JoinCase{"tree_refused_inside_a_directory", Pass::dirs, sub_middle, -1, 0},
        JoinCase{"tree_refused_head_of_a_backward_chain", Pass::dirs, backwards_head, -1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A joined request is at most 1 MB; what continues goes in the next one.
TEST(MergedWrites, RequestsAreCutAtOneMegabyte) {
    SmallVolume v(3000);
    const std::vector<uint8_t> sector(512, 0xA7);
    MergedWrites merged(v.ctx, SmallVolume::DRIVE);
    for (uint32_t s = 0; s < 3000; ++s) merged.put(v.ctx.dpb.Sta_Dat + s, 1, sector.data());
    ASSERT_TRUE(merged.finish());
    std::vector<std::pair<uint32_t, uint16_t>> writes;
    for (size_t k = 0; k < v.dos.log.size(); ++k)
        if (v.dos.log[k].kind == 'w') writes.emplace_back(v.dos.log[k].sector, v.dos.counts[k]);
    const uint32_t first = v.ctx.dpb.Sta_Dat;
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], std::make_pair(first, uint16_t{2048}));
    EXPECT_EQ(writes[1], std::make_pair(first + 2048, uint16_t{952}));
    EXPECT_EQ(v.read_cluster(2999), sector);
}

}  // namespace
}  // namespace velk::test
