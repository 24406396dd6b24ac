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

constexpr uint64_t kPartitionStart = 2048;  // sectors

// A sparse disk of one primary partition of `type` from sector 2048, FAT32
// formatted by mkfs.fat at that offset.
bool make_partitioned_fat32(const std::string& path, uint8_t type) {
    const uint64_t sectors = 140000;  // 70,000 KB: above FAT32's least cluster count
    std::filesystem::resize_file(path, 0);
    std::filesystem::resize_file(path, (kPartitionStart + sectors) * 512);
    std::vector<uint8_t> mbr(512, 0);
    uint8_t* e = mbr.data() + 0x1BE;
    e[4] = type;
    for (int k = 0; k < 4; ++k) {
        e[8 + k] = static_cast<uint8_t>(kPartitionStart >> (8 * k));
        e[12 + k] = static_cast<uint8_t>(sectors >> (8 * k));
    }
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    return write_bytes(path, 0, mbr) &&
           run_quiet("mkfs.fat -F 32 -s 1 --invariant --offset=" + std::to_string(kPartitionStart) + " '" + path +
                     "' " + std::to_string(sectors / 2));
}

struct TypeRow {
    const char* name;
    uint8_t type;
    bool found;
};

class PartitionTypes : public ::testing::TestWithParam<TypeRow> {};

TEST_P(PartitionTypes, Fat32PartitionsAreFound) {
    ScratchDir dir;
    const std::string disk = dir / "disk.img";
    { std::ofstream touch(disk); }
    ASSERT_TRUE(make_partitioned_fat32(disk, GetParam().type));
    FileBlockDevice::OpenResult result;
    Status opened;
    std::unique_ptr<FileBlockDevice> dev = FileBlockDevice::open(disk, true, result, opened);
    ASSERT_TRUE(dev) << opened.text();
    VolumeExtent extent;
    const Status located = locate_volume(*dev, false, 0, extent);
    if (!GetParam().found) {
        EXPECT_FALSE(located.ok());
        EXPECT_NE(located.text().find("not a FAT12/FAT16 volume"), std::string::npos) << located.text();
        return;
    }
    ASSERT_TRUE(located.ok()) << located.text();
    EXPECT_EQ(extent.base, kPartitionStart * 512);
    EXPECT_EQ(extent.bytes, std::filesystem::file_size(disk) - kPartitionStart * 512);
    // Found, and read as FAT32; the drive opening refuses it as it does a
    // bare FAT32 volume.
    std::vector<uint8_t> boot(512);
    ASSERT_TRUE(dev->read(extent.base, boot.data(), boot.size()));
    BpbFacts f;
    std::string why;
    ASSERT_TRUE(read_bpb(boot.data(), extent.bytes, f, why)) << why;
    EXPECT_EQ(f.kind, FatKind::fat32);
    EXPECT_FALSE(parse_bpb(boot.data(), extent.bytes, f, why));
    EXPECT_EQ(why, "a FAT32 volume (only FAT12 and FAT16 are handled)");
}

INSTANTIATE_TEST_SUITE_P(Mbr, PartitionTypes,
                         ::testing::Values(TypeRow{"fat32_chs_0x0b", 0x0B, true}, TypeRow{"fat32_lba_0x0c", 0x0C, true},
                                           TypeRow{"ntfs_0x07", 0x07, false}, TypeRow{"linux_0x83", 0x83, false}),
                         [](const auto& info) { return std::string(info.param.name); });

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
