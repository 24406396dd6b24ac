// The plain write interface: groups written straight to the drive, merged
// where the places are neighbours, and table sectors rendered ahead that the
// shadow knows only once the drive took them.
#include <gtest/gtest.h>

#include <vector>

#include "relocate/in_place_writes.h"
#include "support/small_volume.h"

namespace velk::test {
namespace {

struct Plain {
    SmallVolume v{12, 2};
    // Must stay below v: members are built in the order of declaration, and this one takes v's
    // context.
    InPlaceWrites writes{v.ctx};
    Plain() {
        v.ctx.xfer.cluster_secs = 2;
        v.ctx.xfer.cluster_bytes = v.cluster_bytes();
    }
};

TEST(InPlaceWrites, NeighboursAreOneRequestEachContentWhereItLies) {
    Plain p;
    const std::vector<uint8_t> a(p.v.cluster_bytes(), 0x11), b(p.v.cluster_bytes(), 0x22),
        c(p.v.cluster_bytes(), 0x33);
    // The three contents lie in separate buffers, so joining 4 and 5 cannot rely on their being
    // neighbours in memory.
    ASSERT_TRUE(p.writes.begin(WriteGroup{.key = {0, PHASE_BATCH}}));
    ASSERT_TRUE(p.writes.write_runs({4, 5, 9}, {a.data(), b.data(), c.data()}, true));
    p.writes.commit();
    EXPECT_EQ(p.v.read_cluster(4), a);
    EXPECT_EQ(p.v.read_cluster(5), b);
    EXPECT_EQ(p.v.read_cluster(9), c);
    // The drive counts a request under its first sector, which is why the joined write shows at
    // cluster 4 and leaves no count at 5.
    EXPECT_EQ(p.v.drive().writes[p.v.cluster_sector(4)], 1);
    EXPECT_EQ(p.v.drive().writes.count(p.v.cluster_sector(5)), 0u) << "5 went with 4";
    EXPECT_EQ(p.v.drive().writes[p.v.cluster_sector(9)], 1);
    EXPECT_EQ(p.v.dos.resets, 0) << "in place, a group is not flushed";
}

TEST(InPlaceWrites, AFailedRequestIsToldSoTheCallerWritesOneByOne) {
    Plain p;
    const std::vector<uint8_t> a(p.v.cluster_bytes(), 0x44);
    // The second sector of cluster 6 refuses, which fails the joined request for 5 and 6 but not a
    // write of 5 alone.
    p.v.drive().fail_write.insert(p.v.cluster_sector(6) + 1);
    EXPECT_FALSE(p.writes.write_runs({5, 6}, {a.data(), a.data()}, true));
    EXPECT_FALSE(p.writes.write_runs({5, 6}, {a.data(), a.data()}, false));
    // Here 0 means success, whereas write_runs returns true for it.
    EXPECT_EQ(p.writes.write_cluster(5, a.data()), 0);
    EXPECT_EQ(p.v.read_cluster(5), a);
}

TEST(InPlaceWrites, TableSectorsAreKnownOnlyOnceTheDriveTookThem) {
    Plain p;
    const std::vector<uint8_t> fat(2 * 512, 0x5A);
    const uint32_t first = p.v.ctx.dpb.Res_Sec;
    EXPECT_EQ(p.writes.write_sectors(first, 2, fat.data()), 0);
    EXPECT_TRUE(p.v.ctx.shadow.holds(first, 2, 512, fat.data()));
    p.v.drive().fail_write.insert(first + 1);
    EXPECT_EQ(p.writes.write_sectors(first, 2, fat.data()), -1);
    // The refused sector is first + 1, yet first is forgotten too, although it was known before
    // and the same bytes were sent again.
    EXPECT_FALSE(p.v.ctx.shadow.knows(first, 1)) << "the door forgets what a write reaches, even a failed one";
    p.writes.flush();
    // One reset in all, so neither write_sectors call flushed by itself.
    EXPECT_EQ(p.v.dos.resets, 1);
}

}  // namespace
}  // namespace velk::test
