// The FAT32 sample volumes and the independent FAT32 reader that checks
// runs on them: each volume is sound to fsck.fat and to the reader, and
// fragmented in the ways the runs must mend.
#include <gtest/gtest.h>

#include "e2e/fat32_samples.h"
#include "fixture/fat32_reader.h"
#include "fixture/fixture.h"

namespace velk::e2e {
namespace {

using fixture::Fat32Facts;

class Fat32Sample : public ::testing::TestWithParam<Fat32Recipe> {};

// Three separate readings of one image must agree: fsck.fat where the FAT is mirrored, the
// fixture's reader, and mtools. The image is built with the default seed, so the thresholds below
// meet the same layout on each run.
TEST_P(Fat32Sample, IsSoundFragmentedAndReadTheSameByTheReader) {
    const Fat32Recipe& recipe = GetParam();
    TempDir tmp;
    const std::string image = tmp.file("card.img");
    ASSERT_TRUE(make_fat32_sample(recipe, image, tmp));
    if (recipe.mirrored) {
        const RunResult fsck = run({"fsck.fat", "-n", image});
        EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    }
    const Fat32Facts f = fixture::read_fat32_file(image);
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_EQ(f.bytes_per_sector, recipe.sector_bytes);
    EXPECT_EQ(f.sectors_per_cluster, recipe.cluster_sectors);
    EXPECT_EQ(f.fat_count, recipe.fats);
    EXPECT_EQ(f.mirrored(), recipe.mirrored);
    EXPECT_GE(f.clusters, 65525u);
    // Holds for the unmirrored volume too, because its flags are changed only after mtools has
    // written both copies.
    EXPECT_TRUE(f.fat_copies_equal);
    EXPECT_EQ(f.lost_clusters, 0u);
    EXPECT_TRUE(f.fsinfo_valid);
    EXPECT_TRUE(f.backup_root_matches);
    EXPECT_GT(f.deleted_slots, 0u);
    int fragmented = 0, long_named = 0;
    for (const auto& file : f.files) {
        // Each bool adds 0 or 1. Directories are in f.files as well, so a split directory counts
        // as fragmented.
        fragmented += !fixture::is_contiguous32(file.chain);
        long_named += !file.long_slots.empty();
    }
    EXPECT_GT(fragmented, 2);
    EXPECT_GT(long_named, 5);
    const fixture::Fat32File* many = f.find("MANY");
    ASSERT_NE(many, nullptr);
    EXPECT_GE(many->chain.size(), 2u);
    EXPECT_FALSE(fixture::is_contiguous32(many->chain)) << "the grown directory is split";
    // mtools reads the same files.
    const auto files = mtools_files(image, tmp, "read");
    size_t plain = 0;
    // Directories are left out, to match the list that mtools gives.
    for (const auto& file : f.files) plain += !file.is_dir;
    EXPECT_EQ(files.size(), plain);
}

// Fields not named keep the header's defaults, so each volume has about 66000 clusters and its
// size follows the cluster: clusters_32k asks for 2,112,611 KB.
const Fat32Recipe kSamples[] = {
    {.name = "clusters_512"},
    {.name = "clusters_4k_one_fat", .cluster_sectors = 8, .fats = 1},
    {.name = "unmirrored_2k", .cluster_sectors = 4, .mirrored = false},
    {.name = "clusters_32k", .cluster_sectors = 64},
    {.name = "sectors_4096", .sector_bytes = 4096, .cluster_sectors = 1},
};
// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Volumes, Fat32Sample, ::testing::ValuesIn(kSamples),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velk::e2e
