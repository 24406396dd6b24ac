/*
 * Checks how a boot sector becomes a DOS drive parameter block, or is refused with a reason. Each
 * test describes a small volume by its geometry, makes its image in memory and hands the bytes to
 * build_dpb through one helper that splits the status into a flag and a text. The refusal table
 * damages a volume that was accepted a moment before; the other tests probe the cluster counts
 * where FAT12 meets FAT16 and where FAT16 ends, and the byte layout for different DOS major
 * versions.
 */
#include "dos_standins/dpb_builder.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/mini_volume.h"

namespace velk::test {
namespace {

// build_dpb, with the text of its refusal in `why`.
bool build(const uint8_t* boot, uint64_t volume_bytes, int dos_major, std::vector<uint8_t>& block,
           std::string& why) {
    const Status built = build_dpb(boot, volume_bytes, dos_major, block);
    why = built.text();
    return built.ok();
}

// A damaged or foreign boot sector, and the refusal it must meet.
struct RefusalRow {
    const char* name;
    std::function<void(MiniVolume&)> damage;
    const char* why_contains;
};

// 400 clusters need 402 FAT entries, or 603 bytes at 12 bits each, so two sectors of 512 are just
// enough. That is why the fat_too_small row only has to set the size to 1.
MiniGeometry plain() {
    MiniGeometry g;
    g.clusters = 400;
    g.sectors_per_fat = 2;
    return g;
}

// Boot sector fields are little-endian, low byte first, and may start at odd offsets such as 11,
// so they are stored byte by byte.
void set16(MiniVolume& v, size_t at, uint16_t x) {
    v.bytes[at] = static_cast<uint8_t>(x);
    v.bytes[at + 1] = static_cast<uint8_t>(x >> 8);
}

class DpbRefusal : public ::testing::TestWithParam<RefusalRow> {};

TEST_P(DpbRefusal, IsRefusedWithAReason) {
    MiniVolume v(plain());
    std::vector<uint8_t> block;
    std::string why;
    // The undamaged volume must be accepted first; otherwise a fault in the base geometry could
    // pass for the refusal the row expects.
    ASSERT_TRUE(build(v.bytes.data(), v.bytes.size(), 6, block, why)) << why;
    GetParam().damage(v);
    block.clear();
    EXPECT_FALSE(build(v.bytes.data(), v.bytes.size(), 6, block, why));
    EXPECT_NE(why.find(GetParam().why_contains), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(
    Sanity, DpbRefusal,
    ::testing::Values(
        RefusalRow{"sector_size_256", [](MiniVolume& v) { set16(v, 11, 256); }, "bytes per sector"},
        RefusalRow{"sector_size_8192", [](MiniVolume& v) { set16(v, 11, 8192); }, "bytes per sector"},
        RefusalRow{"sector_size_not_power_of_two", [](MiniVolume& v) { set16(v, 11, 768); },
                   "bytes per sector"},
        RefusalRow{"zero_sectors_per_cluster", [](MiniVolume& v) { v.bytes[13] = 0; },
                   "sectors per cluster"},
        RefusalRow{"three_sectors_per_cluster", [](MiniVolume& v) { v.bytes[13] = 3; },
                   "sectors per cluster"},
        RefusalRow{"no_fat_copy", [](MiniVolume& v) { v.bytes[16] = 0; }, "no FAT copy"},
        RefusalRow{"fat32_no_fat16_size", [](MiniVolume& v) { set16(v, 22, 0); }, "FAT32"},
        RefusalRow{"no_fixed_root", [](MiniVolume& v) { set16(v, 17, 0); }, "no root directory"},
        RefusalRow{"fat_too_small", [](MiniVolume& v) { set16(v, 22, 1); }, "too small"},
        RefusalRow{"data_beyond_volume",
                   [](MiniVolume& v) { set16(v, 19, static_cast<uint16_t>(v.total + 10)); },
                   "beyond the end"},
        RefusalRow{"no_data_area", [](MiniVolume& v) { set16(v, 19, 5); }, "no data"},
        RefusalRow{"no_reserved_sector", [](MiniVolume& v) { set16(v, 14, 0); }, "reserved"},
        RefusalRow{"text_file",
                   [](MiniVolume& v) {
                       // The text puts 't' and a space at offsets 11 and 12. Read as a
                       // little-endian sector size they give 0x2074, or 8308, so the file falls at
                       // the first field checked by size. The rest of the sector is zeroed so that
                       // no valid field survives.
                       const char* t = "This is just a text file, not a disk at all.";
                       std::fill(v.bytes.begin(), v.bytes.begin() + 512, 0);
                       std::copy(t, t + std::strlen(t), v.bytes.begin());
                   },
                   "bytes per sector"}),
    [](const ::testing::TestParamInfo<RefusalRow>& i) { return std::string(i.param.name); });

TEST(DpbBuilder, MoreClustersThanFat16Allows) {
    MiniGeometry g;
    g.clusters = 65525;
    // 65527 entries of two bytes fill 256 sectors, so 257 are enough and the refusal can only come
    // from the cluster count.
    g.sectors_per_fat = 257;
    g.fs_type = "FAT16   ";
    MiniVolume v(g);
    std::vector<uint8_t> block;
    std::string why;
    EXPECT_FALSE(build(v.bytes.data(), v.bytes.size(), 6, block, why));
    EXPECT_NE(why.find("more clusters than FAT16"), std::string::npos) << why;
    // One fewer is the largest FAT16 volume.
    g.clusters = 65524;
    MiniVolume w(g);
    EXPECT_TRUE(build(w.bytes.data(), w.bytes.size(), 6, block, why)) << why;
}

// Max_Clu 4086 (4085 clusters) is FAT12 here and FAT16 elsewhere: accepted
// only when it cannot be FAT16.
struct AmbiguousRow {
    const char* name;
    uint16_t sectors_per_fat;
    const char* fs_type;
    bool accepted;
};
class DpbAmbiguous : public ::testing::TestWithParam<AmbiguousRow> {};

// The table has 4087 entries, counting the two reserved ones. At 12 bits they take 6131 bytes, or
// 12 sectors; at 16 bits 8174 bytes, or 16 sectors. A 12-sector FAT therefore cannot be FAT16,
// while 16 sectors could hold either kind, and then only the type name FAT12 gets the volume
// accepted.
TEST_P(DpbAmbiguous, Max4086) {
    MiniGeometry g;
    g.clusters = 4085;
    g.sectors_per_fat = GetParam().sectors_per_fat;
    g.fs_type = GetParam().fs_type;
    MiniVolume v(g);
    std::vector<uint8_t> block;
    std::string why;
    EXPECT_EQ(build(v.bytes.data(), v.bytes.size(), 6, block, why), GetParam().accepted) << why;
}

INSTANTIATE_TEST_SUITE_P(
    Boundary, DpbAmbiguous,
    ::testing::Values(AmbiguousRow{"fat12_sized_fat", 12, "        ", true},
                      AmbiguousRow{"named_fat12", 16, "FAT12   ", true},
                      AmbiguousRow{"fat16_sized_unnamed", 16, "        ", false},
                      AmbiguousRow{"fat16_sized_named_fat16", 16, "FAT16   ", false}),
    [](const ::testing::TestParamInfo<AmbiguousRow>& i) { return std::string(i.param.name); });

TEST(DpbBuilder, Max4087IsAcceptedAsFat16) {
    MiniGeometry g;
    g.clusters = 4086;
    g.sectors_per_fat = 16;
    MiniVolume v(g);
    std::vector<uint8_t> block;
    std::string why;
    EXPECT_TRUE(build(v.bytes.data(), v.bytes.size(), 6, block, why)) << why;
}

uint16_t w(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// The 64 root entries of 32 bytes fill 4 sectors, so the root starts at 3 + 2 * 3 = 9 and the data
// at 13. The highest cluster is 1001 because numbering starts at 2.
TEST(DpbBuilder, LaysOutDos4AndDos3Blocks) {
    MiniGeometry g;
    g.sectors_per_cluster = 4;
    g.reserved = 3;
    g.root_entries = 64;
    g.clusters = 1000;
    g.sectors_per_fat = 3;
    MiniVolume v(g);
    std::vector<uint8_t> b;
    std::string why;
    ASSERT_TRUE(build(v.bytes.data(), v.bytes.size(), 5, b, why)) << why;
    EXPECT_EQ(b.size(), 0x21u);
    EXPECT_EQ(w(b, 0x02), 512);
    EXPECT_EQ(b[0x04], 3);
    EXPECT_EQ(b[0x05], 2);  // shift: 4 sectors per cluster
    EXPECT_EQ(w(b, 0x06), 3);
    EXPECT_EQ(b[0x08], 2);
    EXPECT_EQ(w(b, 0x09), 64);
    EXPECT_EQ(w(b, 0x0B), 3 + 6 + 4);
    EXPECT_EQ(w(b, 0x0D), 1001);
    EXPECT_EQ(w(b, 0x0F), 3);
    EXPECT_EQ(w(b, 0x11), 9);
    EXPECT_EQ(b[0x17], 0xF8);  // media

    // For DOS 3 the FAT size is one byte instead of two, so the fields behind it move down by one:
    // the root sector from 0x11 to 0x10, the media byte from 0x17 to 0x16.
    ASSERT_TRUE(build(v.bytes.data(), v.bytes.size(), 3, b, why)) << why;
    EXPECT_EQ(b.size(), 0x20u);
    EXPECT_EQ(b[0x0F], 3);
    EXPECT_EQ(w(b, 0x10), 9);
    EXPECT_EQ(b[0x16], 0xF8);
}

TEST(DpbBuilder, Dos3CannotDescribeMoreThan255FatSectors) {
    MiniGeometry g;
    g.clusters = 65000;
    // 254 sectors would hold this table; 256 is chosen because it is the first size that does not
    // fit in one byte.
    g.sectors_per_fat = 256;
    g.fs_type = "FAT16   ";
    MiniVolume v(g);
    std::vector<uint8_t> b;
    std::string why;
    EXPECT_TRUE(build(v.bytes.data(), v.bytes.size(), 4, b, why)) << why;
    EXPECT_FALSE(build(v.bytes.data(), v.bytes.size(), 3, b, why));
}

}  // namespace
}  // namespace velk::test
