// A FAT32 card is taken as a FAT12 or FAT16 volume is, bare or in an MBR
// partition of type 0x0B or 0x0C: DOS hands out its parameter block and
// the extended block, and its sectors read.
#include <gtest/gtest.h>

#include "dos_standins/host_dos.h"
#include "support/fake_platform.h"
#include "support/fat32_images.h"
#include "support/scratch_dir.h"

namespace velk::test {
namespace {

struct CardRow {
    const char* name;
    uint8_t partition_type;  // 0: a bare volume
};
class Fat32Drive : public ::testing::TestWithParam<CardRow> {};

TEST_P(Fat32Drive, IsTakenWithItsExtendedBlock) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string img = dir.file("card.img");
    if (GetParam().partition_type == 0) {
        ASSERT_TRUE(make_fat32_image(img, Fat32Geometry{}));
    } else {
        ASSERT_TRUE(make_partitioned_fat32(img, GetParam().partition_type));
    }
    MapEnvironment env;
    env.vars["VELK_DRIVE_C"] = img;
    HostDos dos(env);
    std::vector<uint8_t> block;
    ExtendedDpb x;
    ASSERT_TRUE(dos.get_dpb(2, block)) << dos.last_error();
    ASSERT_TRUE(dos.get_extended_dpb(2, x)) << dos.last_error();
    EXPECT_TRUE(x.fat32());
    EXPECT_GE(x.max_cluster, 65526u);
    std::vector<uint8_t> sector(512);
    ASSERT_EQ(dos.abs_read(2, 0, 1, sector.data()), 0);
    EXPECT_EQ(sector[510], 0x55);
    EXPECT_EQ(sector[511], 0xAA);
}

INSTANTIATE_TEST_SUITE_P(Cards, Fat32Drive,
                         ::testing::Values(CardRow{"bare", 0}, CardRow{"partition_0x0b", 0x0B},
                                           CardRow{"partition_0x0c", 0x0C}),
                         [](const auto& info) { return std::string(info.param.name); });

// A write-back re-points the root in the boot sector; a run that follows in
// the same process (the one asked for after a finish) must be given the
// root where it now is, not where it was when the drive was opened.
TEST(Fat32DriveBoot, TheExtendedBlockNamesTheRootTheBootSectorWasLastWrittenWith) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string img = dir.file("card.img");
    ASSERT_TRUE(make_fat32_image(img, Fat32Geometry{}));
    MapEnvironment env;
    env.vars["VELK_DRIVE_C"] = img;
    HostDos dos(env);
    ExtendedDpb x;
    ASSERT_TRUE(dos.get_extended_dpb(2, x)) << dos.last_error();
    ASSERT_EQ(x.root_cluster, 2u);
    std::vector<uint8_t> boot(512);
    ASSERT_EQ(dos.abs_read(2, 0, 1, boot.data()), 0);
    boot[44] = 9;
    ASSERT_EQ(dos.abs_write(2, 0, 1, boot.data()), 0);
    ASSERT_TRUE(dos.get_extended_dpb(2, x)) << dos.last_error();
    EXPECT_EQ(x.root_cluster, 9u);
    // Pieces written from sector 0 count alike.
    boot[44] = 5;
    const uint8_t* pieces[] = {boot.data()};
    ASSERT_EQ(dos.write_pieces(2, 0, 1, pieces, 1, 512), 0);
    ASSERT_TRUE(dos.get_extended_dpb(2, x)) << dos.last_error();
    EXPECT_EQ(x.root_cluster, 5u);
}

}  // namespace
}  // namespace velk::test
