// The volume in a partitioned disk: FAT32 partitions (types 0x0B, 0x0C)
// found beside the FAT12/FAT16 ones, what the drive opening then says of
// them, and types that name no FAT volume.
#include "host_linux/volume_locator.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/bpb.h"
#include "support/fat32_images.h"
#include "support/scratch_dir.h"

namespace velk::test {
namespace {

// The rows differ only in the partition type given to the image maker, so the type alone must
// decide whether the volume is found.
struct TypeRow {
    const char* name;
    uint8_t type;
    bool found;
};

class PartitionTypes : public ::testing::TestWithParam<TypeRow> {};

TEST_P(PartitionTypes, Fat32PartitionsAreFound) {
    ScratchDir dir;
    const std::string disk = dir / "disk.img";
    ASSERT_TRUE(make_partitioned_fat32(disk, GetParam().type));
    FileBlockDevice::OpenResult result;
    Status opened;
    std::unique_ptr<FileBlockDevice> dev = FileBlockDevice::open(disk, true, result, opened);
    ASSERT_TRUE(dev) << opened.text();
    VolumeExtent extent;
    const Status located = locate_volume(*dev, false, 0, extent);
    if (!GetParam().found) {
        EXPECT_FALSE(located.ok());
        EXPECT_NE(located.text().find("not a FAT volume"), std::string::npos) << located.text();
        // A refused partition has no extent to check, so the rest of the body is for the found
        // types.
        return;
    }
    ASSERT_TRUE(located.ok()) << located.text();
    EXPECT_EQ(extent.base, kFat32PartitionStart * 512);
    // The partition runs to the end of the disk file, so its length is the file size less the
    // sectors before its start.
    EXPECT_EQ(extent.bytes, std::filesystem::file_size(disk) - kFat32PartitionStart * 512);
    // Found, and read as FAT32.
    std::vector<uint8_t> boot(512);
    // Reading the boot sector at the found base proves that the extent points at the volume
    // itself: a base that is off by a sector would give other bytes to parse.
    ASSERT_TRUE(dev->read(extent.base, boot.data(), boot.size()));
    BpbFacts f;
    std::string why;
    ASSERT_TRUE(read_bpb(boot.data(), extent.bytes, f, why)) << why;
    EXPECT_EQ(f.kind, FatKind::fat32);
}

INSTANTIATE_TEST_SUITE_P(Mbr, PartitionTypes,
                         ::testing::Values(TypeRow{"fat32_chs_0x0b", 0x0B, true}, TypeRow{"fat32_lba_0x0c", 0x0C, true},
                                           TypeRow{"ntfs_0x07", 0x07, false}, TypeRow{"linux_0x83", 0x83, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// With no partition table in front, the extent must start at byte 0 and cover the whole file.
TEST(BareFat32, IsFoundAtByteZero) {
    ScratchDir dir;
    const std::string img = dir / "f32.img";
    ASSERT_TRUE(make_fat32_image(img, Fat32Geometry{}));
    FileBlockDevice::OpenResult result;
    Status opened;
    std::unique_ptr<FileBlockDevice> dev = FileBlockDevice::open(img, true, result, opened);
    ASSERT_TRUE(dev) << opened.text();
    VolumeExtent extent;
    ASSERT_TRUE(locate_volume(*dev, false, 0, extent).ok());
    EXPECT_EQ(extent.base, 0u);
    EXPECT_EQ(extent.bytes, std::filesystem::file_size(img));
}

}  // namespace
}  // namespace velk::test
