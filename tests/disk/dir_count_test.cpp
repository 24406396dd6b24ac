// The count of the tree's live entries, without a store: what a load that
// ran out of room would have needed. It agrees with the load where the load
// succeeds, needs no room, and fails where the tree is not sound.
#include <gtest/gtest.h>

#include <functional>

#include "disk/disk.h"
#include "fixture/fixture.h"
#include "support/disk_run.h"

namespace velk {
namespace {

fixture::Builder tree() {
    fixture::Builder b{fixture::Geometry{}};
    b.add_file("A.TXT", std::vector<uint8_t>(700, 'a'));
    b.add_deleted("");
    b.add_dir("SUB");
    b.add_dir("SUB/DEEP");
    for (int k = 0; k < 40; ++k) b.add_file("SUB/F" + std::to_string(k) + ".TXT", {static_cast<uint8_t>(k)});
    b.add_deleted("SUB");
    b.add_file("SUB/DEEP/B.TXT", std::vector<uint8_t>(300, 'b'));
    return b;
}

TEST(DirCount, AgreesWithTheLoadAndNeedsNoRoom) {
    fixture::Builder b = tree();
    test::DiskRun run(b.build());
    ASSERT_TRUE(run.prepare(1000));
    ASSERT_EQ(load_fat(run.ctx, 2), 0);
    ASSERT_EQ(load_all_dirs(run.ctx), 0);
    uint64_t total = 0;
    ASSERT_TRUE(count_dir_entries(run.ctx, total));
    EXPECT_EQ(total, run.ctx.tbl.dir_count);
    EXPECT_EQ(run.ctx.deleted_entries, 2u);

    // A store too small for the tree: the load fails, the count does not.
    test::DiskRun small(b.build());
    ASSERT_TRUE(small.prepare(10));
    ASSERT_EQ(load_fat(small.ctx, 2), 0);
    EXPECT_NE(load_all_dirs(small.ctx), 0);
    uint64_t again = 0;
    ASSERT_TRUE(count_dir_entries(small.ctx, again));
    EXPECT_EQ(again, total);
    EXPECT_TRUE(small.drive().writes.empty());
}

// SUB at clusters 20 to 22 and SUB/DEEP at 30, so damage can be aimed.
fixture::Builder aimed_tree() {
    fixture::Builder b{fixture::Geometry{}};
    b.add_dir("SUB", {20, 21, 22});
    b.add_dir("SUB/DEEP", {30});
    for (int k = 0; k < 40; ++k) b.add_file("SUB/F" + std::to_string(k) + ".TXT", {static_cast<uint8_t>(k)});
    return b;
}

struct Damage {
    const char* name;
    std::function<void(fixture::Builder&)> before_build;
    std::function<void(const fixture::Builder&, test::DiskRun&)> after_build;
};

class DirCountRefuses : public ::testing::TestWithParam<Damage> {};

TEST_P(DirCountRefuses, AnUnsoundTree) {
    fixture::Builder b = aimed_tree();
    if (GetParam().before_build) GetParam().before_build(b);
    test::DiskRun run(b.build());
    if (GetParam().after_build) GetParam().after_build(b, run);
    ASSERT_TRUE(run.prepare(1000));
    ASSERT_EQ(load_fat(run.ctx, 2), 0);
    uint64_t total = 0;
    EXPECT_FALSE(count_dir_entries(run.ctx, total));
}

INSTANTIATE_TEST_SUITE_P(
    Trees, DirCountRefuses,
    ::testing::Values(Damage{"directory_chain_loops", [](fixture::Builder& b) { b.set_fat(22, 20); }, nullptr},
                      Damage{"directory_unreadable", nullptr,
                             [](const fixture::Builder& b, test::DiskRun& r) {
                                 const fixture::Layout& l = b.layout();
                                 r.drive().fail_read.insert(l.data_start + (30u - 2u) * (l.cluster_bytes / 512u));
                             }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velk
