// The drive shadow on its own, and the FAT store that consults it: a store
// sends only the sectors whose bytes the drive does not hold already, and a
// sector the drive refused is never taken as held.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "state/drive_shadow.h"
#include "host_image/zero_free.h"
#include "support/disk_run.h"
#include "relocate/relocate.h"
#include "support/mini_volume.h"
#include "support/small_volume.h"

namespace velk::test {
namespace {

// The buffer length fixes how many 512-byte sectors a caller may name with it; the counts passed
// to the shadow below must stay within it.
std::vector<uint8_t> sectors_of(uint8_t fill, size_t count) { return std::vector<uint8_t>(count * 512, fill); }

TEST(DriveShadow, HoldsOnlyWhatWasRememberedByteForByte) {
    DriveShadow shadow;
    const auto a = sectors_of(0xA5, 2);
    EXPECT_FALSE(shadow.holds(10, 2, 512, a.data())) << "nothing known yet";
    shadow.remember(10, 2, 512, a.data());
    EXPECT_TRUE(shadow.holds(10, 2, 512, a.data()));
    // A span can be asked about in part: sector 11 was learnt as the second half of the span
    // starting at 10.
    EXPECT_TRUE(shadow.holds(11, 1, 512, a.data()));
    // One unknown sector makes the answer false for the whole span, even though 10 and 11 match.
    EXPECT_FALSE(shadow.holds(10, 3, 512, sectors_of(0xA5, 3).data())) << "sector 12 unknown";
    auto changed = a;
    // Index 1023 is the last byte of the two-sector buffer, so a comparison that stopped one byte
    // short would miss the change.
    changed[512 + 511] ^= 1;  // the last byte of the second sector
    EXPECT_FALSE(shadow.holds(10, 2, 512, changed.data()));
    EXPECT_FALSE(shadow.holds(10, 0, 512, a.data())) << "an empty span proves nothing";
}

TEST(DriveShadow, ForgetDropsExactlyTheSpan) {
    DriveShadow shadow;
    const auto a = sectors_of(0x11, 6);
    shadow.remember(100, 6, 512, a.data());
    // Takes 102 and 103 out of the middle of 100 to 105, leaving known sectors on both sides and 6
    // - 2 = 4 in all.
    shadow.forget(102, 2);
    EXPECT_TRUE(shadow.holds(100, 2, 512, a.data()));
    EXPECT_FALSE(shadow.holds(102, 1, 512, a.data()));
    EXPECT_FALSE(shadow.holds(103, 1, 512, a.data()));
    EXPECT_TRUE(shadow.holds(104, 2, 512, a.data()));
    EXPECT_EQ(shadow.known_sectors(), 4u);
    // In 32 bits the end of this span wraps round to 0xF0, which is 240. A loop that carried on
    // past the wrap would reach 100 to 105 and drop them, so the count must still be 4.
    shadow.forget(0xFFFFFFF0u, 0x100);  // reaching past the sector numbers' end
    EXPECT_EQ(shadow.known_sectors(), 4u);
}

TEST(DriveShadow, ARenderingCountsAsHeldAndIsNotLearnt) {
    DriveShadow shadow;
    const auto a = sectors_of(0x33, 2);
    const auto b = sectors_of(0x44, 1);
    shadow.remember(20, 2, 512, a.data());
    SectorCapture rendered;
    rendered.put(21, 1, 512, b.data());
    // From here until the null pointer below, the capture answers for sector 21 and the shadow for
    // sector 20.
    shadow.render_over(&rendered);
    EXPECT_TRUE(shadow.holds(20, 1, 512, a.data())) << "what the shadow knew still holds";
    EXPECT_TRUE(shadow.holds(21, 1, 512, b.data())) << "the rendering stands over it";
    // The bytes the shadow learnt for 21 are hidden, not merged: only the rendered ones match
    // while the rendering stands.
    EXPECT_FALSE(shadow.holds(21, 1, 512, a.data()));
    EXPECT_TRUE(shadow.knows(20, 2));
    shadow.remember(30, 1, 512, b.data());
    EXPECT_FALSE(shadow.knows(30, 1)) << "nothing is learnt while rendering";
    shadow.render_over(nullptr);
    EXPECT_TRUE(shadow.holds(20, 2, 512, a.data())) << "the rendering left the shadow as it was";
    // Sector 30 would have made this 3. The two sectors are the ones learnt before the rendering
    // began.
    EXPECT_EQ(shadow.known_sectors(), 2u);
}

TEST(DriveShadow, InvalidateAndDisableForgetEverything) {
    DriveShadow shadow;
    const auto a = sectors_of(0x22, 1);
    shadow.remember(5, 1, 512, a.data());
    shadow.invalidate();
    EXPECT_FALSE(shadow.holds(5, 1, 512, a.data()));
    // Learnt again so that disabling has something to drop; without this line the check after it
    // would pass on an empty shadow.
    shadow.remember(5, 1, 512, a.data());
    shadow.set_enabled(false);
    EXPECT_FALSE(shadow.holds(5, 1, 512, a.data()));
    shadow.remember(5, 1, 512, a.data());
    EXPECT_EQ(shadow.known_sectors(), 0u) << "a disabled shadow learns nothing";
}

// Sectors of zeros are kept as spans: held as zeros and nothing else, cut
// by a forget or by other bytes, learnt from a read also after the shadow
// stopped learning what is written, and never while a rendering stands.
TEST(DriveShadow, ZerosAreHeldAsSpansAndCutByWhatFollows) {
    DriveShadow shadow;
    const auto zeros = sectors_of(0, 8);
    const auto a = sectors_of(0x5A, 1);
    // Covers sectors 40 to 47 without a buffer being passed.
    shadow.remember_zeros(40, 8, 512);
    EXPECT_TRUE(shadow.holds(40, 8, 512, zeros.data()));
    EXPECT_FALSE(shadow.holds(41, 1, 512, a.data()));
    EXPECT_EQ(shadow.known_sectors(), 8u);
    // Other bytes in the middle take sector 42 out of the zeros but keep it known, so the total
    // stays 8 until sector 45 is forgotten.
    shadow.remember(42, 1, 512, a.data());
    EXPECT_TRUE(shadow.holds(42, 1, 512, a.data()));
    EXPECT_FALSE(shadow.holds(42, 1, 512, zeros.data()));
    shadow.forget(45, 1);
    EXPECT_FALSE(shadow.knows(45, 1));
    EXPECT_TRUE(shadow.holds(46, 2, 512, zeros.data()));
    EXPECT_EQ(shadow.known_sectors(), 7u);
    // Zeros written are kept as a span too, and replace the bytes known.
    shadow.remember(42, 1, 512, zeros.data());
    // Asks across the place where 42 held other bytes: 40 to 44 must answer as one run of zeros
    // again, up to the gap at 45.
    EXPECT_TRUE(shadow.holds(40, 5, 512, zeros.data()));
    // The sector size belongs to what is known. The buffer is long enough for 1024 bytes of zeros,
    // so only the size can make this false.
    EXPECT_FALSE(shadow.holds(40, 1, 1024, zeros.data())) << "another sector size";

    shadow.stop_learning();
    shadow.remember(60, 1, 512, a.data());
    EXPECT_FALSE(shadow.knows(60, 1));
    // Unlike remember, remember_zeros still takes effect after stop_learning. A rendering or a
    // disabled shadow does stop it, as checked further down.
    shadow.remember_zeros(60, 2, 512);
    EXPECT_TRUE(shadow.holds(60, 2, 512, zeros.data()));

    SectorCapture rendered;
    rendered.put(40, 1, 512, a.data());
    shadow.render_over(&rendered);
    EXPECT_TRUE(shadow.holds(40, 1, 512, a.data())) << "the rendering stands over the zeros";
    shadow.remember_zeros(70, 1, 512);
    EXPECT_FALSE(shadow.knows(70, 1)) << "nothing is learnt while rendering";
    shadow.render_over(nullptr);
    // Sector 40 reads as zeros again, so the rendered bytes were not written into the span.
    EXPECT_TRUE(shadow.holds(40, 1, 512, zeros.data()));

    shadow.invalidate();
    EXPECT_FALSE(shadow.knows(40, 1));
    EXPECT_EQ(shadow.known_sectors(), 0u);
    shadow.set_enabled(false);
    shadow.remember_zeros(40, 1, 512);
    EXPECT_FALSE(shadow.knows(40, 1)) << "a disabled shadow learns nothing";
}

// A FAT12 entry takes one and a half bytes, so 600 of them need 900 bytes: more than one sector of
// 512 and less than two.
MiniGeometry two_sector_fat() {
    MiniGeometry g;
    g.clusters = 600;  // FAT12, two sectors per copy
    g.sectors_per_fat = 2;
    return g;
}

// The volume must be declared before the run, because the run's initializer formats it and takes a
// copy of its bytes. Later stores change the run's bytes and not v, which afterwards serves for
// its geometry.
struct StoredRun {
    MiniVolume v{two_sector_fat()};
    DiskRun run{[this] {
        v.format_fat();
        return v.bytes;
    }()};
    // The copies lie one after another behind the reserved sectors: copy 1, sector 1 is reserved +
    // 1 * 2 + 1, the fourth FAT sector.
    uint32_t fat_sector(uint32_t copy, uint32_t k) const { return v.g.reserved + copy * v.g.sectors_per_fat + k; }
    // Counts attempts, so a write the drive refuses is included; the refusal test depends on that.
    int writes(uint32_t sector) { return run.drive().writes[sector]; }
};

TEST(ShadowedFatStore, SecondStoreSendsOnlyTheChangedSectorOfEachCopy) {
    StoredRun s;
    ASSERT_TRUE(s.run.prepare());
    ASSERT_EQ(load_fat(s.run.ctx, 2), 0);
    ASSERT_EQ(store_fat(s.run.ctx, 2), 0);
    // Nothing changed since the store before, so this one must send no sector. The counts of 1
    // below also show that loading the FAT did not spare the first store its writes.
    ASSERT_EQ(store_fat(s.run.ctx, 2), 0);
    for (uint32_t copy = 0; copy < 2; ++copy)
        for (uint32_t k = 0; k < 2; ++k) EXPECT_EQ(s.writes(s.fat_sector(copy, k)), 1) << copy << "/" << k;
    // Entry 400 lies in the second sector (bytes 600 and 601).
    s.run.ctx.tbl.fat_img[400] = 0x0ABC;
    ASSERT_EQ(store_fat(s.run.ctx, 2), 0);
    for (uint32_t copy = 0; copy < 2; ++copy) {
        EXPECT_EQ(s.writes(s.fat_sector(copy, 0)), 1) << copy;
        EXPECT_EQ(s.writes(s.fat_sector(copy, 1)), 2) << copy;
    }
    // Decodes what the drive holds now, through a second volume of the same geometry, to show that
    // the skipped sectors left both copies complete.
    MiniVolume after(s.v.g);
    after.bytes = s.run.bytes();
    EXPECT_EQ(after.get_fat(400, 0), 0x0ABC);
    EXPECT_EQ(after.get_fat(400, 1), 0x0ABC);
    // Every store still ends with a flush.
    EXPECT_EQ(s.run.fp.dos.resets, 3);
}

TEST(ShadowedFatStore, EntryStraddlingTwoSectorsSendsBoth) {
    StoredRun s;
    ASSERT_TRUE(s.run.prepare());
    ASSERT_EQ(load_fat(s.run.ctx, 2), 0);
    ASSERT_EQ(store_fat(s.run.ctx, 2), 0);
    // Entry 341 takes byte 511 of sector 0 and byte 512 (sector 1).
    s.run.ctx.tbl.fat_img[341] = 0x0FFF;
    // An odd entry keeps its low four bits in the upper half of the first byte and the other eight
    // in the second. 0x0FFF changes both bytes and therefore both sectors, in each copy.
    ASSERT_EQ(store_fat(s.run.ctx, 2), 0);
    for (uint32_t copy = 0; copy < 2; ++copy)
        for (uint32_t k = 0; k < 2; ++k) EXPECT_EQ(s.writes(s.fat_sector(copy, k)), 2) << copy << "/" << k;
}

// A sector the drive refuses is tried again at every store, whatever its
// bytes, so every store reports the failure as a full rewrite would.
struct RefusedRow {
    const char* name;
    uint32_t copy;
    int store_result;
};
std::ostream& operator<<(std::ostream& os, const RefusedRow& r) { return os << r.name; }
class ShadowedFatRefusal : public ::testing::TestWithParam<RefusedRow> {};

TEST_P(ShadowedFatRefusal, RefusedSectorIsRetriedAtEveryStore) {
    const RefusedRow& row = GetParam();
    StoredRun s;
    ASSERT_TRUE(s.run.prepare());
    ASSERT_EQ(load_fat(s.run.ctx, 2), 0);
    // Sector 1 of the chosen copy is refused while sector 0 goes through, so the two can be
    // compared within one copy.
    const uint32_t refused = s.fat_sector(row.copy, 1);
    s.run.drive().fail_write.insert(refused);
    for (int round = 1; round <= 3; ++round) {
        // The FAT image does not change between rounds, so the refused sector is sent again only
        // because it was not recorded as held. For the second copy the store still returns 0,
        // although the write is attempted and refused each time.
        EXPECT_EQ(store_fat(s.run.ctx, 2), row.store_result) << round;
        EXPECT_EQ(s.writes(refused), round);
        EXPECT_EQ(s.writes(s.fat_sector(row.copy, 0)), 1) << "held since the first store";
    }
    // Once the drive takes it, it is held like the others.
    s.run.drive().fail_write.clear();
    // This store makes the fourth attempt and succeeds. The one after it finds the sector held,
    // which keeps the total at 4 and not 5.
    ASSERT_EQ(store_fat(s.run.ctx, 2), 0);
    ASSERT_EQ(store_fat(s.run.ctx, 2), 0);
    EXPECT_EQ(s.writes(refused), 4);
}

INSTANTIATE_TEST_SUITE_P(Copies, ShadowedFatRefusal,
                         ::testing::Values(RefusedRow{"first_copy_fails_the_store", 0, -1},
                                           RefusedRow{"second_copy_is_not_looked_at", 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ShadowedFatStore, InvalidateMakesTheNextStoreAFullRewrite) {
    StoredRun s;
    ASSERT_TRUE(s.run.prepare());
    ASSERT_EQ(load_fat(s.run.ctx, 2), 0);
    ASSERT_EQ(store_fat(s.run.ctx, 2), 0);
    // The image is the same as before, so the second write of each sector comes from this call
    // alone.
    invalidate_drive_shadow(s.run.ctx);
    ASSERT_EQ(store_fat(s.run.ctx, 2), 0);
    for (uint32_t copy = 0; copy < 2; ++copy)
        for (uint32_t k = 0; k < 2; ++k) EXPECT_EQ(s.writes(s.fat_sector(copy, k)), 2) << copy << "/" << k;
}

TEST(ShadowedFatStore, ForgottenSectorIsSentAgain) {
    StoredRun s;
    ASSERT_TRUE(s.run.prepare());
    ASSERT_EQ(load_fat(s.run.ctx, 2), 0);
    ASSERT_EQ(store_fat(s.run.ctx, 2), 0);
    // Only the first sector of the second copy is dropped. Its twin in the first copy has the same
    // role but another sector number, and stays held.
    forget_sectors(s.run.ctx, s.fat_sector(1, 0), 1);
    ASSERT_EQ(store_fat(s.run.ctx, 2), 0);
    EXPECT_EQ(s.writes(s.fat_sector(0, 0)), 1);
    EXPECT_EQ(s.writes(s.fat_sector(1, 0)), 2);
}

}  // namespace
}  // namespace velk::test

namespace velk::test {
namespace {

// A directory cluster known to the shadow is overwritten by something else:
// the next write of the directory there must reach the drive again.
struct OverwriteRow {
    const char* name;
    // A plain function pointer, so the lambdas in the rows cannot capture and get the volume and
    // cluster as arguments. A failed ASSERT inside one returns from the lambda only, not from the
    // test.
    void (*overwrite)(SmallVolume& v, uint16_t cluster);
};
std::ostream& operator<<(std::ostream& os, const OverwriteRow& r) { return os << r.name; }
class ShadowedDirOverwrite : public ::testing::TestWithParam<OverwriteRow> {};

TEST_P(ShadowedDirOverwrite, DirectoryIsSentAgainAfterItsClusterWasOverwritten) {
    SmallVolume v(12, 2);
    const uint16_t c = 6;
    // Marks the directory as a chain of one cluster, which is the cluster each row overwrites.
    v.ctx.tbl.fat_img[c] = v.ctx.tbl.end_mark;
    DirEntry dot = SmallVolume::make_entry(".          ", 0x10, c, 0);
    DirEntry dotdot = SmallVolume::make_entry("..         ", 0x10, 0, 0);
    v.add_entry(dot);
    v.add_entry(dotdot);
    v.finish(false);
    // The first write makes the shadow know these bytes. Without it the later write would reach
    // the drive anyway and the test would prove nothing.
    ASSERT_EQ(write_dir(v.ctx, SmallVolume::DRIVE, c, 2, 0), 0);
    const std::vector<uint8_t> dir_bytes = v.read_cluster(c);
    // The transfer state is set up by hand for rows that write through the cluster buffers; the
    // sizes must match the volume's two sectors per cluster.
    v.ctx.xfer.cluster_secs = 2;
    v.ctx.xfer.cluster_bytes = v.cluster_bytes();
    for (auto& b : v.ctx.xfer.cluster_buf) b.assign(v.cluster_bytes(), 0);
    GetParam().overwrite(v, c);
    // Guards against a row that did nothing: the directory would then still be in place and the
    // last check would pass without a second write.
    ASSERT_NE(v.read_cluster(c), dir_bytes) << "the cluster was overwritten";
    // The same directory as before. Had the overwrite left the shadow's knowledge standing, this
    // write would be skipped as held and the other content would remain.
    ASSERT_EQ(write_dir(v.ctx, SmallVolume::DRIVE, c, 2, 0), 0);
    EXPECT_EQ(v.read_cluster(c), dir_bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, ShadowedDirOverwrite,
    ::testing::Values(OverwriteRow{"moved_data",
                                   [](SmallVolume& v, uint16_t cluster) {
                                       std::fill(v.ctx.xfer.cluster_buf[0].begin(),
                                                 v.ctx.xfer.cluster_buf[0].end(), uint8_t{0x5A});
                                       ASSERT_EQ(write_cluster_from(v.ctx, cluster, v.ctx.xfer.cluster_buf[0].data()), 0);
                                   }},
                      OverwriteRow{"cleared_free_space",
                                   [](SmallVolume& v, uint16_t cluster) {
                                       // Each entry gets the FAT12 mark for a bad cluster, then
                                       // the one under test is set to 0, so it is the only free
                                       // cluster and the only one to be cleared.
                                       v.ctx.tbl.fat_img.assign(v.ctx.tbl.fat_img.size(), 0x0FF7);
                                       v.ctx.tbl.fat_img[cluster] = 0;
                                       ZeroFreeCount count;
                                       ASSERT_EQ(zero_free_clusters(v.ctx, SmallVolume::DRIVE, count), 0);
                                       v.ctx.tbl.fat_img.assign(v.ctx.tbl.fat_img.size(), 0);
                                       v.ctx.tbl.fat_img[1] = v.ctx.tbl.end_mark;
                                       // The cluster is in use again, as it was before the row
                                       // ran, so the directory can be written there a second time.
                                       v.ctx.tbl.fat_img[cluster] = v.ctx.tbl.end_mark;
                                   }},
                      // A region batch's write of contents where they lie.
                      OverwriteRow{"pieces_written_as_one_request",
                                   [](SmallVolume& v, uint16_t cluster) {
                                       const size_t half = v.cluster_bytes() / 2;
                                       const std::vector<uint8_t> a(half, 0x11), b(half, 0x22);
                                       // Two separate buffers of half a cluster each go out as one
                                       // request for two sectors, so the shadow has to drop both
                                       // sectors and not just the first.
                                       const uint8_t* pieces[] = {a.data(), b.data()};
                                       ASSERT_EQ(abs_disk_write_pieces(v.ctx, SmallVolume::DRIVE,
                                                                       cluster_sector(v.ctx.dpb, cluster), 2,
                                                                       pieces, 2, half),
                                                 0);
                                   }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velk::test
