/*
 * Checks the sector volume layers over a device held in memory. A bounded volume maps sector
 * numbers to a window of the device, and a fault layer takes that volume over and makes chosen
 * sectors fail, vary or lose writes. The tests send transfers through the top layer and then look
 * at the device's raw bytes, so a result code and what really landed are checked apart. Sector
 * list parsing is tested on its own.
 */
#include "host_linux/sector_volume.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velk::test {
namespace {

// A 10-sector volume of 512-byte sectors from byte 1024 of a 8 KB device:
// the bytes before and after it must never change.
struct Fixture {
    Fixture() {
        auto dev = std::make_unique<MemoryBlockDevice>(std::vector<uint8_t>(8192, 0x11));
        // The raw pointer is taken before ownership moves into the volume. It stays usable while
        // the volume lives, also after a test moves that volume into a FaultyVolume.
        device = dev.get();
        volume = std::make_unique<BoundedVolume>(std::move(dev), 1024, 512, 10);
    }
    MemoryBlockDevice* device;
    std::unique_ptr<SectorVolume> volume;
};

struct BoundRow {
    const char* name;
    uint32_t first;
    uint16_t count;
    int result;
};
class VolumeBounds : public ::testing::TestWithParam<BoundRow> {};

TEST_P(VolumeBounds, TransfersOutsideTheVolumeFailWithoutTouchingIt) {
    Fixture f;
    const BoundRow& row = GetParam();
    // The 0x22 fill differs from the device's 0x11, so a byte written outside the volume would
    // show.
    std::vector<uint8_t> buf(static_cast<size_t>(row.count) * 512, 0x22);
    EXPECT_EQ(f.volume->write(row.first, row.count, buf.data()), row.result);
    EXPECT_EQ(f.volume->read(row.first, row.count, buf.data()), row.result);
    const auto& bytes = f.device->bytes();
    for (size_t k = 0; k < 1024; ++k) ASSERT_EQ(bytes[k], 0x11) << k;
    // The volume ends at 1024 + 10 * 512 = 6144; the bytes from there to 8191 must keep their
    // fill, as must the first 1024.
    for (size_t k = 1024 + 10 * 512; k < bytes.size(); ++k) ASSERT_EQ(bytes[k], 0x11) << k;
}

// In the last row, 0xFFFFFFFF + 2 is 1 in 32-bit arithmetic, so an end computed in that width
// would seem to lie inside the volume.
INSTANTIATE_TEST_SUITE_P(
    Edges, VolumeBounds,
    ::testing::Values(BoundRow{"first_sector", 0, 1, 0}, BoundRow{"last_sector", 9, 1, 0},
                      BoundRow{"whole_volume", 0, 10, 0}, BoundRow{"one_past_the_end", 10, 1, -1},
                      BoundRow{"straddles_the_end", 9, 2, -1},
                      BoundRow{"wraps_32_bits", 0xFFFFFFFFu, 2, -1}),
    [](const ::testing::TestParamInfo<BoundRow>& i) { return std::string(i.param.name); });

struct ListRow {
    const char* name;
    const char* text;
    bool ok;
    std::vector<uint32_t> in, out;
};
class SectorLists : public ::testing::TestWithParam<ListRow> {};

TEST_P(SectorLists, Parse) {
    SectorSet s;
    EXPECT_EQ(s.parse(GetParam().text), GetParam().ok);
    for (uint32_t x : GetParam().in) EXPECT_TRUE(s.contains(x)) << x;
    // Rows that fail to parse list their numbers here too: "9-3" must leave neither 3 nor 9 in the
    // set.
    for (uint32_t x : GetParam().out) EXPECT_FALSE(s.contains(x)) << x;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SectorLists,
    ::testing::Values(ListRow{"single", "7", true, {7}, {6, 8}},
                      ListRow{"list_and_range", "1, 5-7,100", true, {1, 5, 6, 7, 100}, {0, 4, 8, 99}},
                      ListRow{"empty", "", true, {}, {0, 1}},
                      ListRow{"reversed_range", "9-3", false, {}, {3, 9}},
                      ListRow{"not_a_number", "a", false, {}, {0}},
                      ListRow{"trailing_dash", "4-", false, {}, {4}}),
    [](const ::testing::TestParamInfo<ListRow>& i) { return std::string(i.param.name); });

TEST(FaultyVolume, ComposesOverAnyVolume) {
    Fixture f;
    FaultPlan plan;
    // Both ends of an added range are included: 2, 2 is one sector and 5, 6 is two.
    plan.fail_read.add(2, 2);
    plan.fail_write.add(3, 3);
    plan.flaky_read.add(4, 4);
    plan.lost_write.add(5, 6);
    FaultyVolume v(std::move(f.volume), std::move(plan));
    std::vector<uint8_t> buf(2 * 512, 0x33);
    EXPECT_EQ(v.read(1, 2, buf.data()), -1);
    EXPECT_EQ(v.write(3, 1, buf.data()), -1);
    // A lost write reports success, and only the device's unchanged bytes, checked below, reveal
    // it.
    EXPECT_EQ(v.write(5, 2, buf.data()), 0);
    EXPECT_EQ(v.write(10, 1, buf.data()), -1) << "bounds hold under the fault layer";
    const auto& bytes = f.device->bytes();
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0x11; }));
    std::vector<uint8_t> a(512), b(512);
    ASSERT_EQ(v.read(4, 1, a.data()), 0);
    ASSERT_EQ(v.read(4, 1, b.data()), 0);
    // Two reads of the flaky sector both succeed yet must give different data.
    EXPECT_NE(a, b);
    ASSERT_EQ(v.read(7, 1, a.data()), 0);
    EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](uint8_t x) { return x == 0x11; }));
}

TEST(SectorVolumes, PiecesAreOneWriteForEveryLayer) {
    const std::vector<uint8_t> a(1024, 0xA1), b(1024, 0xB2);
    // The pieces are listed b before a, so the data must follow the list's order.
    const uint8_t* pieces[] = {b.data(), a.data()};
    {
        Fixture f;
        // Four sectors are 2048 bytes, two pieces of 1024: the first fills sectors 4 and 5, the
        // second 6 and 7, and sector 8 stays as it was.
        ASSERT_EQ(f.volume->write_pieces(4, 4, pieces, 2, 1024), 0);
        const auto& bytes = f.device->bytes();
        EXPECT_EQ(bytes[1024 + 4 * 512], 0xB2);
        EXPECT_EQ(bytes[1024 + 6 * 512], 0xA1);
        EXPECT_EQ(bytes[1024 + 8 * 512], 0x11);
        EXPECT_EQ(f.volume->write_pieces(8, 4, pieces, 2, 1024), -1) << "past the volume";
        EXPECT_EQ(f.volume->write_pieces(4, 3, pieces, 2, 1024), -1) << "pieces that do not make the count";
    }
    {
        // The fault layer judges the write whole: one refused sector in it
        // refuses all, and nothing lands.
        Fixture f;
        FaultPlan plan;
        plan.fail_write.add(6, 6);
        FaultyVolume v(std::move(f.volume), std::move(plan));
        // Refused sector 6 belongs to the second piece, so writing piece by piece would already
        // have put the first on the device.
        EXPECT_EQ(v.write_pieces(4, 4, pieces, 2, 1024), -1);
        const auto& bytes = f.device->bytes();
        EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t x) { return x == 0x11; }));
        ASSERT_EQ(v.write_pieces(2, 4, pieces, 2, 1024), 0);
        EXPECT_EQ(bytes[1024 + 2 * 512], 0xB2);
    }
}

}  // namespace
}  // namespace velk::test
