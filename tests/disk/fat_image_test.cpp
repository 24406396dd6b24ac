#include <gtest/gtest.h>

#include "support/disk_run.h"
#include "support/mini_volume.h"

namespace velk::test {
namespace {

MiniGeometry fat12_geometry(uint32_t clusters, uint16_t spf, uint8_t fats = 2) {
    MiniGeometry g;
    g.clusters = clusters;
    g.sectors_per_fat = spf;
    g.fats = fats;
    return g;
}

MiniGeometry fat16_geometry(uint32_t clusters, uint8_t fats = 2) {
    MiniGeometry g;
    g.clusters = clusters;
    g.sectors_per_fat = static_cast<uint16_t>(((clusters + 2) * 2 + 511) / 512);
    g.fats = fats;
    g.fs_type = "FAT16   ";
    return g;
}

// One entry's value at a named place of the FAT, loaded and stored back.
struct PackRow {
    const char* name;
    MiniGeometry geo;
    uint32_t entry;
    uint16_t value;
};

class FatPacking : public ::testing::TestWithParam<PackRow> {};

TEST_P(FatPacking, LoadsAndStoresTheEntryInPlace) {
    const PackRow& row = GetParam();
    MiniVolume v(row.geo);
    v.format_fat();
    // Neighbours with all bits set show that no half-byte leaks over.
    const uint16_t full = v.fat16() ? 0xFFFF : 0x0FFF;
    const bool has_prev = row.entry > 2, has_next = row.entry < v.max_clu();
    if (has_prev) v.set_fat(row.entry - 1, full);
    if (has_next) v.set_fat(row.entry + 1, full);
    v.set_fat(row.entry, row.value);
    const std::vector<uint8_t> before = v.bytes;

    DiskRun run(v.bytes);
    ASSERT_TRUE(run.prepare());
    ASSERT_EQ(load_fat(run.ctx, 2), v.fat16() ? 1 : 0);
    EXPECT_EQ(run.ctx.tbl.fat_img[row.entry], row.value);
    if (has_prev) {
        EXPECT_EQ(run.ctx.tbl.fat_img[row.entry - 1], full);
    }
    if (has_next) {
        EXPECT_EQ(run.ctx.tbl.fat_img[row.entry + 1], full);
    }

    // Storing what was loaded gives the same volume back, byte for byte.
    ASSERT_EQ(store_fat(run.ctx, 2), 0);
    EXPECT_EQ(run.bytes(), before);

    // And a changed value lands at the same bits, in both copies.
    run.ctx.tbl.fat_img[row.entry] = 0x0ABC;
    ASSERT_EQ(store_fat(run.ctx, 2), 0);
    MiniVolume after(row.geo);
    after.bytes = run.bytes();
    EXPECT_EQ(after.get_fat(row.entry, 0), 0x0ABC);
    EXPECT_EQ(after.get_fat(row.entry, 1), 0x0ABC);
    if (has_prev) {
        EXPECT_EQ(after.get_fat(row.entry - 1, 0), full);
    }
    if (has_next) {
        EXPECT_EQ(after.get_fat(row.entry + 1, 0), full);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Edges, FatPacking,
    ::testing::Values(
        PackRow{"fat12_first_data_entry", fat12_geometry(400, 2), 2, 0x123},
        PackRow{"fat12_entry_340_ends_sector0", fat12_geometry(400, 2), 340, 0xA5C},
        PackRow{"fat12_entry_341_starts_in_sector0_ends_in_sector1", fat12_geometry(400, 2), 341, 0x5C3},
        PackRow{"fat12_entry_342_first_whole_group_of_sector1", fat12_geometry(400, 2), 342, 0xFF7},
        PackRow{"fat12_entry_682_second_boundary", fat12_geometry(800, 3), 682, 0x7E1},
        PackRow{"fat12_last_entry_of_largest_fat12", fat12_geometry(4085, 12), 4086, 0x0FFF},
        PackRow{"fat16_entry_255_ends_sector0", fat16_geometry(5000), 255, 0xBEEF},
        PackRow{"fat16_entry_256_starts_sector1", fat16_geometry(5000), 256, 0x1234},
        PackRow{"fat16_smallest_fat16_max_clu_4087", fat16_geometry(4086), 4087, 0xFFF7}),
    [](const ::testing::TestParamInfo<PackRow>& i) { return std::string(i.param.name); });

// The kind follows Max_Clu: 4086 is the last FAT12 value, 4087 the first FAT16.
struct KindRow {
    const char* name;
    MiniGeometry geo;
    int kind;
    uint16_t end_mark;
};
class FatKind : public ::testing::TestWithParam<KindRow> {};

TEST_P(FatKind, FollowsMaxClu) {
    MiniVolume v(GetParam().geo);
    v.format_fat();
    DiskRun run(v.bytes);
    ASSERT_TRUE(run.prepare());
    EXPECT_EQ(run.ctx.tbl.end_mark, GetParam().end_mark);
    EXPECT_EQ(load_fat(run.ctx, 2), GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(
    Boundary, FatKind,
    ::testing::Values(KindRow{"max_clu_4086_is_fat12", fat12_geometry(4085, 12), 0, 0x0FFF},
                      KindRow{"max_clu_4087_is_fat16", fat16_geometry(4086), 1, 0xFFFF}),
    [](const ::testing::TestParamInfo<KindRow>& i) { return std::string(i.param.name); });

TEST(FatImage, LargestFat12KeepsElement4087) {
    // Max_Clu = 4086 is even: the last group also carries element 4087, which
    // comes back unchanged.
    MiniVolume v(fat12_geometry(4085, 12));
    v.format_fat();
    v.set_fat(4086, 0x0FFF);
    v.set_fat(4087, 0x0A5);  // lies in the FAT's slack, behind the last entry
    DiskRun run(v.bytes);
    ASSERT_TRUE(run.prepare());
    ASSERT_EQ(load_fat(run.ctx, 2), 0);
    EXPECT_EQ(run.ctx.tbl.fat_img[4087], 0x0A5);
    const std::vector<uint8_t> before = run.bytes();
    ASSERT_EQ(store_fat(run.ctx, 2), 0);
    EXPECT_EQ(run.bytes(), before);
}

// The store writes up to the sector of the last entry, ends it with zeros,
// and leaves the FAT sectors behind it as they were.
struct TailRow {
    const char* name;
    MiniGeometry geo;
    uint32_t used_bytes;     // bytes of the FAT that carry entries
    uint32_t first_untouched_sector;
};
class FatTail : public ::testing::TestWithParam<TailRow> {};

TEST_P(FatTail, LastSectorEndsInZerosAndLaterSectorsAreLeftAlone) {
    const TailRow& row = GetParam();
    MiniVolume v(row.geo);
    const uint32_t fat_bytes = row.geo.sectors_per_fat * 512u;
    for (int copy = 0; copy < 2; ++copy) {
        uint8_t* f = v.bytes.data() + v.fat_offset(copy);
        std::fill(f + row.used_bytes, f + fat_bytes, 0x77);
    }
    v.format_fat();
    DiskRun run(v.bytes);
    ASSERT_TRUE(run.prepare());
    ASSERT_GE(load_fat(run.ctx, 2), 0);
    EXPECT_EQ(run.drive().reads.count(v.g.reserved + row.first_untouched_sector), 0u);
    ASSERT_EQ(store_fat(run.ctx, 2), 0);
    const uint32_t zero_end = row.first_untouched_sector * 512u;
    for (int copy = 0; copy < 2; ++copy) {
        const uint8_t* f = run.bytes().data() + v.fat_offset(copy);
        for (uint32_t b = row.used_bytes; b < zero_end; ++b)
            ASSERT_EQ(f[b], 0) << "copy " << copy << " byte " << b;
        for (uint32_t b = zero_end; b < fat_bytes; ++b)
            ASSERT_EQ(f[b], 0x77) << "copy " << copy << " byte " << b;
    }
    EXPECT_EQ(run.fp.dos.resets, 1);
}

MiniGeometry with_spf(MiniGeometry g, uint16_t spf) {
    g.sectors_per_fat = spf;
    return g;
}

INSTANTIATE_TEST_SUITE_P(
    Tails, FatTail,
    ::testing::Values(
        // Max_Clu 400: groups up to entries 400/401 end at byte 603.
        TailRow{"fat12_even_max_clu", fat12_geometry(399, 4), 603, 2},
        // Max_Clu 401: 402 entries end at byte 603 too.
        TailRow{"fat12_odd_max_clu", fat12_geometry(400, 4), 603, 2},
        // Max_Clu 4400: 4401 words end at byte 8802, in sector 17.
        TailRow{"fat16", with_spf(fat16_geometry(4399), 20), 8802, 18}),
    [](const ::testing::TestParamInfo<TailRow>& i) { return std::string(i.param.name); });

// How many copies get the new table.
struct CopyRow {
    const char* name;
    uint8_t fats;
};
class FatCopies : public ::testing::TestWithParam<CopyRow> {};

TEST_P(FatCopies, EveryCopyIsRewritten) {
    const uint8_t fats = GetParam().fats;
    MiniVolume v(fat12_geometry(400, 2, fats));
    v.format_fat();
    DiskRun run(v.bytes);
    ASSERT_TRUE(run.prepare());
    ASSERT_EQ(load_fat(run.ctx, 2), 0);
    run.ctx.tbl.fat_img[7] = 0x0FFF;
    ASSERT_EQ(store_fat(run.ctx, 2), 0);
    MiniVolume after(v.g);
    after.bytes = run.bytes();
    for (int copy = 0; copy < fats; ++copy) EXPECT_EQ(after.get_fat(7, copy), 0x0FFF) << copy;
    // Both FAT sectors of every copy were written once.
    for (int copy = 0; copy < fats; ++copy)
        for (uint32_t k = 0; k < 2; ++k)
            EXPECT_EQ(run.drive().writes[v.g.reserved + copy * 2 + k], 1) << copy << "/" << k;
}

INSTANTIATE_TEST_SUITE_P(Copies, FatCopies,
                         ::testing::Values(CopyRow{"one", 1}, CopyRow{"two", 2}, CopyRow{"three", 3}),
                         [](const ::testing::TestParamInfo<CopyRow>& i) {
                             return std::string(i.param.name);
                         });

TEST(FatImage, Fat12GroupCutByTheEndOfTheFatIsCompleted) {
    // Max_Clu 340 with one 512-byte FAT sector: entry 340 takes bytes 510 and
    // the low half of 511, and its group has no third byte.
    MiniVolume v(fat12_geometry(339, 1));
    v.format_fat();
    v.set_fat(340, 0x0ABC);
    v.bytes[v.fat_offset(0) + 511] |= 0x50;  // the half-byte of entry 341
    v.bytes[v.fat_offset(1) + 511] |= 0x50;
    DiskRun run(v.bytes);
    ASSERT_TRUE(run.prepare());
    ASSERT_EQ(load_fat(run.ctx, 2), 0);
    EXPECT_EQ(run.ctx.tbl.fat_img[340], 0x0ABC);
    const std::vector<uint8_t> before = run.bytes();
    ASSERT_EQ(store_fat(run.ctx, 2), 0);
    EXPECT_EQ(run.bytes(), before);
}

TEST(FatImage, ReadFailureFailsTheLoad) {
    MiniVolume v(fat12_geometry(400, 2));
    v.format_fat();
    DiskRun run(v.bytes);
    ASSERT_TRUE(run.prepare());
    run.drive().fail_read.insert(v.g.reserved + 1);
    EXPECT_EQ(load_fat(run.ctx, 2), -1);
}

TEST(FatImage, CopyOneWriteFailureStopsAtOnceWithoutReset) {
    MiniVolume v(fat12_geometry(400, 2));
    v.format_fat();
    DiskRun run(v.bytes);
    ASSERT_TRUE(run.prepare());
    ASSERT_EQ(load_fat(run.ctx, 2), 0);
    run.drive().fail_write.insert(v.g.reserved + 1);
    EXPECT_EQ(store_fat(run.ctx, 2), -1);
    EXPECT_EQ(run.fp.dos.resets, 0);
    EXPECT_EQ(run.drive().writes.count(v.g.reserved + 2 + 1), 0u) << "copy 2 of the failed sector";
}

TEST(FatImage, CopyTwoWriteFailureIsIgnored) {
    MiniVolume v(fat12_geometry(400, 2));
    v.format_fat();
    DiskRun run(v.bytes);
    ASSERT_TRUE(run.prepare());
    ASSERT_EQ(load_fat(run.ctx, 2), 0);
    run.drive().fail_write.insert(v.g.reserved + 2);
    EXPECT_EQ(store_fat(run.ctx, 2), 0);
    EXPECT_EQ(run.fp.dos.resets, 1);
}

}  // namespace
}  // namespace velk::test
