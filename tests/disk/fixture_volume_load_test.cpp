// The FAT and directory load over seeded fragmented volumes from the fixture
// builder, checked against its independent reader; then a store of the
// unchanged FAT must leave the volume as fsck.fat finds it: clean.
#include <gtest/gtest.h>

#include "fixture/fixture.h"
#include "support/disk_run.h"
#include "support/scratch_dir.h"

namespace velk::test {
namespace {

struct SeedRow {
    const char* name;
    fixture::Geometry geometry;
    uint32_t seed;
    bool fat16;
};

fixture::Geometry fat16_geometry() {
    fixture::Geometry g;
    g.total_sectors = 40000;
    g.sectors_per_cluster = 2;
    g.root_entries = 512;
    g.media = 0xF8;
    return g;
}

class FixtureLoad : public ::testing::TestWithParam<SeedRow> {};

TEST_P(FixtureLoad, TablesMatchTheIndependentReader) {
    fixture::RandomSpec request;
    request.geometry = GetParam().geometry;
    request.seed = GetParam().seed;
    std::string error;
    const std::vector<uint8_t> image = fixture::make_fragmented(request, &error);
    ASSERT_FALSE(image.empty()) << error;
    const fixture::VolumeFacts facts = fixture::read_volume(image);
    ASSERT_TRUE(facts.ok) << facts.error;
    ASSERT_EQ(facts.fat16, GetParam().fat16);

    DiskRun run(image);
    ASSERT_TRUE(run.prepare(4000));
    ASSERT_EQ(load_fat(run.ctx, 2), facts.fat16 ? 1 : 0);
    ASSERT_EQ(run.ctx.dpb.Max_Clu, facts.max_cluster);
    for (uint32_t c = 0; c <= facts.max_cluster; ++c) ASSERT_EQ(run.ctx.tbl.fat_img[c], facts.fat[c]) << c;
    ASSERT_EQ(load_all_dirs(run.ctx), 0);

    // Every file and directory the reader found is in the table, whole, and
    // the table holds nothing else but "." and ".." entries.
    std::vector<DirEntry> table;
    for (uint16_t i = 0; i < run.ctx.tbl.dir_count; ++i) table.push_back(run.entry(i));
    size_t dots = 0;
    for (const DirEntry& e : table) dots += e[0] == '.';
    EXPECT_EQ(table.size() - dots, facts.files.size() + (facts.label.empty() ? 0 : 1));
    for (const fixture::FileFacts& f : facts.files) {
        bool found = false;
        for (const DirEntry& e : table) found = found || std::equal(e.begin(), e.end(), f.entry.begin());
        EXPECT_TRUE(found) << f.path;
    }

    // Storing the FAT as loaded changes no byte.
    ASSERT_EQ(store_fat(run.ctx, 2), 0);
    EXPECT_EQ(run.bytes(), image);
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir.file("v.img"), run.bytes()));
    EXPECT_TRUE(run_quiet("fsck.fat -n " + dir.file("v.img")));
}

INSTANTIATE_TEST_SUITE_P(Seeds, FixtureLoad,
                         ::testing::Values(SeedRow{"fat12_seed1", fixture::Geometry{}, 1, false},
                                           SeedRow{"fat12_seed7", fixture::Geometry{}, 7, false},
                                           SeedRow{"fat16_seed3", fat16_geometry(), 3, true}),
                         [](const ::testing::TestParamInfo<SeedRow>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
}  // namespace velk::test
