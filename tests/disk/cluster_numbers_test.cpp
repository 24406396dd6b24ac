// Cluster numbers are 32-bit in memory; a FAT12 or FAT16 drive keeps the
// DOS program's 16-bit results, a wider one gets the whole numbers.
#include <gtest/gtest.h>

#include "disk/disk.h"

namespace velk {
namespace {

DriveParams drive(uint32_t max_clu, bool fat32 = false) {
    DriveParams d;
    d.fat32 = fat32;
    d.Sec_Len = 512;
    d.Sec_Clu = 3;  // 4 sectors a cluster
    d.Sta_Dat = 100;
    d.Max_Clu = max_clu;
    return d;
}

struct SectorRow {
    uint32_t max_clu;
    ClusterNo c;
    uint32_t sector;
    bool fat32 = false;
};

TEST(ClusterSector, WrapsBelowClusterTwoOnlyOnA16BitDrive) {
    const SectorRow rows[] = {
        {0xFFF5, 2, 100},
        {0xFFF5, 0xFFF5, 100 + (0xFFF5u - 2) * 4},
        {0xFFFF, 0, 100 + 0xFFFEu * 4},  // c - 2 as a 16-bit value
        {0xFFFF, 1, 100 + 0xFFFFu * 4},
        {0x20000, 0x1FFFF, 100 + (0x1FFFFu - 2) * 4, true},  // FAT32: no cut at 16 bits
        {0x20000, 0x10001, 100 + 0xFFFFu * 4, true},
        {0xFFF9, 0, 100 - 2u * 4, true},  // the fewest clusters FAT32 has: still no cut
    };
    for (const SectorRow& r : rows)
        EXPECT_EQ(cluster_sector(drive(r.max_clu, r.fat32), r.c), r.sector) << r.max_clu << " " << r.c;
}

// The kind decides, not the count: a FAT32 volume of 65,525 to 65,534
// clusters has a Max_Clu that fits 16 bits.
TEST(DosCount, KeepsTheSixteenBitCounterOfA16BitDrive) {
    EXPECT_FALSE(wide_clusters(drive(0xFFF5)));
    EXPECT_TRUE(wide_clusters(drive(0xFFF6, true)));
    EXPECT_TRUE(wide_clusters(drive(0xFFFF, true)));
    EXPECT_TRUE(wide_clusters(drive(0x10000, true)));
    EXPECT_EQ(dos_count(drive(0xFFF5), 0x10003), 3u);
    EXPECT_EQ(dos_count(drive(0xFFF5), 0xFFFF), 0xFFFFu);
    EXPECT_EQ(dos_count(drive(0xFFF9, true), 0x10003), 0x10003u);
    EXPECT_EQ(dos_count(drive(0x10000, true), 0x10003), 0x10003u);
}

}  // namespace
}  // namespace velk
